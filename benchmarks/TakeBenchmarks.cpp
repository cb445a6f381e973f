// Takes (Keep Recording), driven as the editor drives them (toggleKeepRecording on the message
// thread, processBlock on an audio thread): the audio thread's slowest blocks while a take
// writes, and the take writer's CPU time against libsndfile's. Its figures (take_stall_ratio
// with the _unswitched and _plain_copy lines that QuorvelBenchmarks.cpp describes):
//
//   take_stall_ratio     the slowest 512-sample block by the wall clock over all seven rounds
//                        while a take writes continuously, over the slowest block of all rounds
//                        without, by the rules of export_stall_ratio: the blocks run on a thread
//                        of their own, paced (spinning) at 16 times the real rate into the 30 s
//                        ring; each round starts a take (at the oldest sample: the whole ring
//                        first), lets it follow the write head for 3 s (about 48 s of audio),
//                        stops it and runs the blocks on until its file is finished; then as
//                        many blocks without a take. take_busy_/quiet_slowest_block_us are the two
//   take_write_ratio_paced  the take writer's target, 1.0 or less: the take thread's CPU time
//                        (the process's one SCHED_BATCH thread) per second of audio it writes
//                        while it follows the write head at the real rate (over its whole
//                        passes from a second after the start to the stop, so that a window
//                        never holds a pass more or less than the frames it counts), over the
//                        CPU time per second libsndfile needs to write the same frames (stereo
//                        float WAV, into the same folder) at the writer's pace: a second at a
//                        time, the header updated, asleep in between, so that both meet the
//                        same cold caches after each sleep. The fastest of three takes of 8 s
//                        each, from a fresh ring, and of the paced writes of each take's
//                        frames. take_writer_cpu_ms_per_s and take_libsndfile_paced_cpu_ms_per_s
//                        are the two; take_other_threads_cpu_ms_per_s is what the rest of the
//                        process spent beside the audio and message threads meanwhile
//   take_write_ratio     reported without a target: the same writer's CPU time over libsndfile
//                        writing each take's frames all at once (the fastest of three writes),
//                        which meets warm caches throughout; take_libsndfile_cpu_ms_per_s is
//                        libsndfile's. _whole_take: the take thread's CPU time from the start to
//                        the finished file (the pre-record written at once, the trim and the
//                        rename) per second in the file; _16x: the same over the stall rounds'
//                        takes, whose passes each write 16 times as much audio

#include "BenchmarkSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sndfile.h>

namespace juce
{
// The framework's own message pump, which its modal loops use; those are not built here.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quorvel::bench
{
namespace
{

constexpr auto realBlockPeriod = std::chrono::microseconds (10667);   // 512 frames at 48 kHz
// The same, 16 times as fast: the 30 s ring laps every 1.9 s, which leaves the take thread
// (nice +10, SCHED_BATCH) time enough on a loaded machine; at 32 times as fast it fell a lap
// behind now and then.
constexpr auto fastBlockPeriod = std::chrono::microseconds (667);

double processCpuNanoseconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
}

/** The schedstat file of the process's SCHED_BATCH thread (the take thread), or none. */
juce::File batchThreadSchedstat()
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // The policy is the 41st field of stat, the 39th after the name's closing parenthesis.
        const auto stat = task.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), false);

        if (fields.size() > 39 && fields[39].getIntValue() == SCHED_BATCH)
            return task.getChildFile ("schedstat");
    }

    return {};
}

/** A thread's CPU time in ns, from its schedstat file. */
double schedstatNanoseconds (const juce::File& schedstat)
{
    return schedstat.loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
}

/** The take thread's CPU time in ns (0 before it runs): the process's one SCHED_BATCH thread, by
    the scheduler's own count, as exact as the clocks. */
double takeThreadCpuNanoseconds()
{
    const auto schedstat = batchThreadSchedstat();
    return schedstat == juce::File() ? 0.0 : schedstatNanoseconds (schedstat);
}

/** Runs the message loop (the take's messages to the user come through it) until `done` or
    until `seconds` have passed; false on the time-out. */
