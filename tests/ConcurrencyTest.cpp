#include "support/TestEnvironment.h"
#include "support/WavFile.h"

#include "export/RingReader.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace quorvel::test;

namespace
{

using Count = juce::int64;

/** Input that names every sample by its place in the capture timeline: sample number `count`
    goes in as left = 1 + its low 20 bits and right = 1 + count / 256 (both exact in a float).
    The two overlap in bits 8 to 19, so a slot whose channels come from different writes does
    not decode, and only a slot nothing was written to holds zeros. */
float leftStamp (Count count)   { return (float) (1 + (count & 0xfffff)); }
float rightStamp (Count count)  { return (float) (1 + (count >> 8)); }

constexpr Count unwritten = -1, undecodable = -2;

Count decode (float left, float right)
{
    if (left == 0.0f && right == 0.0f)
        return unwritten;

    if (! (left >= 1.0f && left <= (float) 0x100000 && right >= 1.0f && right <= (float) (1 << 24)))
        return undecodable;

    const auto low = (Count) left - 1, high = (Count) right - 1;

    if ((float) (low + 1) != left || (float) (high + 1) != right)
        return undecodable;

    const auto count = (high << 8) | (low & 0xff);
    return (count & 0xfffff) == low ? count : undecodable;
}

/** A stretch of the timeline between restarts of the ring: sample `firstCount` went to slot
    `firstSlot` of a ring of `capacity` slots that held nothing else, each later one to the next. */
struct Epoch
{
    Count firstCount;
    int firstSlot, capacity;
};

/** Runs processBlock on its own thread, as a host's audio thread would, but only as far into
    the timeline as the copier allows: it then waits (this is the test's stand-in for an audio
    thread, so it may). Between copies the ring stands still, and during one the writer can
    overwrite no more than the copier allowed, so a copy keeps samples however the threads
    are scheduled. It also records where each restart of the ring put the timeline. */
class CaptureThread
{
public:
    static constexpr int blockSize = 64;

    explicit CaptureThread (AudioPluginAudioProcessor& p) : processor (p)
    {
        const auto& ring = *p.captureBuffer;
        epochs[0] = { 0, ring.writeIndex, ring.capacity };
        thread = std::thread ([this] { run(); });
        useSeparateCores();
    }

    ~CaptureThread()
    {
        keepGoing = false;
        thread.join();

        if (copierPinned)
            pthread_setaffinity_np (pthread_self(), sizeof (copierCores), &copierCores);
    }

    /** Lets the writer capture the samples before `end` (a multiple of the block size). */
    void allowUpTo (Count end)         { allowed.store (end); }

    /** Waits until it has captured the samples before `end`. */
    void waitUntilCaptured (Count end) { waitUntil ([&] { return finished.load() >= end; }); }

    /** Waits until it has started on the samples before `end`, without ever sleeping, so as
        to catch it while it writes. */
    void waitUntilStarted (Count end)  { while (started.load() < end) std::this_thread::yield(); }

    /** The epochs so far; complete up to the samples captured. */
    std::vector<Epoch> epochsSoFar() const
    {
        return { epochs.begin(), epochs.begin() + epochCount.load() };
    }

    /** Samples the processor has finished with, and may have started on. */
    std::atomic<Count> finished { 0 }, started { 0 };
    std::atomic<bool> lostTrackOfRestarts { false };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto& ring = *processor.captureBuffer;

        for (Count count = 0;; count += blockSize)
        {
            waitUntil ([&] { return count + blockSize <= allowed.load() || ! keepGoing; });

            if (! keepGoing)
                return;

            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample (0, i, leftStamp (count + i));
                buffer.setSample (1, i, rightStamp (count + i));
            }

            // The ring is this thread's own, so it may look at the writer's side of it.
            const int index = ring.writeIndex, laps = ring.wrapCount, capacity = ring.capacity;

            started = count + blockSize;
            processor.processBlock (buffer, midi);

            const bool wrapped = index + blockSize >= capacity;

            if (ring.capacity != capacity || ring.writeIndex != (index + blockSize) % capacity
                || ring.wrapCount != laps + (wrapped ? 1 : 0))
            {
                // The block began with a restart.
                const int n = epochCount.load();

                if (n == (int) epochs.size() || ring.writeIndex != blockSize)
                    lostTrackOfRestarts = true;
                else
                    epochs[(size_t) n] = { count, 0, ring.capacity };

                epochCount.store (std::min (n + 1, (int) epochs.size()));
            }

