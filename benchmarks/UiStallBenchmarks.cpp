// The message thread beside a slow disk: how long a host's window would stand still while a
// take is finished onto a writer that cannot get on, and while a long snippet is exported. The
// message thread runs its loop as a host's does, handling the processor's timers and messages,
// and makes the calls of each scenario between its turns. Two watches time it, and the longer
// stall of the two counts: a thread of its own posts a message to the message thread every
// 2 ms, stamped with the moment it was posted, and the longest any of them waited to be handled
// is kept; and the loop keeps the longest time between two of its turns (a turn handles one
// message, or sleeps 1 ms when there is none), which a busy machine's delay to the posting
// thread cannot shorten. Each figure has an _unpreempted line: the longest time between two
// turns less the time the message thread spent waiting for a CPU meanwhile (the scheduler's
// run-queue delay, /proc/thread-self/schedstat), so without the machine's share; where the
// headline misses and that line does not, the time went to other programs. Its figures:
//
//   ui_stall_ms_slow_disk    the longest stall over both scenarios below (target <= 50)
//   ui_stall_ms_take_finish  a take runs (audio fed at the real rate into the 30 s ring) and its
//                            writer stalls for 5 s at the start of a pass (the recorder's pass
//                            hook, as a write stuck in fsync would); meanwhile the message
//                            thread does what a host does that used to wait for the take's
//                            thread: prepareToPlay at 44.1 kHz (the audio stopped around it, as
//                            a host stops it), a duration change (requestRecordDuration to 60 s)
//                            with a second take asked for on the new ring, and the processor's
//                            destruction. The watch goes on until the writer, left alone, has
//                            finished the first take's file. ui_take_finish_prepare_ms,
//                            _duration_ms and _destroy_ms are each call's own time
//   ui_stall_ms_export_600s  a full 600 s ring (48 kHz, stereo, the loud signal) exported with
//                            saveCropRegionToFile while audio is fed at the real rate, the message
//                            loop running until the file is handed over; ui_export_600s_ms is the
//                            export's time from the call to the file
//   ui_stall_ms_quiet        the same watches for 2 s with nothing to do: the floor that the
//                            machine (a busy one preempts the message thread too) sets at that
//                            moment
//
// The audio is started and stopped without holding up the message thread (its thread is let
// go while the loop runs), so that only the processor's calls and messages count.

