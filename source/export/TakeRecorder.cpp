#include "TakeRecorder.h"
#include "SilenceScan.h"
#include "SnippetFileName.h"
#include "UnfinishedWork.h"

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

} // namespace

//==============================================================================
struct TakeRecorder::Take
{
    Settings settings;
    Trigger trigger = Trigger::byHand;
    bool trimStart = false, trimEnd = false;
    float loudMagnitude = 0.0f;             // trimming
    float soundMagnitude = 0.0f;            // what holds a sound-activated take
    std::int64_t transportStart = none;
    std::int64_t next = 0;                  // the next frame to read, on the ring's clock
    std::int64_t end = none;                // where it stops, once known
    std::int64_t framesRead = 0;

    RingReader::Hold hold;                  // the ring it reads, kept until it is finished
    Snapshot ring;                          // that ring as this pass sees it
    std::shared_ptr<const FolderHandle> folder;

    // Start trimming: the last silent frame so far, kept before the first loud one.
    bool holdsFrame = false;
    float held[2] {};

    std::unique_ptr<PartFile> file;
    std::int64_t lastLoudFrame = -1;        // in the file, for trimming the end
    std::vector<TakeMessages::Gap> gaps;

    int numChannels() const noexcept   { return settings.channelMode == SnippetExport::stereo ? 2 : 1; }

    /** The input channel a mono file takes. */
    int monoChannel() const noexcept   { return settings.channelMode == SnippetExport::monoRight ? 1 : 0; }
};

//==============================================================================
std::shared_ptr<TakeRecorder> TakeRecorder::create (Source s, std::function<void (const Outcome&)> outcome,
                                                    juce::String product)
{
    return std::shared_ptr<TakeRecorder> (new TakeRecorder (std::move (s), std::move (outcome), std::move (product)));
}

TakeRecorder::TakeRecorder (Source s, std::function<void (const Outcome&)> outcome, juce::String product)
    : source (std::move (s)), productName (std::move (product)), onOutcome (std::move (outcome))
{
    jassert (source.ring != nullptr);
}

TakeRecorder::~TakeRecorder()
{
    // Without a thread (tests), a take still running is finished here.
    if (! thread.joinable() && take != nullptr)
    {
        take->end = take->end == none ? take->next : std::min (take->end, take->next);
        end();
    }
}

juce::File TakeRecorder::rescueFolder (const juce::String& product)
{
    const auto data = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (data) ? juce::File (data)
                                                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                              .getChildFile (".local/share");
    return base.getChildFile (product).getChildFile ("Rescued");
}

void TakeRecorder::startThread()
{
    jassert (! thread.joinable());

    // The thread keeps the recorder: after a shutdown that did not wait for it, it finishes alone.
    thread = std::thread ([self = shared_from_this()] { self->run(); });
}

void TakeRecorder::shutdown (int waitMs)
{
    if (! thread.joinable())
    {
        const std::lock_guard<std::mutex> guard (callbackLock);
        detached = true;
        return;
    }

    std::unique_lock<std::mutex> lock (requestLock);
    quitting = true;
    stopAtHead = true;
    wake.notify_all();

    const bool finished = idle.wait_for (lock, std::chrono::milliseconds (std::max (0, waitMs)), [this] { return exited; });

    // Counted as it goes on alone, and told so under the same lock as its end, so that one of
    // the two always sees the other.
    if (! finished)
    {
        finishesAlone = true;
        UnfinishedWork::begins();
    }

    lock.unlock();

    {
        // From here on the owner may go: nothing of it is called again.
        const std::lock_guard<std::mutex> guard (callbackLock);
        detached = true;
    }

    if (finished)
        thread.join();
    else
        thread.detach();
}

bool TakeRecorder::isFrozen()
{
    const std::lock_guard<std::mutex> guard (callbackLock);
    return detached || (source.isFrozen != nullptr && source.isFrozen());
}

varrow::TakeSpan::Ends TakeRecorder::transport()
{
    const std::lock_guard<std::mutex> guard (callbackLock);
    return ! detached && source.transport != nullptr ? source.transport() : varrow::TakeSpan::Ends {};
}