            finished = count + blockSize;
        }
    }

    /** Yields for a while, then sleeps, so that a long wait leaves the core to others. */
    template <typename Condition>
    static void waitUntil (Condition done)
    {
        for (int i = 0; ! done(); ++i)
        {
            if (i < 100)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }

    /** Left to itself the scheduler often keeps both threads on one core of a busy machine,
        where the writer hardly ever runs during a copy; on a core each they do. */
    void useSeparateCores()
    {
        if (pthread_getaffinity_np (pthread_self(), sizeof (copierCores), &copierCores) != 0)
            return;

        std::vector<size_t> cores;

        for (size_t c = 0; c < (size_t) CPU_SETSIZE && cores.size() < 2; ++c)
            if (CPU_ISSET (c, &copierCores))
                cores.push_back (c);

        if (cores.size() < 2)
            return;

        cpu_set_t writerCore, copierCore;
        CPU_ZERO (&writerCore);
        CPU_ZERO (&copierCore);
        CPU_SET (cores[0], &writerCore);
        CPU_SET (cores[1], &copierCore);
        pthread_setaffinity_np (thread.native_handle(), sizeof (writerCore), &writerCore);
        copierPinned = pthread_setaffinity_np (pthread_self(), sizeof (copierCore), &copierCore) == 0;
    }

    AudioPluginAudioProcessor& processor;
    cpu_set_t copierCores;
    bool copierPinned = false;
    std::array<Epoch, 256> epochs;
    std::atomic<int> epochCount { 1 };
    std::atomic<Count> allowed { 0 };
    std::atomic<bool> keepGoing { true };
    std::thread thread;
};

/** Whether a copy of n slots from `first` is one the ring could have given, knowing the
    ring held the first `from` samples of the timeline when the copy was allowed to start and
    at most the first `to` when it ended: zeros outside the clean range, and inside it exactly
    what one epoch's ring held at one single moment in between. Each sample narrows down the
    moments at which its slot held it; they must leave one. */
testing::AssertionResult copyIsExact (const std::vector<Epoch>& epochs, Count from, Count to, int first, int n,
                                      juce::Range<int> valid, const float* left, const float* right)
{
    if (valid.getStart() < 0 || valid.getEnd() > n)
        return testing::AssertionFailure() << "a clean range outside the copy";

    for (int i = 0; i < n; ++i)
        if (! valid.contains (i) && (left[i] != 0.0f || right[i] != 0.0f))
            return testing::AssertionFailure() << "sample " << i << ", outside the clean range, is not zero";

    if (valid.isEmpty())
        return testing::AssertionSuccess();

    auto failure = testing::AssertionFailure() << "no epoch fits";

    for (size_t k = 0; k < epochs.size(); ++k)
    {
        const auto& epoch = epochs[k];
        const auto capacity = epoch.capacity;
        const Count next = k + 1 < epochs.size() ? epochs[k + 1].firstCount : to;
        auto earliest = std::max (from, epoch.firstCount), latest = std::min (to, next);

        if (earliest > latest)
            continue;   // this ring was gone before the copy, or came after it

        if (valid.getEnd() > capacity)
        {
            failure = testing::AssertionFailure() << "a clean range longer than the ring";
            continue;
        }

        const int startSlot = ((first % capacity) + capacity) % capacity;
        int i = valid.getStart();

        for (; i < valid.getEnd() && earliest <= latest; ++i)
        {
            const auto slot = (startSlot + i) % capacity;
            const Count firstHere = epoch.firstCount + (slot - epoch.firstSlot + capacity) % capacity;
            const auto count = decode (left[i], right[i]);

            if (count == unwritten)
            {
                latest = std::min (latest, firstHere);
            }
            else if (count >= firstHere && (count - firstHere) % capacity == 0)
            {
                // It stays in the slot from its capture until the next lap replaces it.
                earliest = std::max (earliest, count + 1);
                latest = std::min (latest, count + capacity);
            }
            else
            {
                failure = testing::AssertionFailure() << "sample " << i << " (" << left[i] << ", " << right[i]
                                                      << ") is not one this ring ever held at slot " << slot;
                break;
            }
        }

        if (i == valid.getEnd() && earliest <= latest)
            return testing::AssertionSuccess();

        if (i == valid.getEnd() || earliest > latest)
            failure = testing::AssertionFailure() << "the samples up to " << i
                                                  << " are no one moment of the ring; they must have changed during the copy";
    }

    return failure;
}

