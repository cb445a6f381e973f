// The benchmark program: the capture path (CaptureBenchmarks.cpp), the audio thread's slowest
// blocks (StallBenchmarks.cpp), the painting of the view (ViewBenchmarks.cpp), the snippet
// exports (ExportBenchmarks.cpp), the takes (TakeBenchmarks.cpp) and the message thread's
// longest stalls beside a stalled take writer and a long export (UiStallBenchmarks.cpp). Each
// measures its subject and prints the results as "figure <name> <value>" lines, which it
// describes.
//
// Every timed block is called as the standalone player calls it: under the processor's
// callback lock. worst_block_pct_64_raw, copy_stall_ratio, export_stall_ratio and take_stall_ratio
// have two more lines each, which tell a block's own time from the machine's when the headline
// misses:
//   _unswitched   the same figure over only the blocks during which the thread was not
//                 switched out (getrusage), so without the time it spent preempted
//   _plain_copy   the same figure for a plain copy of each block into ring memory, timed the
//                 same way right after it: the floor that the machine sets at that moment
// A shared or virtual machine preempts an unpaced benchmark thread for milliseconds at a time;
// when the headline misses and the other two lines do not, that is where the time went.
//
// --exports_only measures the exports alone, --takes_only the takes alone, --stalls_only the
// audio thread's slowest blocks alone, --ui_stalls_only the message thread's stalls alone,
// --capture_only the capture path alone (they combine: --takes_only --ui_stalls_only measures
// both).

#include "BenchmarkSupport.h"
#include "support/NoDisplay.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

/** Points HOME and the XDG folders at a fresh temporary folder, for this process. */
std::string useTemporaryHome()
{
    std::string home = "/tmp/quorvel-bench-home-XXXXXX";

    if (mkdtemp (home.data()) == nullptr)
        std::abort();

    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);

    // Captures live in shared memory: a folder of this run's own there, removed at exit.
    static std::string captures = "/dev/shm/quorvel-bench-captures-XXXXXX";

    if (mkdtemp (captures.data()) == nullptr)
        std::abort();

    setenv ("QUORVEL_CAPTURE_ROOT", captures.c_str(), 1);
    std::atexit ([] { juce::File (captures).deleteRecursively(); });
    return home;
}

/** Removes a flag of this program from the arguments; true when it was there. */
bool takeFlag (int& argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], flag) == 0)
        {
            std::copy (argv + i + 1, argv + argc, argv + i);
            --argc;
            return true;
        }
    }

    return false;
}

} // namespace

namespace quorvel::test
{
void ignoreXErrors();
}

//==============================================================================
int main (int argc, char** argv)
{
    quorvel::test::useGivenDisplayOrNone();
    quorvel::test::ignoreXErrors();

    // A private home folder before the framework first looks it up: the processor reads and
    // writes its preferences there, never in the user's.
    const auto home = useTemporaryHome();
    const bool exportsOnly = takeFlag (argc, argv, "--exports_only");
    const bool takesOnly = takeFlag (argc, argv, "--takes_only");
    const bool stallsOnly = takeFlag (argc, argv, "--stalls_only");
    const bool uiStallsOnly = takeFlag (argc, argv, "--ui_stalls_only");
    const bool captureOnly = takeFlag (argc, argv, "--capture_only");
    const bool exportExperiments = takeFlag (argc, argv, "--export_experiments");
    bool ok = true;

    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;

        const bool onlyOne = exportsOnly || takesOnly || stallsOnly || uiStallsOnly || captureOnly;

        if (stallsOnly)
            ok = quorvel::bench::printStallFigures();

        if (! onlyOne || captureOnly)
        {
            // The capture path alone runs only its own cases, unless told which.
            std::vector<char*> args (argv, argv + argc);
            std::string captureFilter = "--benchmark_filter=^(processBlock|plainCopy|recover)";
            const bool filtered = std::any_of (args.begin(), args.end(), [] (const char* a)
                                               { return std::strncmp (a, "--benchmark_filter", 18) == 0; });

            if (captureOnly && ! filtered)
                args.push_back (captureFilter.data());

            int argCount = (int) args.size();
            args.push_back (nullptr);
            benchmark::Initialize (&argCount, args.data());

            quorvel::bench::KeepingReporter reporter;
            benchmark::RunSpecifiedBenchmarks (&reporter);
            benchmark::Shutdown();
            std::fflush (stdout);

            quorvel::bench::printCaptureFigures (reporter);

            if (! captureOnly)
            {
                quorvel::bench::printViewFigures (reporter);
                ok = quorvel::bench::printStallFigures();
            }
        }

        if (! onlyOne || exportsOnly)
            ok = quorvel::bench::printExportFigures (home, exportExperiments) && ok;

        if (! onlyOne || takesOnly)
            ok = quorvel::bench::printTakeFigures (home) && ok;

        if (! onlyOne || uiStallsOnly)
            ok = quorvel::bench::printUiStallFigures (home) && ok;
    }

    juce::File (home).deleteRecursively();
    return ok ? 0 : 1;
}
