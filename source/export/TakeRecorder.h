#pragma once

#include "SnippetExport.h"
#include "TakeMessages.h"
#include "TakePartFile.h"
#include "varrow/engine/CircularBuffer.h"
#include "varrow/engine/TakeSpan.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

/** Writes takes that outlast the capture ring: a thread of its own follows the ring's write
    head and copies what it writes, with the same lock-free snapshot rules as a snippet, into
    one WAV file per take (a hidden part-file while it runs; see TakePartFile).

    A take starts by hand (start()), when the host's transport starts ("Record With Transport")
    or when the input rises above the silence threshold ("Sound-Activated Takes"), and stops by
    hand (stop()), when the capture freezes, when the ring is replaced or restarted, when the
    transport stops, after the hold time of silence, or when the recorder is shut down. Each
    finished take is handed to `onFinished` on the take thread, with what to tell the user.

    The thread runs at a lower priority than the audio (SCHED_BATCH, nice +10), makes a pass
    every `passIntervalMs` (or at once on a request), and uses one copy
    buffer of `framesPerCopy` stereo frames, however long the take. The audio thread knows nothing of
    it. Where the disk falls behind by more than the ring holds, the missing frames are written
    as silence of the same length, so the take stays in time, and the user is told.
*/
class TakeRecorder final : private juce::Timer
{
public:
    using Snapshot = varrow::CircularBuffer::Snapshot;

    static constexpr std::int64_t none = -1;
    static constexpr int framesPerCopy = 8192;
    // A pass writes what the ring gained since the last one and brings the file's header up to
    // date, so a crash loses at most one pass. Fewer, larger passes cost less CPU per second
    // of audio; the ring leaves many seconds of slack.
    static constexpr int passIntervalMs = 1000;

    enum class Trigger { byHand, transport, sound };

    /** How takes are written, and when automatic takes start. */
    struct Settings
    {
        juce::File folder;                 // none: no automatic take starts
        int sampleRate = 44100;
        int channelMode = SnippetExport::stereo;
        bool save24Bit = false;
        bool trimSilence = true;
        double thresholdDb = -125.0;
        bool appendBpm = true;
        double bpm = -1.0;
        bool recordWithTransport = false;
        bool soundActivated = false;
        int preRollSeconds = 2;
        int holdSeconds = 5;
    };

    /** The ring the takes come from. Called on the take thread; each must be safe there. */
    struct Source
    {
        std::function<Snapshot()> snapshot;
        /** Copies ring slots [first, first + n) as stereo frames, as
            CircularBuffer::copyRegionInterleaved() does. */
        std::function<varrow::CircularBuffer::CopyResult (const Snapshot&, int first, int n, float* frames)> copy;
        std::function<bool()> isFrozen;
        std::function<varrow::TakeSpan::Ends()> transport;
        std::function<juce::Time()> now;
    };

    /** A take that ended: its file (none when nothing was saved) and what to tell the user. */
    struct Outcome
    {
        juce::File file;
        TakeMessages::Message message;
    };

    struct Progress
    {
        bool running = false;
        std::int64_t firstClock = 0, writtenClock = 0;
    };

    /** `readSettings` is called on the message thread every 100 ms once the thread runs, for
        the automatic takes (see setReadByOthers()); `onFinished` on the take thread. */
    TakeRecorder (Source source, std::function<Settings()> readSettings,
                  std::function<void (const Outcome&)> onFinished, juce::String productName);

    /** Finishes a running take first. */
    ~TakeRecorder() override;

    /** Starts the take thread. Without it, a test drives the recorder through service(). */
    void startThread();

    /** Finishes a running take and stops the thread. */
    void shutdown();

    /** Starts a take by hand at ring clock `from`, or at the oldest sample the ring holds when
        `from` is none. Nothing happens while a take runs. Message thread. */
    void start (std::int64_t from, const Settings& settings);

    /** The running take ends at ring clock `at` (what the ring holds up to there is still
        written). Message thread. */
    void stop (std::int64_t at);