template <typename Done>
bool dispatchUntil (double seconds, Done&& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (! done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

/** Counts the errors the processor tells the user of ("... - Error"): a take that lost audio
    says so when it ends. */
class CountingMessages final : public varrow::UserMessages
{
public:
    explicit CountingMessages (std::atomic<int>& errorCount) : errors (errorCount) {}

    void show (juce::MessageBoxIconType, const juce::String& title, const juce::String& text,
               std::function<void()>) override
    {
        if (title.endsWith ("- Error"))
        {
            std::fprintf (stderr, "error: %s: %s\n", title.toRawUTF8(), text.toRawUTF8());
            ++errors;
        }
    }

private:
    std::atomic<int>& errors;
};

/** The recording folder the takes go into, set in the preferences. */
class TakeFolder
{
public:
    TakeFolder (const std::string& home, AudioPluginAudioProcessor& p)
        : folder (juce::File (home).getChildFile ("takes"))
    {
        folder.createDirectory();
        const auto prefs = p.openPreferences();
        prefs->setValue ("Recording Path", folder.getFullPathName());
        prefs->save();
    }

    /** The finished take: the one "VA_*.wav" file once no hidden part-file is left. */
    juce::File finishedTake() const
    {
        if (! folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty())
            return {};

        const auto takes = folder.findChildFiles (juce::File::findFiles, false, "VA_*.wav");
        return takes.size() == 1 ? takes[0] : juce::File();
    }

    /** Removes every file, so that the disk does not fill. */
    void clear() const
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            f.deleteFile();
    }

    juce::File getChildFile (const char* name) const   { return folder.getChildFile (name); }

private:
    const juce::File folder;
};

/** A stereo 48 kHz WAV file's frames, read through libsndfile (interleaved); empty when it
    is not one. */
std::vector<float> readStereo (const juce::File& file)
{
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
        return {};

    std::vector<float> frames;

    if (info.channels == 2 && info.samplerate == (int) sampleRate)
    {
        frames.resize ((size_t) info.frames * 2);

        if (sf_readf_float (sf, frames.data(), info.frames) != info.frames)
            frames.clear();
    }

    sf_close (sf);
    return frames;
}

/** libsndfile's CPU time to open, write (float, stereo WAV) and close a file of the
    interleaved frames; NaN when it failed. */
double libsndfileWriteCpuNanoseconds (const juce::File& file, const std::vector<float>& interleaved)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const auto frames = (sf_count_t) interleaved.size() / 2;

    const auto start = threadCpuNanoseconds();
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (sf == nullptr)
        return std::numeric_limits<double>::quiet_NaN();

    const bool complete = sf_writef_float (sf, interleaved.data(), frames) == frames;
    sf_close (sf);
    const auto ns = threadCpuNanoseconds() - start;
    file.deleteFile();
    return complete ? ns : std::numeric_limits<double>::quiet_NaN();
}

/** libsndfile's CPU time per second of audio when it writes the frames as the take writer
    does: a second of them at a time, the header brought up to date after each, the thread
    asleep in between; over the passes from the second on (the first meets a new file). The
    same pace as the writer's, so that both meet the same cold caches after each sleep. NaN
    when it failed. */
double pacedLibsndfileNsPerSecond (const juce::File& file, const std::vector<float>& interleaved)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (sf == nullptr)
        return std::numeric_limits<double>::quiet_NaN();

    const auto frames = (sf_count_t) interleaved.size() / 2;
    const auto perPass = (sf_count_t) sampleRate;
    double cpu = 0.0;
    sf_count_t counted = 0;
    bool complete = true;

    for (sf_count_t done = 0; done < frames && complete; done += perPass)
    {
        const auto n = std::min (perPass, frames - done);
        const auto start = threadCpuNanoseconds();
        complete = sf_writef_float (sf, interleaved.data() + 2 * done, n) == n;
        sf_command (sf, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        const auto used = threadCpuNanoseconds() - start;

        if (done > 0)
        {
            cpu += used;
            counted += n;
        }

        std::this_thread::sleep_for (std::chrono::seconds (1));
    }

    sf_close (sf);
    file.deleteFile();
    return complete && counted > 0 ? cpu / ((double) counted / sampleRate) : std::numeric_limits<double>::quiet_NaN();
}

