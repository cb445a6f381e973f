#pragma once

#include "PartFile.h"
#include "RingReader.h"
#include "SnippetExport.h"
#include "TakeMessages.h"
#include "varrow/engine/TakeSpan.h"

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
    head and copies what it writes, through the RingReader, into one WAV file per take (a
    hidden part-file while it runs; see PartFile).

    A take starts by hand (start()), when the host's transport starts ("Record With Transport")
    or when sound rises above the silence threshold ("Sound-Activated Takes"), and stops by
    hand (stop()), when the capture freezes, before the ring is replaced or restarted, when the
    transport stops, after the hold time of silence, or when the recorder shuts down. A take
    holds the ring it reads (RingReader::Hold), so it is finished from that ring even when the
    ring's owner replaces it meanwhile; nobody waits for the take's disk.

    Each finished take, and anything the user must know while one runs (its folder gone, so it
    goes on in the rescue folder), is handed to `onOutcome` on the take thread.

    The thread runs at a lower priority than the audio (SCHED_BATCH, nice +10), makes a pass
    every `passIntervalMs` (or at once on a request), and uses one copy buffer of
    `framesPerCopy` stereo frames, however long the take. The audio thread knows nothing of it.
    Where the disk falls behind by more than the ring holds, the missing frames are written as
    silence of the same length, so the take stays in time, and the user is told.

    @code
    auto recorder = TakeRecorder::create (source, onOutcome, "Quorvel");
    recorder->startThread();
    recorder->start (from, settings);    // by hand; automatic takes follow setSettings()
    recorder->stop (at);
    recorder->shutdown (100);           // a take still being written finishes on its own
    @endcode
*/
class TakeRecorder final : public std::enable_shared_from_this<TakeRecorder>
{
public:
    using Snapshot = RingReader::Snapshot;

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

    /** The ring the takes come from, and what the take thread asks of the ring's owner. The
        functions are called on the take thread until shutdown(); each must be safe there. */
    struct Source
    {
        std::shared_ptr<RingReader> ring;
        std::function<bool()> isFrozen;
        std::function<varrow::TakeSpan::Ends()> transport;
        std::function<juce::Time()> now;
    };

    /** A take that ended (its file, or none when nothing was saved), or news of a running one,
        and what to tell the user. */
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

    static std::shared_ptr<TakeRecorder> create (Source source, std::function<void (const Outcome&)> onOutcome,
                                                 juce::String productName);

    ~TakeRecorder();

    /** Starts the take thread. Without it, a test drives the recorder through service(). */
    void startThread();

    /** Stops the thread; a running take stops at the write head and is finished. Waits at most
        `waitMs` for that: a thread still writing then finishes alone (the plug-in's code stays
        loaded for it), and none of the source's functions nor `onOutcome` is called again. */
    void shutdown (int waitMs);

    /** Starts a take by hand at ring clock `from`, or at the oldest sample the ring holds when
        `from` is none. Nothing happens while a take runs. Message thread. */
    void start (std::int64_t from, const Settings& settings);

    /** The running take ends at ring clock `at` (what the ring holds up to there is still
        written); it is finished on the take thread, nobody waits for it. */
    void stop (std::int64_t at);

    /** Finishes the takes a killed process left in `folder` (see PartFile::recoverAll), at the
        thread's next pass, and reports what it did. */
    void recover (const juce::File& folder);

    /** True from a start until a stop (the file may still be being finished). */
    bool isRunning() const noexcept   { return recording.load(); }

    Progress progress() const noexcept;

    /** The settings automatic takes use. */
    void setSettings (const Settings& settings);

    /** The settings as last set. */
    Settings getSettings() const;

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

    /** Where a take goes on when its folder has gone: $XDG_DATA_HOME/<product>/Rescued. */
    static juce::File rescueFolder (const juce::String& productName);

    /** Added to the data size of each new take's file (see WavWriter). */
    std::atomic<std::uint64_t> dataSizeBiasForTesting { 0 };

    TakeRecorder (const TakeRecorder&) = delete;
    TakeRecorder& operator= (const TakeRecorder&) = delete;

private:
    struct Take;

    TakeRecorder (Source source, std::function<void (const Outcome&)> onOutcome, juce::String productName);

    struct StartRequest
    {
        std::int64_t from = none, end = none;
        Settings settings;
    };

    void run();

    // The source and the outcome, called only until shutdown() lets the thread go on alone.
    bool isFrozen();
    varrow::TakeSpan::Ends transport();
    juce::Time now();
    void report (const Outcome& outcome);

    void recoverLeftTakes (const juce::File& folder);
    void noteRing (const Snapshot& live);
    void triggerAutomatically (const Snapshot& s, const Settings& settings);
    void scanForSound (const Snapshot& s, const Settings& settings);
    bool begin (const Snapshot& s, std::int64_t from, const Settings& settings, Trigger trigger, std::int64_t transportStart);
    void follow();
    bool keepFolder();
    bool rescue (const juce::String& why);
    bool writeFrames (const float* stereoFrames, int n, std::int64_t clock);
    bool skipLost (std::int64_t n, std::int64_t clock);
    bool openFile (std::int64_t clock);
    void end (const juce::String& failure = {});

    const Source source;
    const juce::String productName;

    // The owner's functions, and whether they may still be called.
    std::mutex callbackLock;
    std::function<void (const Outcome&)> onOutcome;
    bool detached = false;

    // Between the message thread and the take thread.
    mutable std::mutex requestLock;
    std::condition_variable wake, idle;
    std::optional<StartRequest> startRequest;
    std::int64_t stopRequest = none;
    juce::File recoveryRequest;
    bool stopAtHead = false, quitting = false, busy = false, passWanted = false, exited = false, finishesAlone = false;
    std::uint64_t passes = 0;
    Settings latestSettings;
    std::function<void()> beforeEachPass;

    std::atomic<bool> recording { false };
    std::atomic<int> sampleRate { 0 };
    std::atomic<std::int64_t> firstClock { 0 }, writtenClock { 0 };

    // The take thread's own.
    std::unique_ptr<Take> take;
    std::uint64_t ringGeneration = 0;         // the live ring, as last seen
    std::int64_t scanned = none;              // sound-activated: the input is scanned up to here
    std::int64_t lastLoud = none;             // the last frame of sound seen
    std::int64_t transportHandled = none;     // the transport start that began (or could not begin) a take
    std::int64_t lastTransportTakeEnd = none; // where the last take of the transport ended
    std::vector<float> frames = std::vector<float> (2 * (size_t) framesPerCopy);   // stereo frames, left then right
    std::thread thread;
};
