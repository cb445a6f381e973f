#include "TakeRecorder.h"
#include "SilenceScan.h"
#include "SnippetFileName.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

/** The take thread yields to the audio and to the user's programs: SCHED_BATCH (the scheduler
    treats it as a batch job) and nice +10, both for this thread alone. Unprivileged calls that
    only lower a priority always succeed; a failure would leave the normal priority. */
void lowerThisThreadsPriority() noexcept
{
    const sched_param param {};
    pthread_setschedparam (pthread_self(), SCHED_BATCH, &param);
    setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), 10);
}

/** Which samples of a stereo frame count: both, or the one a mono file takes. */
struct ChannelSpan
{
    int first = 0, count = 2;
};

bool isLoud (const float* frame, ChannelSpan channels, float magnitude) noexcept
{
    for (int c = channels.first; c < channels.first + channels.count; ++c)
        if (std::abs (frame[c]) >= magnitude)
            return true;

    return false;
}

/** The last of stereo frames [from, n) with a loud sample in `channels`, or -1. */
int lastLoudIndex (const float* frames, ChannelSpan channels, int from, int n, float magnitude) noexcept
{
    for (int i = n - 1; i >= from; --i)
        if (isLoud (frames + 2 * i, channels, magnitude))
            return i;

    return -1;
}

int firstLoudIndex (const float* frames, ChannelSpan channels, int n, float magnitude) noexcept
{
    for (int i = 0; i < n; ++i)
        if (isLoud (frames + 2 * i, channels, magnitude))
            return i;

    return -1;
}

} // namespace

//==============================================================================
struct TakeRecorder::Take
{
    Settings settings;
    Trigger trigger = Trigger::byHand;
    bool trimStart = false, trimEnd = false;
    float loudMagnitude = 0.0f;
    std::int64_t transportStart = none;
    std::int64_t next = 0;                  // the next frame to read, on the ring's clock
    std::int64_t end = none;                // where it stops, once known
    std::int64_t framesRead = 0;

    // Start trimming: the last silent frame so far, kept before the first loud one.
    bool holdsFrame = false;
    float held[2] {};

    std::unique_ptr<TakePartFile> file;
    std::int64_t lastLoudFrame = -1;        // in the file, for trimming the end
    std::vector<TakeMessages::Gap> gaps;

    int numChannels() const noexcept   { return settings.channelMode == SnippetExport::stereo ? 2 : 1; }

    /** The input channel a mono file takes. */
    int monoChannel() const noexcept   { return settings.channelMode == SnippetExport::monoRight ? 1 : 0; }

    ChannelSpan fileChannels() const noexcept   { return { monoChannel(), numChannels() }; }
};

//==============================================================================
TakeRecorder::TakeRecorder (Source s, std::function<Settings()> read, std::function<void (const Outcome&)> finished,
                            juce::String product)
    : source (std::move (s)), readSettings (std::move (read)), onFinished (std::move (finished)),
      productName (std::move (product))
{
}

TakeRecorder::~TakeRecorder()
{
    shutdown();
}

void TakeRecorder::startThread()
{
    jassert (! thread.joinable());

    if (readSettings)
    {
        // The settings are read on the message thread; a host may make the instance on another.
        if (juce::MessageManager::existsAndIsCurrentThread())
            readSettingsNow();

        startTimer (readMilliseconds);
    }

    thread = std::thread ([this] { run(); });
}

void TakeRecorder::shutdown()
{
    stopTimer();

    if (thread.joinable())
    {
        {
            const std::lock_guard<std::mutex> lock (requestLock);
            quitting = true;
            stopAtHead = true;
        }

        wake.notify_all();
        thread.join();
    }
    else if (take != nullptr)
    {
        finish();
    }
}

void TakeRecorder::timerCallback()
{
    readSettingsNow();
}

TakeRecorder::Settings TakeRecorder::getSettings() const
{
    const std::lock_guard<std::mutex> lock (requestLock);
    return latestSettings;
}