/** An audio thread: timed blocks, one per period, until stopped. The fast pace spins between
    blocks, so that the thread keeps its CPU as in export_stall_ratio; the real pace sleeps,
    as a sound card's thread waits. */
class AudioThread
{
public:
    AudioThread (Rig& rigToUse, SlowestBlocks& slowestToAdd, std::chrono::microseconds periodToUse, int blocksToRun = -1)
        : rig (rigToUse), slowest (slowestToAdd), period (periodToUse), blockLimit (blocksToRun),
          samplesFed (rigToUse.samplesFed), thread ([this] { run(); })
    {
    }

    /** Stops the blocks; returns how many ran. */
    int stop()
    {
        running = false;
        return finish();
    }

    /** Waits until the blocks asked for have run; returns how many ran. */
    int finish()
    {
        thread.join();
        return blocks;
    }

    /** The samples fed so far (any thread). */
    juce::int64 fed() const noexcept   { return samplesFed.load(); }

    double cpuNanoseconds() const noexcept   { return cpu; }

private:
    void run()
    {
        const auto cpuStart = threadCpuNanoseconds();
        const bool spin = period < std::chrono::milliseconds (1);
        auto next = std::chrono::steady_clock::now();

        for (; running.load() && blocks != blockLimit; ++blocks)
        {
            slowest.add (rig.processTimed());
            samplesFed = rig.samplesFed;
            next += period;

            if (spin)
                while (std::chrono::steady_clock::now() < next)
                    continue;
            else
                std::this_thread::sleep_until (next);
        }

        cpu = threadCpuNanoseconds() - cpuStart;
    }

    Rig& rig;
    SlowestBlocks& slowest;
    const std::chrono::microseconds period;
    const int blockLimit;
    std::atomic<bool> running { true };
    std::atomic<juce::int64> samplesFed;
    int blocks = 0;
    double cpu = 0.0;
    std::thread thread;   // last: starts once the rest is there
};

/** One take beside paced blocks: started, followed for `seconds`, stopped, and the blocks run
    on until its file is finished. */
struct TakeRun
{
    bool ok = false;
    int blocks = 0;
    double writerCpuNs = 0.0;        // the take thread's CPU time, from the start to the finished file
    double otherCpuNs = 0.0;         // the rest of the process beside the audio and message threads
    double steadyWriterNsPerSecond = 0.0;   // the take thread's CPU time per second of audio
                                            // written while it follows (followWholePasses)
    std::vector<float> frames;       // the file's, interleaved
};

/** Lets the running take follow the write head for `seconds`; returns the take thread's CPU time
    per second of audio it wrote over the whole passes from its first second on: the window opens
    and closes just before a pass, so that it holds the passes' fixed costs and their frames
    alike. A pass starts where the written position moves after standing still; the CPU time
    read at the poll before is the earlier passes' alone. Infinity without two passes. */
double followWholePasses (AudioPluginAudioProcessor& p, double seconds)
{
    struct Point { double cpuNs; std::int64_t written; };

    const auto schedstat = batchThreadSchedstat();
    const auto start = std::chrono::steady_clock::now();
    const auto steadyFrom = start + std::chrono::seconds (1);
    const auto end = start + std::chrono::duration<double> (seconds);
    const auto stillFor = std::chrono::milliseconds (300);   // passes are a second apart
    std::optional<Point> first, last;
    Point previous { schedstatNanoseconds (schedstat), p.getTakeProgress().writtenClock };
    auto lastMove = start;

    for (auto now = start; now < end; now = std::chrono::steady_clock::now())
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
            continue;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const Point current { schedstatNanoseconds (schedstat), p.getTakeProgress().writtenClock };
        now = std::chrono::steady_clock::now();

        if (current.written != previous.written)
        {
            if (now >= steadyFrom && now - lastMove >= stillFor)
                (first ? last : first) = previous;

            lastMove = now;
        }

        previous = current;
    }

    if (! first || ! last || last->written <= first->written)
        return std::numeric_limits<double>::infinity();

    return (last->cpuNs - first->cpuNs) / ((double) (last->written - first->written) / sampleRate);
}