#include "BenchmarkSupport.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace juce
{
// The framework's own message pump, which its modal loops use; those are not built here.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quorvel::bench
{
namespace
{

using Clock = std::chrono::steady_clock;

/** How long the take's writer stands still in the take scenario. */
constexpr auto writerStall = std::chrono::seconds (5);

double millisecondsBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

/** The calling thread's time spent waiting for a CPU (runnable, not running) so far, in ms, by
    the scheduler's own count; 0 where the system does not keep it. */
double runQueueWaitMs (int schedstatFd)
{
    char text[96] {};

    if (schedstatFd < 0 || ::pread (schedstatFd, text, sizeof (text) - 1, 0) <= 0)
        return 0.0;

    // "<ns on the CPU> <ns waiting for it> <time slices>"
    const auto* waiting = std::strchr (text, ' ');
    return waiting != nullptr ? std::strtod (waiting, nullptr) / 1.0e6 : 0.0;
}

/** The longest the message thread was blocked, and the same without the time it waited for a
    CPU (which a busy machine adds to anything). */
struct Stall
{
    double wallMs = 0.0, unpreemptedMs = 0.0;

    static Stall longer (const Stall& a, const Stall& b) noexcept
    {
        return { std::max (a.wallMs, b.wallMs), std::max (a.unpreemptedMs, b.unpreemptedMs) };
    }
};

/** Posts a stamped message to the message thread every 2 ms from a thread of its own, and keeps
    the longest any waited to be handled; and, while it watches, the longest time between two
    turns of the message loop (see dispatchUntil), with and without the time the message thread
    spent waiting for a CPU meanwhile. Message thread, but for its own thread. */
class MessageThreadWatch
{
public:
    MessageThreadWatch()
        : schedstat (::open ("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)),
          thread ([this] { run(); })
    {
        jassert (current == nullptr);
        current = this;
        lastTurn = Clock::now();
        lastQueueWaitMs = runQueueWaitMs (schedstat);
    }

    ~MessageThreadWatch()
    {
        stop();

        if (schedstat >= 0)
            ::close (schedstat);
    }

    /** A turn of the message loop. */
    static void loopTurn()
    {
        if (current == nullptr)
            return;

        auto& w = *current;
        const auto now = Clock::now();
        const auto queueWaitMs = runQueueWaitMs (w.schedstat);
        const auto gapMs = millisecondsBetween (w.lastTurn, now);
        w.gaps.wallMs = std::max (w.gaps.wallMs, gapMs);
        w.gaps.unpreemptedMs = std::max (w.gaps.unpreemptedMs, gapMs - (queueWaitMs - w.lastQueueWaitMs));
        w.lastTurn = now;
        w.lastQueueWaitMs = queueWaitMs;
    }

    /** Stops watching and handles the messages still on their way; returns the longest stall. */
    Stall stop();

private:
    struct Results
    {
        std::atomic<int> pending { 0 };
        double longestMs = 0.0;   // message thread
    };

    void run()
    {
        while (running.load())
        {
            const auto posted = Clock::now();
            ++results->pending;

            juce::MessageManager::callAsync ([r = results, posted]
            {
                r->longestMs = std::max (r->longestMs, millisecondsBetween (posted, Clock::now()));
                --r->pending;
            });

            std::this_thread::sleep_until (posted + std::chrono::milliseconds (2));
        }
    }

    static inline MessageThreadWatch* current = nullptr;
    const int schedstat;
    Clock::time_point lastTurn;
    double lastQueueWaitMs = 0.0;
    Stall gaps;
    const std::shared_ptr<Results> results = std::make_shared<Results>();
    std::atomic<bool> running { true };
    std::thread thread;   // last: starts once the rest is there
};

/** Runs the message loop until `done` or until `seconds` have passed; false on the time-out. */
template <typename Done>
bool dispatchUntil (double seconds, Done&& done)
{
    const auto end = Clock::now() + std::chrono::duration<double> (seconds);

    for (;;)
    {
        MessageThreadWatch::loopTurn();

        if (done())
            return true;

        if (Clock::now() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void dispatchFor (double seconds)
{
    dispatchUntil (seconds, [] { return false; });
}

Stall MessageThreadWatch::stop()
{
    if (thread.joinable())
    {
        loopTurn();
        current = nullptr;
        running = false;
        thread.join();
        dispatchUntil (5.0, [this] { return results->pending.load() == 0; });
    }

    // A posted message's wait cannot tell the machine's share from the program's: it counts
    // for the wall figure alone.
    return { std::max (results->longestMs, gaps.wallMs), gaps.unpreemptedMs };
}

/** A host's audio thread: one block of the rig per period at the real rate, asleep in between,
    until stopped. */
class Feeder
{
public:
    explicit Feeder (Rig& rigToFeed) : rig (rigToFeed), thread ([this] { run(); }) {}

    ~Feeder()
    {
        running = false;
        thread.join();
    }

    /** Stops the blocks, the message loop running meanwhile (a block period at most). */
    void stopWhileDispatching()
    {
        running = false;
        dispatchUntil (10.0, [this] { return stopped.load(); });
    }

    /** The samples fed so far (any thread). */
    juce::int64 fed() const noexcept   { return samplesFed.load(); }

private:
    void run()
    {
        const auto period = std::chrono::microseconds ((long) (1.0e6 * steadyBlockSize / sampleRate));
        auto next = Clock::now();

        while (running.load())
        {
            rig.process();
            samplesFed = rig.samplesFed;
            next += period;
            std::this_thread::sleep_until (next);
        }

        stopped = true;
    }

    Rig& rig;
    std::atomic<bool> running { true }, stopped { false };
    std::atomic<juce::int64> samplesFed { rig.samplesFed };
    std::thread thread;   // last
};

/** Counts the errors the processor tells the user of ("... - Error"). */
class CountingMessages final : public varrow::UserMessages
{
public:
    explicit CountingMessages (std::shared_ptr<std::atomic<int>> errorCount) : errors (std::move (errorCount)) {}

    void show (juce::MessageBoxIconType, const juce::String& title, const juce::String& text,
               std::function<void()>) override
    {
        if (title.endsWith ("- Error"))
        {
            std::fprintf (stderr, "error: %s: %s\n", title.toRawUTF8(), text.toRawUTF8());
            ++*errors;
        }
    }

private:
    const std::shared_ptr<std::atomic<int>> errors;
};

/** A fresh folder under the private home, set as the recording folder in the preferences. */
juce::File useRecordingFolder (const std::string& home, const char* name, AudioPluginAudioProcessor& p)
{
    const auto folder = juce::File (home).getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    const auto prefs = p.openPreferences();
    prefs->setValue ("Recording Path", folder.getFullPathName());
    prefs->save();
    return folder;
}

/** The folder's one finished file ("VA_*.wav") once no hidden part-file is left; none otherwise. */
juce::File onlyFinishedFile (const juce::File& folder)
{
    if (! folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty())
        return {};

    const auto files = folder.findChildFiles (juce::File::findFiles, false, "VA_*.wav");
    return files.size() == 1 ? files[0] : juce::File();
}

template <typename Call>
double millisecondsOf (Call&& call)
{
    const auto start = Clock::now();
    call();
    return millisecondsBetween (start, Clock::now());
}

struct UiStallFigures
{
    Stall quiet, takeFinish, export600;
    double prepareMs = 0.0, durationMs = 0.0, destroyMs = 0.0, exportTimeMs = 0.0;
    bool ok = true;
};

/** The take scenario (see ui_stall_ms_take_finish); false when it could not be run as meant. */
bool measureTakeFinish (const std::string& home, UiStallFigures& figures)
{
    const auto errors = std::make_shared<std::atomic<int>> (0);
    Rig rig (steadyBlockSize, Rig::Signal::loud, std::make_unique<CountingMessages> (errors));
    bool ok = rig.settle();
    const auto folder = useRecordingFolder (home, "ui-stall-takes", *rig.processor);

    // The writer stalls once, for 5 s, at the start of the first pass after the take has
    // written something. The hook outlives the processor: the writer finishes alone.
    struct WriterStall
    {
        std::atomic<bool> armed { false }, entered { false }, over { false };
    };

    const auto stalled = std::make_shared<WriterStall>();
    rig.processor->getTakeRecorder().setBeforeEachPassForTesting ([stalled]
    {
        if (! stalled->armed.exchange (false))
            return;

        stalled->entered = true;
        std::this_thread::sleep_for (writerStall);
        stalled->over = true;
    });

    MessageThreadWatch watch;
    auto feeder = std::make_unique<Feeder> (rig);
    auto& p = *rig.processor;

    p.toggleKeepRecording();
    ok = p.isKeepRecording() && ok;
    ok = dispatchUntil (5.0, [&p] { const auto t = p.getTakeProgress(); return t.writtenClock > t.firstClock; }) && ok;
    stalled->armed = true;
    ok = dispatchUntil (5.0, [&stalled] { return stalled->entered.load(); }) && ok;

    // The writer is stuck: the host changes the rate (with its audio stopped around the call).
    feeder->stopWhileDispatching();
    feeder.reset();
    figures.prepareMs = millisecondsOf ([&p] { p.prepareToPlay (44100.0, steadyBlockSize); });
    feeder = std::make_unique<Feeder> (rig);
    dispatchFor (0.2);

    // A take asked for on the new ring, then a duration change that restarts the ring.
    p.toggleKeepRecording();
    figures.durationMs = millisecondsOf ([&p] { p.requestRecordDuration (60); });
    dispatchFor (0.2);

    // The host removes the instance.
    feeder->stopWhileDispatching();
    feeder.reset();
    figures.destroyMs = millisecondsOf ([&rig] { rig.processor.reset(); });
    ok = ! stalled->over.load() && ok;   // all of it happened while the writer was stuck

    // The writer, alone, finishes the first take's file.
    juce::File take;
    ok = dispatchUntil ((double) writerStall.count() + 30.0, [&] { return (take = onlyFinishedFile (folder)) != juce::File(); }) && ok;
    figures.takeFinish = watch.stop();
    ok = stereoFramesIn (take) > 0 && errors->load() == 0 && ok;

    if (! ok)
        std::fprintf (stderr, "error: the take-finish scenario did not run as meant (take %s, %d errors)\n",
                      take.getFileName().toRawUTF8(), errors->load());

    folder.deleteRecursively();
    return ok;
}

/** The export scenario (see ui_stall_ms_export_600s); false when it could not be run as meant. */
bool measureExport600 (const std::string& home, UiStallFigures& figures)
{
    const auto errors = std::make_shared<std::atomic<int>> (0);
    Rig rig (steadyBlockSize, Rig::Signal::loud, std::make_unique<CountingMessages> (errors));
    auto& p = *rig.processor;
    p.requestRecordDuration (600);
    rig.process();   // swaps in the 600 s ring
    bool ok = p.captureBuffer != nullptr && p.captureBuffer->capacity == ringOf600Seconds && rig.settle();

    while (rig.samplesFed < (juce::int64) ringOf600Seconds + sampleRate)
        rig.process();

    const auto folder = useRecordingFolder (home, "ui-stall-export", p);
    p.selectionStart = 0.0f;
    p.selectionLength = 1.0f;

    MessageThreadWatch watch;
    juce::int64 fedDuring = 0;

    {
        Feeder feeder (rig);
        dispatchFor (0.2);
        const auto fedBefore = feeder.fed();
        const auto start = Clock::now();
        p.saveCropRegionToFile (false, false);
        ok = dispatchUntil (300.0, [&p] { return ! p.isExporting(); }) && ok;
        figures.exportTimeMs = millisecondsBetween (start, Clock::now());
        fedDuring = feeder.fed() - fedBefore;
        dispatchFor (0.2);
        feeder.stopWhileDispatching();
        figures.export600 = watch.stop();
    }

    // The write head takes what it overwrites while the copy runs; the rest is in the file.
    const auto frames = stereoFramesIn (onlyFinishedFile (folder));
    ok = frames >= ringOf600Seconds - fedDuring && frames <= ringOf600Seconds && errors->load() == 0 && ok;

    if (! ok)
        std::fprintf (stderr, "error: the 600 s export scenario did not run as meant (%lld frames, %d errors)\n",
                      (long long) frames, errors->load());

    folder.deleteRecursively();
    return ok;
}

UiStallFigures measureUiStalls (const std::string& home)
{
    UiStallFigures figures;

    {
        MessageThreadWatch watch;
        dispatchFor (2.0);
        figures.quiet = watch.stop();
    }

    figures.ok = measureTakeFinish (home, figures);
    figures.ok = measureExport600 (home, figures) && figures.ok;
    return figures;
}

} // namespace

bool printUiStallFigures (const std::string& home)
{
    const auto figures = measureUiStalls (home);
    std::fflush (stderr);

    const auto line = [] (const char* name, const Stall& stall)
    {
        printFigure (name, stall.wallMs);
        printFigure ((std::string (name) + "_unpreempted").c_str(), stall.unpreemptedMs);
    };

    line ("ui_stall_ms_quiet", figures.quiet);
    printFigure ("ui_take_finish_prepare_ms", figures.prepareMs);
    printFigure ("ui_take_finish_duration_ms", figures.durationMs);
    printFigure ("ui_take_finish_destroy_ms", figures.destroyMs);
    line ("ui_stall_ms_take_finish", figures.takeFinish);
    printFigure ("ui_export_600s_ms", figures.exportTimeMs);
    line ("ui_stall_ms_export_600s", figures.export600);
    line ("ui_stall_ms_slow_disk", Stall::longer (figures.takeFinish, figures.export600));
    std::fflush (stdout);
    return figures.ok;
}

} // namespace quorvel::bench