juce::Time TakeRecorder::now()
{
    const std::lock_guard<std::mutex> guard (callbackLock);
    return ! detached && source.now != nullptr ? source.now() : juce::Time::getCurrentTime();
}

void TakeRecorder::report (const Outcome& outcome)
{
    const std::lock_guard<std::mutex> guard (callbackLock);

    if (! detached && onOutcome)
        onOutcome (outcome);
}

TakeRecorder::Settings TakeRecorder::getSettings() const
{
    const std::lock_guard<std::mutex> lock (requestLock);
    return latestSettings;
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
            stopRequest = stopRequest == none ? at : std::min (stopRequest, at);

        recording = false;
    }

    wake.notify_all();
}

void TakeRecorder::recover (const juce::File& folder)
{
    {
        const std::lock_guard<std::mutex> lock (requestLock);
        recoveryRequest = folder;
        passWanted = true;
    }

    wake.notify_all();
}

void TakeRecorder::recoverLeftTakes (const juce::File& folder)
{
    const auto recovery = PartFile::recoverAll (folder);

    if (! recovery.finished.isEmpty())
        report ({ {}, TakeMessages::recovered (productName, recovery.finished) });

    if (! recovery.failed.isEmpty())
        report ({ {}, TakeMessages::notRecovered (productName, recovery.failed) });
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
    idle.wait (lock, [this, target] { return passes >= target || exited; });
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

    exited = true;

    if (finishesAlone)
        UnfinishedWork::ends();

    idle.notify_all();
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
    bool stopHere = false, quit = false;
    Settings settings;
    juce::File recoverIn;

    {
        const std::lock_guard<std::mutex> lock (requestLock);
        recoverIn = std::exchange (recoveryRequest, juce::File());
        request = std::exchange (startRequest, std::nullopt);
        stopAt = std::exchange (stopRequest, none);
        stopHere = std::exchange (stopAtHead, false);
        quit = quitting;
        settings = latestSettings;
    }

    if (const int rate = sampleRate.load(); rate > 0)
        settings.sampleRate = rate;

    // Off the message thread: finishing a file waits for the disk.
    if (recoverIn != juce::File())
        recoverLeftTakes (recoverIn);

    const auto live = source.ring->snapshot();
    noteRing (live);

    const bool frozen = isFrozen();

    if (take != nullptr)
    {
        auto& t = *take;
        t.ring = source.ring->snapshot (t.hold);
        const bool onLiveRing = t.ring.generation == live.generation;

        // A stop at the head, or a frozen capture, ends the take where the write head is now;
        // a take whose ring is no longer the live one has nothing more coming.
        const auto stopAtOrBefore = [&t] (std::int64_t at) { t.end = t.end == none ? at : std::min (t.end, at); };

        if (stopAt != none && onLiveRing)
            stopAtOrBefore (stopAt);

        if (stopHere || frozen || ! onLiveRing)
            stopAtOrBefore (t.ring.clock());

        follow();
    }

    if (request.has_value())
    {
        if (take == nullptr && ! frozen && ! stopHere && ! quit && live.capacity > 0)
        {
            // A restart asked for before this take waits until it has been done.
            if (source.ring->isRestartWaiting() || ! begin (live, request->from, request->settings, Trigger::byHand, none))
            {
                const std::lock_guard<std::mutex> lock (requestLock);

                if (! startRequest.has_value() && source.ring->isRestartWaiting())
                    startRequest = request;
                else
                    recording = false;
            }
            else
            {
                if (request->end != none)
                    take->end = request->end;

                follow();
            }
        }
        else if (take == nullptr)
        {
            recording = false;   // frozen, or the ring is about to go: no take starts
        }
    }

    const bool mayStart = take == nullptr && ! frozen && ! stopHere && ! quit && live.capacity > 0
                          && ! source.ring->isRestartWaiting();

    if (mayStart)
        triggerAutomatically (live, settings);
    else if (take == nullptr || take->trigger != Trigger::transport)
        transportHandled = transport().start;   // a run met while frozen or in another take starts nothing later
}

