// The message thread beside a slow disk: how long a host's window would stand still while a
// take is finished onto a writer that cannot get on, and while a long snippet is exported. A
// watch thread posts a message to the message thread every 2 ms, stamped with the moment it was
// posted; the longest any of them waited to be handled is the longest the message thread was
// blocked (to within the 2 ms between posts and the 1 ms the loop sleeps when idle). The
// message thread meanwhile runs its loop as a host's does, handling the processor's timers and
// messages with the watch's, and makes the calls of each scenario between them. Its figures:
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
//   ui_stall_ms_quiet        the same watch for 2 s with nothing to do: the floor that the machine
//                            (a busy one preempts the message thread too) sets at that moment

#include "BenchmarkSupport.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

using Clock = std::chrono::steady_clock;

/** How long the take's writer stands still in the take scenario. */
constexpr auto writerStall = std::chrono::seconds (5);

double millisecondsBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

/** Runs the message loop until `done` or until `seconds` have passed; false on the time-out. */
template <typename Done>
bool dispatchUntil (double seconds, Done&& done)
{
    const auto end = Clock::now() + std::chrono::duration<double> (seconds);

    while (! done())
    {
        if (Clock::now() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

void dispatchFor (double seconds)
{
    dispatchUntil (seconds, [] { return false; });
}

/** Posts a stamped message to the message thread every 2 ms from a thread of its own, and keeps
    the longest any waited to be handled. The results are the message thread's. */
class MessageThreadWatch
{
public:
    MessageThreadWatch() : thread ([this] { run(); }) {}

    ~MessageThreadWatch()   { stop(); }

    /** Stops posting and handles what is still on its way; returns the longest wait in ms. */
    double stop()
    {
        if (thread.joinable())
        {
            running = false;
            thread.join();
            dispatchUntil (5.0, [this] { return results->pending.load() == 0; });
        }

        return results->longestMs;
    }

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

    const std::shared_ptr<Results> results = std::make_shared<Results>();
    std::atomic<bool> running { true };
    std::thread thread;   // last: starts once the rest is there
};

/** A host's audio thread: one block of the rig per period at the real rate, asleep in between,
    until stopped. */
class Feeder
{
public:
    explicit Feeder (Rig& rigToFeed) : rig (rigToFeed), thread ([this] { run(); }) {}

    ~Feeder()   { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        const auto period = std::chrono::microseconds ((long) (1.0e6 * steadyBlockSize / sampleRate));
        auto next = Clock::now();

        while (running.load())
        {
            rig.process();
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    Rig& rig;
    std::atomic<bool> running { true };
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

/** The frames of a stereo 48 kHz WAV file; -1 when it is not one. */
juce::int64 stereoFramesIn (const juce::File& file)
{
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
        return -1;

    sf_close (sf);
    return info.channels == 2 && info.samplerate == (int) sampleRate ? (juce::int64) info.frames : -1;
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
    double quietMs = 0.0, takeFinishMs = 0.0, export600Ms = 0.0;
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
    struct Stall
    {
        std::atomic<bool> armed { false }, entered { false }, over { false };
    };

    const auto stall = std::make_shared<Stall>();
    rig.processor->getTakeRecorder().setBeforeEachPassForTesting ([stall]
    {
        if (! stall->armed.exchange (false))
            return;

        stall->entered = true;
        std::this_thread::sleep_for (writerStall);
        stall->over = true;
    });

    MessageThreadWatch watch;
    auto feeder = std::make_unique<Feeder> (rig);
    auto& p = *rig.processor;

    p.toggleKeepRecording();
    ok = p.isKeepRecording() && ok;
    ok = dispatchUntil (5.0, [&p] { const auto t = p.getTakeProgress(); return t.writtenClock > t.firstClock; }) && ok;
    stall->armed = true;
    ok = dispatchUntil (5.0, [&stall] { return stall->entered.load(); }) && ok;

    // The writer is stuck: the host changes the rate (with its audio stopped around the call).
    feeder.reset();
    figures.prepareMs = millisecondsOf ([&p] { p.prepareToPlay (44100.0, steadyBlockSize); });
    feeder = std::make_unique<Feeder> (rig);
    dispatchFor (0.2);

    // A take asked for on the new ring, then a duration change that restarts the ring.
    p.toggleKeepRecording();
    figures.durationMs = millisecondsOf ([&p] { p.requestRecordDuration (60); });
    dispatchFor (0.2);

    // The host removes the instance.
    feeder.reset();
    figures.destroyMs = millisecondsOf ([&rig] { rig.processor.reset(); });
    ok = ! stall->over.load() && ok;   // all of it happened while the writer was stuck

    // The writer, alone, finishes the first take's file.
    juce::File take;
    ok = dispatchUntil ((double) writerStall.count() + 30.0, [&] { return (take = onlyFinishedFile (folder)) != juce::File(); }) && ok;
    figures.takeFinishMs = watch.stop();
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
        const auto fedBefore = rig.samplesFed;
        const auto start = Clock::now();
        p.saveCropRegionToFile (false, false);
        ok = dispatchUntil (300.0, [&p] { return ! p.isExporting(); }) && ok;
        figures.exportTimeMs = millisecondsBetween (start, Clock::now());
        fedDuring = rig.samplesFed - fedBefore;
        dispatchFor (0.2);
    }

    figures.export600Ms = watch.stop();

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
        figures.quietMs = watch.stop();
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

    printFigure ("ui_stall_ms_quiet", figures.quietMs);
    printFigure ("ui_take_finish_prepare_ms", figures.prepareMs);
    printFigure ("ui_take_finish_duration_ms", figures.durationMs);
    printFigure ("ui_take_finish_destroy_ms", figures.destroyMs);
    printFigure ("ui_stall_ms_take_finish", figures.takeFinishMs);
    printFigure ("ui_export_600s_ms", figures.exportTimeMs);
    printFigure ("ui_stall_ms_export_600s", figures.export600Ms);
    printFigure ("ui_stall_ms_slow_disk", std::max (figures.takeFinishMs, figures.export600Ms));
    std::fflush (stdout);
    return figures.ok;
}

} // namespace quorvel::bench