void TakeRecorder::readSettingsNow()
{
    if (readSettings)
        setSettings (readSettings());
}

void TakeRecorder::setReadByOthers (bool others)
{
    readMilliseconds = others ? watchReadMilliseconds : ownReadMilliseconds;

    if (isTimerRunning())
        startTimer (readMilliseconds);
}

void TakeRecorder::setSettings (const Settings& settings)
{
    const std::lock_guard<std::mutex> lock (requestLock);
    latestSettings = settings;
}

void TakeRecorder::start (std::int64_t from, const Settings& settings)
{
    {
        const std::lock_guard<std::mutex> lock (requestLock);

        if (recording.load() || startRequest.has_value())
            return;

        startRequest = StartRequest { from, none, settings };

        // Until the take's thread begins it, the view shows the take from where it was asked for.
        if (from != none)
        {
            firstClock = from;
            writtenClock = from;
        }

        recording = true;
    }

    wake.notify_all();
}

void TakeRecorder::stop (std::int64_t at)
{
    {
        const std::lock_guard<std::mutex> lock (requestLock);

        if (startRequest.has_value())
            startRequest->end = at;
        else
            stopRequest = at;

        recording = false;
    }

    wake.notify_all();
}

void TakeRecorder::finish()
{
    if (! thread.joinable())
    {
        {
            const std::lock_guard<std::mutex> lock (requestLock);
            stopAtHead = true;
        }

        service();
        return;
    }

    std::unique_lock<std::mutex> lock (requestLock);
    stopAtHead = true;
    wake.notify_all();
    idle.wait (lock, [this] { return ! stopAtHead && ! busy; });
}

void TakeRecorder::waitForPassForTesting()
{
    if (! thread.joinable())
    {
        service();
        return;
    }

    std::unique_lock<std::mutex> lock (requestLock);
    const auto target = passes + (busy ? 2 : 1);
    passWanted = true;
    wake.notify_all();
    idle.wait (lock, [this, target] { return passes >= target; });
}

TakeRecorder::Progress TakeRecorder::progress() const noexcept
{
    return { recording.load(), firstClock.load(), writtenClock.load() };
}

//==============================================================================
void TakeRecorder::run()
{
    lowerThisThreadsPriority();

    std::unique_lock<std::mutex> lock (requestLock);

    for (;;)
    {
        busy = true;
        lock.unlock();
        service();
        lock.lock();
        busy = false;
        ++passes;
        idle.notify_all();

        if (quitting && take == nullptr && ! stopAtHead)
            break;

        wake.wait_for (lock, std::chrono::milliseconds (passIntervalMs),
                       [this] { return quitting || stopAtHead || passWanted || startRequest.has_value() || stopRequest != none; });
        passWanted = false;
    }
}

void TakeRecorder::setBeforeEachPassForTesting (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock (requestLock);
    beforeEachPass = std::move (hook);
}

void TakeRecorder::service()
{
    std::function<void()> hook;

    {
        const std::lock_guard<std::mutex> lock (requestLock);
        hook = beforeEachPass;
    }

    if (hook)
        hook();

    std::optional<StartRequest> request;
    std::int64_t stopAt = none;
    bool stopHere = false;
    Settings settings;

    {
        const std::lock_guard<std::mutex> lock (requestLock);
        request = std::exchange (startRequest, std::nullopt);
        stopAt = std::exchange (stopRequest, none);
        stopHere = std::exchange (stopAtHead, false);
        settings = latestSettings;
    }

    if (const int rate = sampleRate.load(); rate > 0)
        settings.sampleRate = rate;

    const auto s = source.snapshot();

    if (s.capacity <= 0)
    {
        // No ring: nothing to record from.
        if (take != nullptr)
            end();

        if (request.has_value())
            recording = false;

        return;
    }

    noteRing (s);

    const bool frozen = source.isFrozen();
    const auto head = s.clock();
    const auto stopAtOrBefore = [this] (std::int64_t at)
    {
        take->end = take->end == none ? at : std::min (take->end, at);
    };

    if (take != nullptr)
    {
        if (stopAt != none)
            stopAtOrBefore (stopAt);

        if (stopHere || frozen)
            stopAtOrBefore (head);

        follow (s);
    }

    if (request.has_value())
    {
        if (take == nullptr && ! frozen && ! stopHere)
        {
            begin (s, request->from, request->settings, Trigger::byHand, none);

            if (request->end != none)
                stopAtOrBefore (request->end);

            follow (s);
        }
        else if (take == nullptr)
        {
            recording = false;   // frozen, or the ring is about to go: no take starts
        }
    }

    if (take == nullptr && ! frozen && ! stopHere)
        triggerAutomatically (s, settings);
    else if (source.transport != nullptr && (take == nullptr || take->trigger != Trigger::transport))
        transportHandled = source.transport().start;   // a run met while frozen or in another take starts nothing later
}