struct Tally
{
    Count requested = 0, vouchedFor = 0, captured = 0;
};

/** Copies random regions while capture runs and checks every sample each copy vouches for.
    Every round lets the writer capture a sixteenth of the ring while the copy runs. */
void copyAndCheck (AudioPluginAudioProcessor& p, CaptureThread& capture, std::mt19937& random,
                   int rounds, bool alsoRestart, Tally& tally)
{
    std::vector<float> left, right;
    const auto wholeBlocks = [] (Count samples) { return samples / CaptureThread::blockSize * CaptureThread::blockSize; };

    // Fill the ring twice over before copying, so that copies meet one that has lapped.
    Count end = wholeBlocks (2 * p.captureBuffer->capacityShared.load());
    capture.allowUpTo (end);
    capture.waitUntilCaptured (end);

    for (int round = 0; round < rounds; ++round)
    {
        // Restarts to a longer length (from 15 s), a shorter, the same and a longer one again,
        // each with time to fill the ring.
        if (alsoRestart && round % 40 == 20)
            p.requestRecordDuration (std::array<int, 4> { 30, 15, 15, 30 }[(size_t) (round / 40) % 4]);

        const int capacity = p.captureBuffer->capacityShared.load();
        const int n = std::uniform_int_distribution<int> (1, capacity) (random);
        const int first = std::uniform_int_distribution<int> (0, capacity - 1) (random);
        left.assign ((size_t) n, -1.0f);
        right.assign ((size_t) n, -1.0f);

        // The writer is waiting, so the ring holds exactly `from` samples. Let it go on, and
        // mostly let it get into its stride first, so that the copy starts while it writes.
        const auto from = end;
        const auto budget = wholeBlocks (capacity / 16);
        const auto headStart = CaptureThread::blockSize
                             * std::uniform_int_distribution<Count> (0, budget / CaptureThread::blockSize / 2) (random);
        end += budget;
        capture.allowUpTo (end);
        capture.waitUntilStarted (from + headStart);
        const auto result = p.copyFromCapture (first, n, left.data(), right.data());
        const auto to = capture.started.load();
        capture.waitUntilCaptured (end);

        // The longer clean stretch is the one checked: the rest is set to silence here.
        const auto valid = result.kept;
        std::fill (left.begin(), left.begin() + valid.getStart(), 0.0f);
        std::fill (right.begin(), right.begin() + valid.getStart(), 0.0f);
        std::fill (left.begin() + valid.getEnd(), left.end(), 0.0f);
        std::fill (right.begin() + valid.getEnd(), right.end(), 0.0f);

        ASSERT_TRUE (copyIsExact (capture.epochsSoFar(), from, to, first, n, valid, left.data(), right.data()))
            << "round " << round << ": " << n << " samples from " << first << ", clean " << valid.getStart()
            << " to " << valid.getEnd() << ", timeline " << from << " to " << to;

        tally.requested += n;
        tally.vouchedFor += valid.getLength();

        // Vouched-for samples are silence or decode (copyIsExact saw to that).
        for (auto i = valid.getStart(); i < valid.getEnd(); ++i)
            tally.captured += left[(size_t) i] != 0.0f ? 1 : 0;
    }

    ASSERT_FALSE (capture.lostTrackOfRestarts.load()) << "a block the ring took neither as the next nor after a restart";
}

// The writer overwrites at most a sixteenth of the ring during a copy, and a copy keeps the
// longer clean side of what it loses, so well over a quarter of what is asked for is vouched
// for (restarts cost a copy in forty) however the threads are scheduled. ThreadSanitizer runs
// everything about a hundred times slower, so there the same rounds are fewer.
#ifdef __SANITIZE_THREAD__
constexpr int roundsPerTest = 100;
#else
constexpr int roundsPerTest = 1000;
#endif

} // namespace