TakeRun runTake (Rig& rig, const TakeFolder& folder, SlowestBlocks& slowest, std::chrono::microseconds period, double seconds)
{
    auto& p = *rig.processor;
    TakeRun result;
    const auto processCpuStart = processCpuNanoseconds();
    const auto messageCpuStart = threadCpuNanoseconds();
    const auto writerCpuStart = takeThreadCpuNanoseconds();

    AudioThread audio (rig, slowest, period);
    p.toggleKeepRecording();
    const auto fedAtStart = audio.fed();
    const bool started = p.isKeepRecording();
    result.steadyWriterNsPerSecond = followWholePasses (p, seconds);
    const auto fedAtStop = audio.fed();
    p.toggleKeepRecording();

    juce::File take;
    const bool finished = dispatchUntil (60.0, [&] { return (take = folder.finishedTake()) != juce::File(); });
    result.blocks = audio.stop();
    result.writerCpuNs = takeThreadCpuNanoseconds() - writerCpuStart;
    result.otherCpuNs = processCpuNanoseconds() - processCpuStart - (threadCpuNanoseconds() - messageCpuStart)
                      - audio.cpuNanoseconds() - result.writerCpuNs;
    dispatchUntil (0.05, [] { return false; });   // the take's messages, if any

    result.frames = readStereo (take);
    const auto frames = (juce::int64) result.frames.size() / 2;
    result.ok = started && finished && frames >= fedAtStop - fedAtStart;

    if (! result.ok)
        std::fprintf (stderr, "error: a take %s (%lld frames for %lld fed)\n",
                      ! started ? "did not start" : ! finished ? "was not finished within 60 s" : "is too short",
                      (long long) frames, (long long) (fedAtStop - fedAtStart));

    folder.clear();
    return result;
}

struct TakeFigures
{
    SlowestBlocks taking, quiet;
    double fastWriterNsPerSecond = std::numeric_limits<double>::infinity();
    double fastLibsndfileNsPerSecond = std::numeric_limits<double>::infinity();
    double writerNsPerSecond = std::numeric_limits<double>::infinity();
    double otherNsPerSecond = std::numeric_limits<double>::infinity();
    double wholeTakeWriterNsPerSecond = std::numeric_limits<double>::infinity();
    double libsndfileNsPerSecond = std::numeric_limits<double>::infinity();
    double pacedLibsndfileNsPerSecond = std::numeric_limits<double>::infinity();
    bool ok = true;
};

/** The fastest of three libsndfile writes of the frames, per second of them. */
double libsndfileNsPerSecond (const TakeFolder& folder, const std::vector<float>& frames)
{
    auto fastest = std::numeric_limits<double>::infinity();

    for (int i = 0; i < 3; ++i)
        fastest = std::min (fastest, libsndfileWriteCpuNanoseconds (folder.getChildFile ("libsndfile.wav"), frames));

    return fastest / ((double) frames.size() / 2.0 / sampleRate);
}