    /** Stops the running take where the write head is and waits until its file is finished:
        before the ring is replaced or restarted. Message thread. */
    void finish();

    /** True from a start until a stop (the file may still be being finished). */
    bool isRunning() const noexcept   { return recording.load(); }

    Progress progress() const noexcept;

    /** The settings automatic takes use, as the message thread last read them. */
    void setSettings (const Settings& settings);

    /** The settings as last read. */
    Settings getSettings() const;

    /** Reads the settings now, as the timer does. Message thread. */
    void readSettingsNow();

    /** While something else calls readSettingsNow() every 100 ms (an open editor's tick), the
        recorder's own timer only watches, once a second, and costs no wake-up of its own.
        Message thread. */
    void setReadByOthers (bool others);

    /** The ring's sample rate, from the thread that prepares it; automatic takes use it
        whatever the settings last read say. */
    void setSampleRate (int rate) noexcept   { sampleRate = rate; }

    /** One pass of the take thread: applies requests, starts and stops takes, and writes what
        the ring holds of the running one. */
    void service();

    /** Called at the start of every pass, on the take thread; a test stalls the writer with it. */
    void setBeforeEachPassForTesting (std::function<void()> hook);

    /** Returns once the take thread has made a whole pass: it has seen the ring as it is now. */
    void waitForPassForTesting();

    /** Added to the data size of each new take's file (see WavWriter). */
    std::atomic<std::uint64_t> dataSizeBiasForTesting { 0 };

    TakeRecorder (const TakeRecorder&) = delete;
    TakeRecorder& operator= (const TakeRecorder&) = delete;

private:
    struct Take;

    static constexpr int ownReadMilliseconds = 100, watchReadMilliseconds = 1000;

    struct StartRequest
    {
        std::int64_t from = none, end = none;
        Settings settings;
    };

    void timerCallback() override;
    void run();

    void noteRing (const Snapshot& s);
    void triggerAutomatically (const Snapshot& s, const Settings& settings);
    void scanForSound (const Snapshot& s, const Settings& settings);
    void begin (const Snapshot& s, std::int64_t from, const Settings& settings, Trigger trigger, std::int64_t transportStart);
    void follow (const Snapshot& s);
    bool writeFrames (const float* stereoFrames, int n, std::int64_t clock, const Snapshot& s);
    bool skipLost (std::int64_t n, std::int64_t clock, const Snapshot& s);
    bool openFile (std::int64_t clock, const Snapshot& s);
    void end (const juce::String& failure = {});
    std::int64_t oldestHeld (const Snapshot& s) const noexcept;

    const Source source;
    const std::function<Settings()> readSettings;
    const std::function<void (const Outcome&)> onFinished;
    const juce::String productName;

    // Between the message thread and the take thread.
    mutable std::mutex requestLock;
    std::condition_variable wake, idle;
    std::optional<StartRequest> startRequest;
    std::int64_t stopRequest = none;
    bool stopAtHead = false, quitting = false, busy = false, passWanted = false;
    std::uint64_t passes = 0;
    Settings latestSettings;
    std::function<void()> beforeEachPass;

    // The message thread's own: the period of the settings timer.
    int readMilliseconds = ownReadMilliseconds;

    std::atomic<bool> recording { false };
    std::atomic<int> sampleRate { 0 };
    std::atomic<std::int64_t> firstClock { 0 }, writtenClock { 0 };

    // The take thread's own.
    std::unique_ptr<Take> take;
    std::uint64_t ringGeneration = 0;
    std::int64_t ringBegin = 0;               // the clock of the current ring's first sample
    std::int64_t scanned = none;              // sound-activated: the input is scanned up to here
    std::int64_t lastLoud = none;             // the last loud input frame seen
    std::int64_t transportHandled = none;     // the transport start that began (or could not begin) a take
    std::vector<float> frames = std::vector<float> (2 * (size_t) framesPerCopy);   // stereo frames, left then right
    std::thread thread;
};
