#include "ClapFreshProcess.h"
#include "ClapLibrary.h"
#include "ClapTestEnvironment.h"
#include "ClapTestHost.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <unistd.h>

namespace quorvel::clap_test
{

namespace
{

/** A private home folder for the scenario's life. */
struct TemporaryHome
{
    TemporaryHome()    { useTemporaryHome(); }
    ~TemporaryHome()   { removeTemporaryHome(); }
};

int fail (const std::string& what)
{
    std::printf ("%s\n", what.c_str());
    return 1;
}

bool reportMisuse (const ClapTestHost& host)
{
    for (const auto& line : host.misuse())
        std::printf ("host misuse: %s\n", line.c_str());

    return ! host.misuse().empty();
}

/** What a host does when it scans: load, init, read the factory and its descriptors, unload. */
int scanOnly()
{
    const ClapLibrary library (QUORVEL_CLAP_PATH);
    const auto* factory = library.factory();

    if (factory == nullptr)
        return 2;

    for (uint32_t i = 0; i < factory->get_plugin_count (factory); ++i)
        if (factory->get_plugin_descriptor (factory, i) == nullptr)
            return 3;

    return 0;
}

/** Instances created on loader threads, as hosts that load plug-ins on a worker do: one that is
    destroyed without init, then two at once. Each is initialised on the main thread and opens
    its editor there. The framework must have taken the main thread as its message thread: its
    own checks of that thread print "JUCE Assertion failure" lines, which the test looks for. */
int createOffTheMainThread()
{
    const TemporaryHome home;
    writeTestPreferences();

    const ClapLibrary library (QUORVEL_CLAP_PATH);

    if (library.factory() == nullptr)
        return fail ("Quorvel.clap did not load: " + library.error());

    // Made on this thread, which the host calls its main thread.
    ClapTestHost discarded (*library.factory()), first (*library.factory()), second (*library.factory());

    std::thread ([&] { discarded.createWithoutInit(); }).join();
    discarded.destroyPlugin();

    std::atomic<int> waiting { 2 };
    bool created[2] {};

    const auto createAtOnce = [&] (ClapTestHost& host, bool& done)
    {
        for (--waiting; waiting.load() > 0;)
            std::this_thread::yield();

        done = host.createWithoutInit();
    };

    std::thread a (createAtOnce, std::ref (first), std::ref (created[0]));
    std::thread b (createAtOnce, std::ref (second), std::ref (created[1]));
    a.join();
    b.join();

    if (! created[0] || ! created[1])
        return fail ("create_plugin failed on a loader thread");

    if (! first.init() || ! second.init())
        return fail ("init failed on the main thread");

    auto* display = openDisplay();

    if (display == nullptr)
        return fail ("no X display");

    XWindow parents[2] {};
    const auto firstEditor = first.openEditor (display, 0, 600, parents[0]);
    const auto secondEditor = second.openEditor (display, 0, 780, parents[1]);
    ClapTestHost::runMainLoop (300);

    first.destroyPlugin();
    second.destroyPlugin();

    for (const auto parent : parents)
        if (parent != 0)
            destroyWindow (display, parent);

    closeDisplay (display);

    if (firstEditor == 0 || secondEditor == 0)
        return fail ("an editor did not open");

    return reportMisuse (discarded) || reportMisuse (first) || reportMisuse (second) ? 1 : 0;
}

/** The first instance on a display that no client has used (no window manager, none of its
    atoms: run under quorvel::test::PrivateXServer), with no recording folder stored. The
    folder request opens at once, and no X error reaches the host. */
int firstInstanceOnABareDisplay()
{
    const TemporaryHome home;
    recordXErrors();

    const ClapLibrary library (QUORVEL_CLAP_PATH);

    if (library.factory() == nullptr)
        return fail ("Quorvel.clap did not load: " + library.error());

    ClapTestHost host (*library.factory());

    if (! host.create())
        return fail ("the plug-in was not created");

    // Opened only now, so that the plug-in is the first client to use the display.
    auto* display = openDisplay();

    if (display == nullptr)
        return fail ("no X display");

    XWindow request = 0;
    ClapTestHost::runMainLoop (ClapTestHost::patienceMs, [&]
    {
        request = findWindowTitled (display, "Set Recording Directory");
        return request != 0 && isViewable (display, request);
    });
    ClapTestHost::runMainLoop (500);   // the errors of what was made, if any, come back
    host.destroyPlugin();
    closeDisplay (display);

    if (request == 0)
        return fail ("no folder request was shown");

    if (xErrorCount() != 0)
        return fail (std::to_string (xErrorCount()) + " X errors reached the host; the first: " + firstXError());

    return reportMisuse (host) ? 1 : 0;
}

/** See ClapFreshProcess.h. The capture is in shared memory from activation on: the kill leaves
    it behind for the caller to find. */
int killedWhilePlaying()
{
    const char* wanted = std::getenv ("QUORVEL_CLAP_PLAY_FRAMES");
    const long long frames = wanted != nullptr ? std::atoll (wanted) : 0;

    if (frames <= 0)
        return fail ("QUORVEL_CLAP_PLAY_FRAMES names no frames to play");

    const ClapLibrary library (QUORVEL_CLAP_PATH);

    if (library.factory() == nullptr)
        return fail ("Quorvel.clap did not load: " + library.error());

    ClapTestHost host (*library.factory());

    if (! host.create() || ! host.activate (killedHostRate, 1, killedHostBlock))
        return fail ("the plug-in was not created and activated");

    std::atomic<long long> played { 0 };
    std::atomic<bool> failed { false };

    std::thread audio ([&]
    {
        if (! host.startProcessing())
        {
            failed = true;
            return;
        }

        std::vector<float> left ((size_t) killedHostBlock), right ((size_t) killedHostBlock);
        float* channels[] { left.data(), right.data() };
        const ClapInputEvents none;

        for (long long g = 0; g + killedHostBlock <= frames + killedHostSlack; g += killedHostBlock)
        {
            for (int i = 0; i < killedHostBlock; ++i)
            {
                left[(size_t) i] = killedHostLeft (g + i);
                right[(size_t) i] = killedHostRight (g + i);
            }

            if (host.process (channels, channels, 2, (uint32_t) killedHostBlock, &none) == CLAP_PROCESS_ERROR)
            {
                failed = true;
                return;
            }

            played.store (g + killedHostBlock);
            std::this_thread::sleep_for (std::chrono::microseconds (1000000 / 20 * killedHostBlock / killedHostRate));
        }
    });

    ClapTestHost::runMainLoop (ClapTestHost::patienceMs, [&] { return failed.load() || played.load() >= frames; });

    if (failed.load() || played.load() < frames)
    {
        audio.join();
        return fail ("the host played " + std::to_string (played.load()) + " frames, not " + std::to_string (frames));
    }

    std::printf ("played %lld\n", played.load());
    std::fflush (stdout);
    ::kill (::getpid(), SIGKILL);
    audio.join();
    return 1;
}

} // namespace

int runFreshProcessScenario (const std::string& name)
{
    if (name == "scan-only")
        return scanOnly();

    if (name == "create-off-main-thread")
        return createOffTheMainThread();

    if (name == "first-instance-on-bare-display")
        return firstInstanceOnABareDisplay();

    if (name == "killed-while-playing")
        return killedWhilePlaying();

    return -1;
}

} // namespace quorvel::clap_test