TakeFigures measureTakes (const std::string& home)
{
    TakeFigures figures;
    std::atomic<int> errors { 0 };

    // Seven rounds at 16 times the real rate: blocks while a take writes, then as many without.
    {
        Rig rig (steadyBlockSize, Rig::Signal::loud, std::make_unique<CountingMessages> (errors));
        figures.ok = rig.settle();
        const TakeFolder folder (home, *rig.processor);

        for (int round = 0; round < 7; ++round)
        {
            const auto take = runTake (rig, folder, figures.taking, fastBlockPeriod, 3.0);
            figures.ok = take.ok && figures.ok;

            if (take.ok)
            {
                const auto seconds = (double) take.frames.size() / 2.0 / sampleRate;
                figures.fastWriterNsPerSecond = std::min (figures.fastWriterNsPerSecond, take.writerCpuNs / seconds);

                if (round == 0)
                    figures.fastLibsndfileNsPerSecond = libsndfileNsPerSecond (folder, take.frames);
            }

            AudioThread (rig, figures.quiet, fastBlockPeriod, take.blocks).finish();
        }
    }

    // Three takes at the real rate, each from a fresh ring (a second or so of it held at the start).
    for (int i = 0; i < 3; ++i)
    {
        Rig rig (steadyBlockSize, Rig::Signal::loud, std::make_unique<CountingMessages> (errors));
        figures.ok = rig.settle() && figures.ok;
        const TakeFolder folder (home, *rig.processor);
        SlowestBlocks unused;
        const auto take = runTake (rig, folder, unused, realBlockPeriod, 8.0);
        figures.ok = take.ok && figures.ok;

        if (take.ok)
        {
            const auto seconds = (double) take.frames.size() / 2.0 / sampleRate;
            figures.writerNsPerSecond = std::min (figures.writerNsPerSecond, take.steadyWriterNsPerSecond);
            figures.wholeTakeWriterNsPerSecond = std::min (figures.wholeTakeWriterNsPerSecond, take.writerCpuNs / seconds);
            figures.otherNsPerSecond = std::min (figures.otherNsPerSecond, take.otherCpuNs / seconds);
            figures.libsndfileNsPerSecond = std::min (figures.libsndfileNsPerSecond, libsndfileNsPerSecond (folder, take.frames));
            figures.pacedLibsndfileNsPerSecond = std::min (figures.pacedLibsndfileNsPerSecond,
                                                           pacedLibsndfileNsPerSecond (folder.getChildFile ("paced.wav"), take.frames));
        }
    }

    if (errors.load() > 0)
    {
        std::fprintf (stderr, "error: the takes told of %d errors\n", errors.load());
        figures.ok = false;
    }

    return figures;
}

} // namespace

bool printTakeFigures (const std::string& home)
{
    const auto figures = measureTakes (home);
    std::fflush (stderr);

    const auto& busy = figures.taking;
    const auto& quiet = figures.quiet;
    printFigure ("take_quiet_slowest_block_us", quiet.processed.wall / 1.0e3);
    printFigure ("take_busy_slowest_block_us", busy.processed.wall / 1.0e3);
    printFigure ("take_busy_slowest_block_us_cpu", busy.processed.cpu / 1.0e3);
    printFigure ("take_stall_ratio_unswitched", busy.processed.unswitchedWall / quiet.processed.unswitchedWall);
    printFigure ("take_stall_ratio_plain_copy", busy.plainCopy.wall / quiet.plainCopy.wall);
    printFigure ("take_stall_ratio", busy.processed.wall / quiet.processed.wall);
    printFigure ("take_writer_cpu_ms_per_s", figures.writerNsPerSecond / 1.0e6);
    printFigure ("take_libsndfile_cpu_ms_per_s", figures.libsndfileNsPerSecond / 1.0e6);
    printFigure ("take_other_threads_cpu_ms_per_s", figures.otherNsPerSecond / 1.0e6);
    printFigure ("take_write_ratio_whole_take", figures.wholeTakeWriterNsPerSecond / figures.libsndfileNsPerSecond);
    printFigure ("take_write_ratio_16x", figures.fastWriterNsPerSecond / figures.fastLibsndfileNsPerSecond);
    printFigure ("take_libsndfile_paced_cpu_ms_per_s", figures.pacedLibsndfileNsPerSecond / 1.0e6);
    printFigure ("take_write_ratio_paced", figures.writerNsPerSecond / figures.pacedLibsndfileNsPerSecond);
    printFigure ("take_write_ratio", figures.writerNsPerSecond / figures.libsndfileNsPerSecond);
    std::fflush (stdout);
    return figures.ok;
}

} // namespace quorvel::bench