//==============================================================================
void TakeRecorder::noteRing (const Snapshot& s)
{
    if (s.generation == ringGeneration)
        return;

    // A new ring begins at 0, a restarted one at a whole lap of its capacity; a restart is seen
    // within its first lap, as passes come every second and a ring holds at least 15 s.
    ringGeneration = s.generation;
    ringBegin = s.neverRestarted() ? 0 : s.clock() / s.capacity * s.capacity;
    scanned = none;
    lastLoud = none;

    // What the old ring held after the take's last copy is gone with it.
    if (take != nullptr)
        end();
}

std::int64_t TakeRecorder::oldestHeld (const Snapshot& s) const noexcept
{
    return std::max (ringBegin, s.clock() - s.capacity);
}

void TakeRecorder::triggerAutomatically (const Snapshot& s, const Settings& settings)
{
    // A run of the transport takes its take even when it started and stopped between two
    // passes; one from before the option was on (or a folder was known) starts nothing.
    const auto ends = source.transport != nullptr ? source.transport() : varrow::TakeSpan::Ends {};
    const bool followTransport = settings.recordWithTransport && settings.folder != juce::File();

    if (! followTransport)
        transportHandled = ends.start;

    if (settings.folder == juce::File())
    {
        scanned = none;
        return;
    }

    const auto preRoll = (std::int64_t) settings.preRollSeconds * settings.sampleRate;

    if (followTransport)
    {
        if (ends.exists() && ends.start != transportHandled)
        {
            transportHandled = ends.start;
            begin (s, ends.start - preRoll, settings, Trigger::transport, ends.start);
            follow (s);
            return;
        }
    }

    if (settings.soundActivated)
        scanForSound (s, settings);
    else
        scanned = none;
}

void TakeRecorder::scanForSound (const Snapshot& s, const Settings& settings)
{
    const auto head = s.clock();
    const auto hold = (std::int64_t) settings.holdSeconds * settings.sampleRate;
    const float magnitude = SilenceScan::loudMagnitude (settings.thresholdDb);

    // Sound from before the trigger was switched on (or before a take ended) starts nothing.
    if (scanned == none)
        scanned = head;

    scanned = std::max (scanned, oldestHeld (s));

    while (scanned < head)
    {
        const int n = (int) std::min<std::int64_t> (framesPerCopy, head - scanned);
        const int index = (int) (scanned % s.capacity);
        const auto result = source.copy (s, index, n, frames.data());

        if (! result.sameRing)
            return;

        const int lost = varrow::CircularBuffer::lostAfterOverwrite (index, n, s.capacity, s.writeIndex,
                                                                     result.overwritten).first.getEnd();

        for (int i = lost; i < n; ++i)
        {
            if (! isLoud (frames.data() + 2 * i, {}, magnitude))
                continue;

            const auto at = scanned + i;

            // A take starts at sound that follows the hold time of silence (or the first sound).
            if (lastLoud == none || at - lastLoud > hold)
            {
                lastLoud = at;
                begin (s, at - (std::int64_t) settings.preRollSeconds * settings.sampleRate, settings, Trigger::sound, none);
                follow (s);
                return;
            }

            lastLoud = at;
        }

        scanned += n;
    }
}