TEST (Concurrency, CopiesDuringCaptureAreExactOrExcludeWhatWasOverwritten)
{
    clearHome();
    writePreferences ({ { "Recording Path", recordingFolder() }, { "Record Duration", "15" } });
    ProcessorUnderTest p;
    p->prepareToPlay (4000.0, 64);   // a 60000-sample ring

    std::mt19937 random (3);
    Tally tally;
    {
        CaptureThread capture (*p);
        copyAndCheck (*p, capture, random, roundsPerTest, false, tally);
    }

    EXPECT_GE (tally.vouchedFor, tally.requested / 4);
    EXPECT_EQ (tally.captured, tally.vouchedFor);
}

TEST (Concurrency, CopiesSurviveRestartsOfTheRing)
{
    clearHome();
    writePreferences ({ { "Recording Path", recordingFolder() }, { "Record Duration", "15" } });
    ProcessorUnderTest p;
    p->prepareToPlay (4000.0, 64);

    std::mt19937 random (4);
    Tally tally;
    {
        CaptureThread capture (*p);
        copyAndCheck (*p, capture, random, roundsPerTest, true, tally);
    }

    // After a restart the ring takes 17 rounds to fill, so in 23 of every 40 copies all that
    // is vouched for was captured.
    EXPECT_GE (tally.vouchedFor, tally.requested / 4);
    EXPECT_GE (tally.captured, tally.requested / 8);
}

TEST (Concurrency, ExportsDuringCaptureLeaveOutWhatTheWriteHeadOverwrote)
{
    // A 15 s ring at 48 kHz (720000 slots). Each round selects half of it around the write
    // head, lets the writer capture a sixteenth of the ring while the export runs, and reads
    // the file back: the newest samples up to the head, then the oldest ones from the first
    // the head had not reached by the end of the copy. Nothing newer, nothing silent. In every
    // other round the writer starts only when the export reads, and the export waits for it, so
    // the head overwrites a part of the region however a busy machine schedules the threads.
    clearHome();
    const auto folder = juce::File (recordingFolder());
    writePreferences ({ { "Recording Path", folder.getFullPathName() }, { "Record Duration", "15" } });
    ProcessorUnderTest p;
    p->prepareToPlay (48000.0, CaptureThread::blockSize);
    const int capacity = p->captureBuffer->capacity;
    const int n = capacity / 2;

#ifdef __SANITIZE_THREAD__
    constexpr int rounds = 3;
#else
    constexpr int rounds = 12;
#endif

    int roundsWithOverwrites = 0;
    CaptureThread capture (*p);
    const auto wholeBlocks = [] (Count samples) { return samples / CaptureThread::blockSize * CaptureThread::blockSize; };
    Count end = wholeBlocks (2 * (Count) capacity);
    capture.allowUpTo (end);
    capture.waitUntilCaptured (end);
    const int firstSlot = capture.epochsSoFar().front().firstSlot;

    for (int round = 0; round < rounds; ++round)
    {
        const auto from = end;
        const int head = (int) ((firstSlot + from) % capacity);
        const int first = (head - n / 2 + capacity) % capacity;
        p->selectionStart = (float) ((double) first / capacity);
        p->selectionLength = 0.5f;

        end += wholeBlocks (capacity / 16);
        const bool overtaken = round % 2 == 1;

        if (overtaken)
        {
            // The writer stands at the region's middle for the snapshot and goes on only once
            // the export reads.
            p->getRingReader()->setBeforeEachReadForTesting ([&capture, end]
            {
                capture.allowUpTo (end);
                capture.waitUntilCaptured (end);
            });
        }
        else
        {
            capture.allowUpTo (end);
            capture.waitUntilStarted (from + CaptureThread::blockSize);
        }

        p->saveCropRegionToFile (false, true);
        const auto to = capture.started.load();
        p->waitForExport();
        capture.waitUntilCaptured (end);
        p->getRingReader()->setBeforeEachReadForTesting (nullptr);

        ASSERT_TRUE (p->fileReadyForDrag) << "round " << round;
        p->fileReadyForDrag = p->dragPending = false;
        const auto file = juce::File (p->lastWrittenFile);
        const auto wav = WavFile::read (file);
        ASSERT_TRUE (wav.isFloat() && wav.channels == 2) << "round " << round;
        const auto frames = (int) wav.frames;

        // The newest sample tells the moment of the copy's reference point; the missing frames
        // tell how far the head went on before the copy ended.
        Count newest = -1;

        for (int i = 0; i < frames; ++i)
            newest = std::max (newest, decode (wav.samples[0][(size_t) i], wav.samples[1][(size_t) i]));

        const Count snapshot = newest + 1;
        const int overwritten = n - frames;
        ASSERT_GE (snapshot, from) << "round " << round;
        ASSERT_LE (snapshot, to) << "round " << round;
        ASSERT_GE (overwritten, 0) << "round " << round;
        ASSERT_LE (snapshot + overwritten, end) << "round " << round << ": more left out than the writer could reach";

        const int headThen = (int) ((firstSlot + snapshot) % capacity);
        int i = 0;

        for (int k = 0; k < n; ++k)
        {
            const int slot = (first + k) % capacity;

            if ((slot - headThen + capacity) % capacity < overwritten)
                continue;   // reached by the head: left out

            const Count expected = snapshot - 1 - ((headThen - 1 - slot + 2 * (Count) capacity) % capacity);
            ASSERT_EQ (decode (wav.samples[0][(size_t) i], wav.samples[1][(size_t) i]), expected)
                << "round " << round << ", frame " << i << " (slot " << slot << ")";
            ++i;
        }

        ASSERT_EQ (i, frames);
        roundsWithOverwrites += overwritten > 0 ? 1 : 0;

        if (overtaken)
        {
            EXPECT_GT (overwritten, 0) << "round " << round << ": the head passed into the region during its copy";
        }

        file.deleteFile();
    }

    EXPECT_GE (roundsWithOverwrites, rounds / 2);
}