//==============================================================================
void TakeRecorder::noteRing (const Snapshot& live)
{
    if (live.generation == ringGeneration)
        return;

    // A new or restarted ring: what was scanned of the last one means nothing here.
    ringGeneration = live.generation;
    scanned = none;
    lastLoud = none;
    lastTransportTakeEnd = none;
}

void TakeRecorder::triggerAutomatically (const Snapshot& s, const Settings& settings)
{
    // A run of the transport takes its take even when it started and stopped between two
    // passes; one from before the option was on starts nothing. While the folder is missing, a
    // run that started meanwhile still gets its take once the folder is back.
    const auto ends = transport();
    const bool followTransport = settings.recordWithTransport && settings.folder != juce::File();

    if (! settings.recordWithTransport)
        transportHandled = ends.start;

    if (settings.folder == juce::File())
    {
        scanned = none;
        return;
    }

    const auto preRoll = (std::int64_t) settings.preRollSeconds * settings.sampleRate;

    if (followTransport && ends.exists() && ends.start != transportHandled)
    {
        transportHandled = ends.start;

        // The pre-roll never reaches back into the last take of the transport.
        auto from = ends.start - preRoll;

        if (lastTransportTakeEnd != none)
            from = std::max (from, lastTransportTakeEnd);

        if (begin (s, from, settings, Trigger::transport, ends.start))
            follow();

        return;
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
    const float magnitude = SilenceScan::soundMagnitude (settings.thresholdDb);

    // Sound from before the trigger was switched on (or before a take ended) starts nothing.
    if (scanned == none)
        scanned = head;

    scanned = std::max (scanned, RingReader::oldestHeld (s));

    while (scanned < head)
    {
        const int n = (int) std::min<std::int64_t> (framesPerCopy, head - scanned);
        const auto read = source.ring->readFrames (s, RingReader::indexOfClock (s, scanned), n, frames.data());

        if (read.status == RingReader::Status::overtaken)
        {
            scanned = head;
            return;
        }

        if (! read.copied())
            return;

        for (int i = read.headLost.getEnd(); (i = SilenceScan::firstLoudFrame (frames.data(), 0, 2, i, n, magnitude)) >= 0; ++i)
        {
            const auto at = scanned + i;

            // A take starts at sound that follows the hold time of silence (or the first sound).
            if (lastLoud == none || at - lastLoud > hold)
            {
                lastLoud = at;

                if (begin (s, at - (std::int64_t) settings.preRollSeconds * settings.sampleRate, settings, Trigger::sound, none))
                    follow();

                return;
            }

            lastLoud = at;
        }

        scanned += n;
    }
}

bool TakeRecorder::begin (const Snapshot& s, std::int64_t from, const Settings& settings, Trigger trigger,
                          std::int64_t transportStart)
{
    auto hold = source.ring->hold (s);

    if (! hold.holds())
        return false;   // the ring changed under this pass: the next one starts over

    const auto oldest = RingReader::oldestHeld (s);
    const auto first = from == none ? oldest : std::clamp (from, oldest, s.clock());

    take = std::make_unique<Take>();
    take->settings = settings;
    take->trigger = trigger;
    take->trimStart = settings.trimSilence && trigger == Trigger::byHand;   // automatic takes keep their pre-roll
    take->trimEnd = settings.trimSilence;
    take->loudMagnitude = SilenceScan::loudMagnitude (settings.thresholdDb);
    take->soundMagnitude = SilenceScan::soundMagnitude (settings.thresholdDb);
    take->transportStart = transportStart;
    take->next = first;
    take->hold = std::move (hold);
    take->ring = s;

    firstClock = first;
    writtenClock = first;
    recording = true;
    return true;
}

void TakeRecorder::follow()
{
    auto& t = *take;
    const auto& s = t.ring;
    auto head = s.clock();
    const auto hold = (std::int64_t) t.settings.holdSeconds * t.settings.sampleRate;

    if (t.trigger == Trigger::transport && t.end == none)
    {
        const auto ends = transport();

        if (ends.start != t.transportStart)
        {
            // Cleared, or stopped and started again between two passes: the take ends where the
            // transport stopped, before the next run's take.
            t.end = ends.exists() && ends.previousEnd != none && ends.previousEnd >= t.transportStart
                      ? std::min (ends.previousEnd, head) : std::min (ends.exists() ? ends.start : head, head);
        }
        else if (ends.end != none)
        {
            t.end = ends.end;
        }
    }

    if (! keepFolder())
        return;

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

        // Behind by more than the ring holds: what was recorded over is silence in the take,
        // up to the take's end at most.
        if (const auto oldest = RingReader::oldestHeld (s); t.next < oldest)
        {
            const auto skipTo = std::min (oldest, target);

            if (! skipLost (skipTo - t.next, t.next))
                return;

            t.next = skipTo;
            writtenClock = t.next;
            continue;
        }

        const int n = (int) std::min<std::int64_t> (framesPerCopy, target - t.next);
        const auto read = source.ring->readFrames (s, RingReader::indexOfClock (s, t.next), n, frames.data());

        if (read.status == RingReader::Status::overtaken)
        {
            // The head went a whole ring on since this pass looked: look again, and the next turn
            // of the loop skips what is gone.
            t.ring = source.ring->snapshot (t.hold);
            head = std::max (head, s.clock());
            continue;
        }

        if (! read.copied())
        {
            end();   // its ring has gone: the take ends with what it has
            return;
        }

        // What the head reached meanwhile is a prefix: the run lies behind the head.
        const int lost = read.headLost.getEnd();

        if (lost > 0 && ! skipLost (lost, t.next))
            return;

        if (n > lost && ! writeFrames (frames.data() + 2 * lost, n - lost, t.next + lost))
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
    if (t.file != nullptr && ! t.file->writer().updateHeader() && ! rescue (t.file->writer().failure()))
        end (t.file->writer().failure());
}

//==============================================================================
bool TakeRecorder::keepFolder()
{
    auto& t = *take;

    if (t.folder == nullptr)
        return true;   // no file yet: opening one sees to its folder

    const auto state = t.folder->check();

    if (state == FolderHandle::State::usable && (t.file == nullptr || ! t.file->isGone()))
        return true;

    return rescue (state == FolderHandle::State::readOnly ? TakeMessages::folderReadOnly : TakeMessages::folderGone);
}

bool TakeRecorder::rescue (const juce::String& why)
{
    auto& t = *take;
    const auto lostFolder = t.folder != nullptr ? t.folder->currentPath() : t.settings.folder;
    const auto rescued = rescueFolder (productName);
    juce::String error;

    if (! rescued.createDirectory())
        error = "its folder " + rescued.getFullPathName() + " cannot be made";

    auto handle = error.isEmpty() ? FolderHandle::open (rescued, error) : nullptr;

    if (handle == nullptr)
    {
        end (why + "; nor could it go on in " + rescued.getFullPathName() + ": " + error);
        return false;
    }

    if (t.file != nullptr)
    {
        auto moved = PartFile::moveTo (t.file, handle, error);

        if (moved == nullptr)
        {
            end (why + "; nor could it go on in " + rescued.getFullPathName() + ": " + error);
            return false;
        }

        t.file = std::move (moved);
    }

    t.folder = std::move (handle);
    report ({ {}, TakeMessages::rescued (productName, lostFolder, why, rescued) });
    return true;
}

bool TakeRecorder::skipLost (std::int64_t n, std::int64_t clock)
{
    auto& t = *take;

    // Overwritten before anything was read: the take starts at the oldest sample still there.
    if (t.framesRead == 0)
    {
        firstClock = clock + n;
        return true;
    }

    t.framesRead += n;

    // Lost before the first sound of a take that trims its start: the file begins with sound
    // all the same, and the user is told what went.
    if (t.file == nullptr && t.trimStart)
    {
        t.holdsFrame = false;
        t.gaps.push_back ({ TakeMessages::beforeTheStart, n });
        return true;
    }

    if (t.file == nullptr)
    {
        const auto at = t.holdsFrame ? clock - 1 : clock;

        if (! openFile (at))
            return false;

        if (t.holdsFrame && ! t.file->writer().writeStereoFrames (t.held, 1, t.monoChannel()))
        {
            end (t.file->writer().failure());
            return false;
        }
    }

    t.gaps.push_back ({ t.file->writer().framesWritten(), n });

    if (! t.file->writer().writeSilence (n) && ! (rescue (t.file->writer().failure()) && t.file->writer().writeSilence (n)))
    {
        end (t.file->writer().failure());
        return false;
    }

    return true;
}

bool TakeRecorder::writeFrames (const float* input, int n, std::int64_t clock)
{
    auto& t = *take;

    if (const int sound = SilenceScan::lastLoudFrame (input, 0, 2, 0, n, t.soundMagnitude); sound >= 0)
        lastLoud = clock + sound;

    t.framesRead += n;

    const int channel = t.numChannels() == 2 ? 0 : t.monoChannel();
    int from = 0;
    bool writeHeld = false;

    if (t.file == nullptr)
    {
        if (t.trimStart)
        {
            const int firstLoud = SilenceScan::firstLoudFrame (input, channel, t.numChannels(), 0, n, t.loudMagnitude);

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

        if (! openFile (clock + from - (writeHeld ? 1 : 0)))
            return false;
    }

    const auto write = [&]
    {
        auto& writer = t.file->writer();
        return (! writeHeld || writer.writeStereoFrames (t.held, 1, t.monoChannel()))
               && writer.writeStereoFrames (input + 2 * from, n - from, t.monoChannel());
    };

    const auto before = t.file->writer().framesWritten() + (writeHeld ? 1 : 0);

    // A failed write goes on in the rescue folder, from the frames the file held before it.
    if (! write())
    {
        const auto failure = t.file->writer().failure();
        const auto kept = before - (writeHeld ? 1 : 0);

        if (! rescue (failure) || ! t.file->writer().truncate (kept) || ! write())
        {
            end (t.file != nullptr ? t.file->writer().failure() : failure);
            return false;
        }
    }

    if (const int loud = SilenceScan::lastLoudFrame (input, channel, t.numChannels(), from, n, t.loudMagnitude); loud >= 0)
        t.lastLoudFrame = before + (loud - from);

    return true;
}

bool TakeRecorder::openFile (std::int64_t clock)
{
    auto& t = *take;

    // The file is named after the moment its first sample was recorded.
    const auto secondsAgo = (double) (t.ring.clock() - clock) / (double) std::max (1, t.settings.sampleRate);
    const auto time = now() - juce::RelativeTime::seconds (secondsAgo);
    const WavWriter::Format format { (double) t.settings.sampleRate, t.numChannels(), t.settings.save24Bit ? 24 : 32 };
    const auto name = SnippetFileName::baseName (time, t.settings.appendBpm, t.settings.bpm);

    juce::String error;

    if (t.folder == nullptr)
        t.folder = FolderHandle::open (t.settings.folder, error);

    if (t.folder != nullptr && t.folder->check() != FolderHandle::State::usable
        && ! rescue (t.folder->check() == FolderHandle::State::readOnly ? TakeMessages::folderReadOnly : TakeMessages::folderGone))
        return false;

    if (t.folder != nullptr)
        t.file = PartFile::create (t.folder, name, PartFile::Kind::take, format, error);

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

    // Sound that goes on after a take ended by hand starts no new one before a pause; on
    // another ring than the live one, the clock means nothing.
    if (t->ring.generation == ringGeneration)
        scanned = std::max (scanned, t->next);

    if (t->trigger == Trigger::transport)
        lastTransportTakeEnd = t->end != none ? std::min (t->end, t->next) : t->next;

    Outcome outcome;
    const auto folder = t->folder != nullptr ? t->folder->currentPath() : t->settings.folder;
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
        outcome.file = t->file->finish (true, error);

        if (error.isNotEmpty())
            outcome.message = TakeMessages::writeFailed (productName, folder, error,
                                                         outcome.file != juce::File() ? outcome.file : t->file->partFile());
        else if (! t->gaps.empty())
            outcome.message = TakeMessages::lost (productName, outcome.file, t->gaps, rate);
    }

    if (outcome.file != juce::File() || outcome.message.exists())
        report (outcome);
}