void TakeRecorder::begin (const Snapshot& s, std::int64_t from, const Settings& settings, Trigger trigger,
                          std::int64_t transportStart)
{
    const auto first = from == none ? oldestHeld (s) : std::clamp (from, oldestHeld (s), s.clock());

    take = std::make_unique<Take>();
    take->settings = settings;
    take->trigger = trigger;
    take->trimStart = settings.trimSilence && trigger == Trigger::byHand;   // automatic takes keep their pre-roll
    take->trimEnd = settings.trimSilence;
    take->loudMagnitude = SilenceScan::loudMagnitude (settings.thresholdDb);
    take->transportStart = transportStart;
    take->next = first;

    firstClock = first;
    writtenClock = first;
    recording = true;
}

void TakeRecorder::follow (const Snapshot& s)
{
    auto& t = *take;
    const auto head = s.clock();
    const auto hold = (std::int64_t) t.settings.holdSeconds * t.settings.sampleRate;

    if (t.trigger == Trigger::transport && t.end == none)
    {
        const auto ends = source.transport();

        if (ends.start != t.transportStart)
            t.end = head;        // cleared, or stopped and started again between two passes
        else if (ends.end != TakeRecorder::none)
            t.end = ends.end;
    }

    for (;;)
    {
        // A sound-activated take ends after the hold time of silence.
        if (t.trigger == Trigger::sound && t.end == none && lastLoud != none && t.next >= lastLoud + 1 + hold)
            t.end = lastLoud + 1 + hold;

        auto target = t.end == none ? head : std::min (t.end, head);

        if (t.trigger == Trigger::sound && t.end == none && lastLoud != none)
            target = std::min (target, lastLoud + 1 + hold);

        if (t.next >= target)
            break;

        // Behind by more than the ring holds: what was recorded over is silence in the take.
        if (const auto oldest = oldestHeld (s); t.next < oldest)
        {
            if (! skipLost (oldest - t.next, t.next, s))
                return;

            t.next = oldest;
            continue;
        }

        const int n = (int) std::min<std::int64_t> (framesPerCopy, target - t.next);
        const int index = (int) (t.next % s.capacity);
        const auto result = source.copy (s, index, n, frames.data());

        if (! result.sameRing || result.generation != s.generation)
        {
            end();   // restarted during the copy: the take ends with what it has
            return;
        }

        // The writer overwrites from the oldest slot, so what it reached meanwhile is a prefix.
        const int lost = varrow::CircularBuffer::lostAfterOverwrite (index, n, s.capacity, s.writeIndex,
                                                                     result.overwritten).first.getEnd();

        if (lost > 0 && ! skipLost (lost, t.next, s))
            return;

        if (n > lost && ! writeFrames (frames.data() + 2 * lost, n - lost, t.next + lost, s))
            return;

        t.next += n;
        writtenClock = t.next;
    }

    if (t.end != none && t.next >= t.end)
    {
        end();
        return;
    }

    // Every pass leaves the file readable up to what it wrote: a crash loses at most one pass.
    if (t.file != nullptr && ! t.file->writer().updateHeader())
        end (t.file->writer().failure());
}

bool TakeRecorder::skipLost (std::int64_t n, std::int64_t clock, const Snapshot& s)
{
    auto& t = *take;

    // Overwritten before anything was read: the take starts at the oldest sample still there.
    if (t.framesRead == 0)
    {
        firstClock = clock + n;
        return true;
    }

    if (t.file == nullptr)
    {
        const auto at = t.holdsFrame ? clock - 1 : clock;

        if (! openFile (at, s))
            return false;

        if (t.holdsFrame && ! t.file->writer().writeStereoFrames (t.held, 1, t.monoChannel()))
        {
            end (t.file->writer().failure());
            return false;
        }
    }

    t.gaps.push_back ({ t.file->writer().framesWritten(), n });
    t.framesRead += n;

    if (! t.file->writer().writeSilence (n))
    {
        end (t.file->writer().failure());
        return false;
    }

    return true;
}