TEST (Concurrency, ATakeIsReadWithBothEndsFromTheSameMoment)
{
    // The writer moves through takes whose ends are tied to each other: take k starts at 10k and
    // stops at 10k + 5. A reader that mixes the ends of two moments sees some other pair.
    varrow::TakeSpan span;
    std::atomic<bool> done { false };

    std::thread writer ([&]
    {
        for (std::int64_t k = 0; k < 200000; ++k)
        {
            span.begin (10 * k);
            span.finish (10 * k + 5);

            if (k % 1000 == 999)
                span.clear();
        }

        done = true;
    });

    int reads = 0;

    while (! done.load())
    {
        const auto ends = span.read();
        ++reads;

        if (! ends.exists())
            ASSERT_EQ (ends.end, varrow::TakeSpan::none);
        else if (! ends.isRunning())
            ASSERT_EQ (ends.end, ends.start + 5);
        else
            ASSERT_EQ (ends.start % 10, 0);
    }

    writer.join();
    EXPECT_GT (reads, 0);
}

TEST (Concurrency, ATakesThreadReadsTheRingSafelyWhileItIsRestartedReplacedAndFreed)
{
    // The audio thread captures without pause while takes and exports run on threads of their
    // own; meanwhile the message thread changes the duration (the audio thread restarts the ring
    // and its old storage is freed on the message thread) and, with the audio stopped as hosts
    // do, the message thread or another one prepares at another rate (a new ring object). Every
    // copy goes through the ring reader, whose lock those frees take and whose holds keep a
    // replaced ring for the take and the export that read it, so nothing ever reads memory that
    // is gone (ThreadSanitizer and AddressSanitizer builds watch).
    clearHome();
    const auto folder = juce::File (recordingFolder());
    writePreferences ({ { "Recording Path", folder.getFullPathName() }, { "Record Duration", "15" } });
    ProcessorUnderTest p;
    p->prepareToPlay (8000.0, 256);

    std::atomic<bool> quit { false }, pause { false }, paused { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        Count count = 0;

        while (! quit.load())
        {
            if (pause.load())
            {
                paused = true;

                while (pause.load() && ! quit.load())
                    std::this_thread::sleep_for (std::chrono::microseconds (200));

                paused = false;
                continue;
            }

            for (int i = 0; i < 256; ++i, ++count)
            {
                buffer.setSample (0, i, leftStamp (count));
                buffer.setSample (1, i, rightStamp (count));
            }

            p->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    const auto keepTakeRunning = [&]
    {
        if (! p->isKeepRecording())
            p->toggleKeepRecording();
    };

    double rateNow = 8000.0;
    int duration = 15;

#ifdef __SANITIZE_THREAD__
    constexpr int rounds = 12;
#else
    constexpr int rounds = 24;
#endif

    juce::StringArray snippets;
    const auto collectSnippet = [&]
    {
        if (p->lastWrittenFile.isNotEmpty())
            snippets.add (std::exchange (p->lastWrittenFile, {}));
    };

    for (int round = 0; round < rounds; ++round)
    {
        keepTakeRunning();

        // An export of the ring's first half, a drag's: its file is told apart from the takes'.
        if (! p->isExporting())
        {
            p->selectionStart = 0.0f;
            p->selectionLength = 0.5f;
            p->saveCropRegionToFile (false, true);
        }

        dispatchMessagesFor (150);   // the take thread copies; freed storage goes on the timer
        collectSnippet();

        if (round % 3 == 2)
        {
            pause = true;

            while (! paused.load())
                std::this_thread::yield();

            // Another rate, or the same rate with a duration asked for meanwhile.
            if (round % 2 == 0)
                rateNow = rateNow == 8000.0 ? 16000.0 : 8000.0;
            else
                p->requestRecordDuration (duration = duration == 15 ? 30 : 15);

            if (round % 4 == 2)
                std::thread ([&] { p->prepareToPlay (rateNow, 256); }).join();   // a host's own thread
            else
                p->prepareToPlay (rateNow, 256);

            // The take's thread looks at the new ring before the audio goes on.
            p->getTakeRecorder().waitForPassForTesting();
            pause = false;
        }
        else
        {
            p->requestRecordDuration (duration = duration == 15 ? 30 : 15);
        }
    }

    keepTakeRunning();
    dispatchMessagesFor (600);   // past the storage releaser's next turn
    p->toggleKeepRecording();
    p->waitForExport();
    collectSnippet();
    quit = true;
    audio.join();
    p.processor.reset();

    // A take still being written when the instance went is finished by its own thread.
    const auto unfinished = [&folder] { return ! folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty(); };

    for (const auto start = juce::Time::getMillisecondCounter(); unfinished() && juce::Time::getMillisecondCounter() - start < 30000;)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_FALSE (unfinished());

    // Every take was finished as a file a reader opens; frames that could be read are the
    // input in order, and what the ring lost before the writer came is silence of its length.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "VA_*.wav");
    EXPECT_GT (snippets.size(), 0);

    for (const auto& snippet : snippets)
    {
        EXPECT_TRUE (WavFile::read (juce::File (snippet)).opened) << snippet;
        files.removeFirstMatchingValue (juce::File (snippet));
    }

    EXPECT_GE (files.size(), rounds / 2);

    for (const auto& file : files)
    {
        const auto wav = WavFile::read (file);
        ASSERT_TRUE (wav.opened && wav.isFloat() && wav.channels == 2) << file.getFileName();
        Count previous = unwritten, silent = 0;

        for (size_t i = 0; i < (size_t) wav.frames; ++i)
        {
            const auto count = decode (wav.samples[0][i], wav.samples[1][i]);
            ASSERT_NE (count, undecodable) << file.getFileName() << ", frame " << i;

            if (count == unwritten)
            {
                ++silent;
                continue;
            }

            // The silence stands for exactly the samples the take could not read.
            if (previous != unwritten)
            {
                ASSERT_EQ (count, previous + 1 + silent) << file.getFileName() << ", frame " << i;
            }

            previous = count;
            silent = 0;
        }
    }
}

TEST (Concurrency, RingCopiesFromAnyThreadNeverMeetFreedStorage)
{
    // Readers on two threads copy without pause while the owner writes and replaces the ring over
    // and over (the sanitizers watch every access); each copy is whole, or tells that its ring
    // went.
    auto reader = RingReader::create();
    std::unique_ptr<varrow::CircularBuffer> ring;
    const auto fill = [&]
    {
        reader->replace (ring, std::make_unique<varrow::CircularBuffer> (4096));

        for (int i = 0; i < 4096; ++i)
            ring->write (1.0f + (float) i, 0.0f);
    };

    fill();
    std::atomic<bool> quit { false };
    std::atomic<int> copies { 0 };

    const auto copyAll = [&]
    {
        std::vector<float> left (1024), right (1024);

        while (! quit.load())
        {
            const auto since = reader->snapshot();
            const auto hold = reader->hold (since);
            const auto read = reader->read (since, 100, 1024, left.data(), right.data());

            // A ring seen whole holds 1 ... 4096 and is written no more.
            if (read.copied() && since.clock() >= 4096)
            {
                ASSERT_EQ (left[0], 101.0f);
                ASSERT_EQ (left[1023], 1124.0f);
                ++copies;
            }
        }
    };

    std::thread a (copyAll), b (copyAll);

    for (int round = 0; round < 200 || copies.load() < 10; ++round)
        fill();

    quit = true;
    a.join();
    b.join();
    reader->replace (ring, nullptr);
}

namespace
{

/** Messages that take a while to show, as a message box does, and note what happened to them:
    whether one showed after they had gone, or they went while one was showing. */
class SlowMessages final : public varrow::UserMessages
{
public:
    struct Log
    {
        std::atomic<int> showing { 0 }, shown { 0 }, shownAfterGone { 0 }, goneWhileShowing { 0 };
        std::atomic<bool> gone { false };
    };

    explicit SlowMessages (std::shared_ptr<Log> logToUse) : log (std::move (logToUse)) {}

    ~SlowMessages() override
    {
        if (log->showing.load() > 0)
            ++log->goneWhileShowing;

        log->gone = true;
    }

    void show (juce::MessageBoxIconType, const juce::String&, const juce::String&, std::function<void()>) override
    {
        if (log->gone.load())
            ++log->shownAfterGone;

        ++log->showing;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (20);

        while (std::chrono::steady_clock::now() < end)
            std::this_thread::yield();

        ++log->shown;
        --log->showing;
    }

private:
    const std::shared_ptr<Log> log;
};

} // namespace

TEST (Concurrency, AnInstanceDestroyedOnTheHostsThreadRunsNothingItPostedOnceItHasGone)
{
    // The VST3 and LV2 wrappers make and destroy instances on the host's thread while the
    // framework's message loop runs on another (here the test's main thread). With no folder
    // stored, each instance posts its folder request as it is made; the host destroys it at
    // once, while the request waits or runs, or after it has run. A request that runs ends
    // before its instance goes, and none runs afterwards.
    clearHome();
    constexpr int rounds = 24;
    std::vector<std::shared_ptr<SlowMessages::Log>> logs;
    std::atomic<bool> done { false };

    for (int round = 0; round < rounds; ++round)
        logs.push_back (std::make_shared<SlowMessages::Log>());

    std::thread host ([&]
    {
        for (int round = 0; round < rounds; ++round)
        {
            const auto& log = *logs[(size_t) round];
            auto instance = std::make_unique<AudioPluginAudioProcessor> (std::make_unique<SlowMessages> (logs[(size_t) round]));

            // Every other instance goes while its request is showing, the rest at once.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (5);

            while (round % 2 == 1 && log.showing.load() == 0 && log.shown.load() == 0 && std::chrono::steady_clock::now() < bound)
                std::this_thread::yield();

            instance = nullptr;
        }

        done = true;
    });

    const auto end = juce::Time::getMillisecondCounter() + 120000;

    while (! done.load() && juce::Time::getMillisecondCounter() < end)
        dispatchMessagesFor (1);

    host.join();
    ASSERT_TRUE (done.load());

    // Whatever the instances posted last comes now, before this, and must do nothing.
    std::atomic<bool> reached { false };
    juce::MessageManager::callAsync ([&reached] { reached = true; });
    const auto bound = juce::Time::getMillisecondCounter() + 10000;

    while (! reached.load() && juce::Time::getMillisecondCounter() < bound)
        dispatchMessagesFor (1);

    ASSERT_TRUE (reached.load());

    int shownWhileGoing = 0;

    for (int round = 0; round < rounds; ++round)
    {
        const auto& log = *logs[(size_t) round];
        EXPECT_EQ (log.goneWhileShowing.load(), 0) << "round " << round;
        EXPECT_EQ (log.shownAfterGone.load(), 0) << "round " << round;
        shownWhileGoing += round % 2 == 1 && log.shown.load() > 0 ? 1 : 0;
    }

    EXPECT_GT (shownWhileGoing, 0) << "no instance went while its request was showing";
}