bool TakeRecorder::writeFrames (const float* input, int n, std::int64_t clock, const Snapshot& s)
{
    auto& t = *take;

    if (const int loud = lastLoudIndex (input, {}, 0, n, t.loudMagnitude); loud >= 0)
        lastLoud = clock + loud;

    t.framesRead += n;

    const auto channels = t.fileChannels();
    int from = 0;
    bool writeHeld = false;

    if (t.file == nullptr)
    {
        if (t.trimStart)
        {
            const int firstLoud = firstLoudIndex (input, channels, n, t.loudMagnitude);

            if (firstLoud < 0)
            {
                // Silence so far: only its last frame may still be written, before the first sound.
                t.holdsFrame = true;
                std::copy_n (input + 2 * (n - 1), 2, t.held);
                return true;
            }

            from = std::max (0, firstLoud - 1);
            writeHeld = firstLoud == 0 && t.holdsFrame;
        }

        if (! openFile (clock + from - (writeHeld ? 1 : 0), s))
            return false;
    }

    auto& writer = t.file->writer();
    const auto before = writer.framesWritten() + (writeHeld ? 1 : 0);

    if ((writeHeld && ! writer.writeStereoFrames (t.held, 1, t.monoChannel()))
        || ! writer.writeStereoFrames (input + 2 * from, n - from, t.monoChannel()))
    {
        end (writer.failure());
        return false;
    }

    if (const int loud = lastLoudIndex (input, channels, from, n, t.loudMagnitude); loud >= 0)
        t.lastLoudFrame = before + (loud - from);

    return true;
}

bool TakeRecorder::openFile (std::int64_t clock, const Snapshot& s)
{
    auto& t = *take;

    // The file is named after the moment its first sample was recorded.
    const auto secondsAgo = (double) (s.clock() - clock) / (double) std::max (1, t.settings.sampleRate);
    const auto time = source.now() - juce::RelativeTime::seconds (secondsAgo);
    const WavWriter::Format format { (double) t.settings.sampleRate, t.numChannels(), t.settings.save24Bit ? 24 : 32 };

    juce::String error;
    t.file = TakePartFile::create (t.settings.folder, SnippetFileName::baseName (time, t.settings.appendBpm, t.settings.bpm),
                                   format, error);

    if (t.file == nullptr)
    {
        end (error);
        return false;
    }

    if (const auto bias = dataSizeBiasForTesting.load(); bias != 0)
        t.file->writer().setDataSizeBiasForTesting (bias);

    return true;
}

void TakeRecorder::end (const juce::String& failure)
{
    const auto t = std::move (take);
    recording = false;

    // Sound that goes on after a take ended by hand starts no new one before a pause.
    scanned = std::max (scanned, t->next);

    Outcome outcome;
    const auto& folder = t->settings.folder;
    const int rate = t->settings.sampleRate;

    if (t->file == nullptr)
    {
        if (failure.isNotEmpty())
            outcome.message = TakeMessages::notStarted (productName, folder, failure);
        else if (t->trimStart && t->framesRead > 0)
            outcome.message = TakeMessages::onlySilence (t->settings.thresholdDb);
    }
    else
    {
        auto& writer = t->file->writer();

        if (failure.isEmpty() && t->trimEnd && t->lastLoudFrame >= 0)
            writer.truncate (std::min (writer.framesWritten(), t->lastLoudFrame + 2));

        juce::String error = failure;
        outcome.file = t->file->finish (error);

        if (error.isNotEmpty())
            outcome.message = TakeMessages::writeFailed (productName, folder, error,
                                                         outcome.file != juce::File() ? outcome.file : t->file->partFile());
        else if (! t->gaps.empty())
            outcome.message = TakeMessages::lost (productName, outcome.file, t->gaps, rate);
    }

    if (onFinished && (outcome.file != juce::File() || outcome.message.exists()))
        onFinished (outcome);
}
