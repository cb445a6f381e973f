#include "editor/AudioPluginAudioProcessorEditor.h"
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"
#include "support/WavFile.h"

#include "export/SnippetExport.h"
#include "export/PartFile.h"
#include "export/SilenceScan.h"
#include "export/TakeRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel::test;

namespace
{

// Takes run at a low rate, so that the ring's 30 s are few samples and many laps are quick.
constexpr int rate = 8000;
constexpr int ring = rate * 30;

/** Sample number g of the input, exact in a float and never silent: left 0.25 + g / 2^24,
    right its negative. */
float leftSample (juce::int64 g)    { return 0.25f + (float) g / 16777216.0f; }
float rightSample (juce::int64 g)   { return -leftSample (g); }

/** Runs the message loop until `done` holds; false after `timeoutMs`. */
template <typename Condition>
bool waitUntil (Condition&& done, int timeoutMs = 30000)
{
    const auto start = juce::Time::getMillisecondCounter();

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;

        dispatchMessagesFor (5);
    }

    return true;
}

juce::Array<juce::File> finishedTakes (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "VA_*.wav");
    files.sort();
    return files;
}

juce::Array<juce::File> partFiles (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, ".*.part");
}

/** Frame i of the file against input samples `first + i`; 24-bit files within their step. */
testing::AssertionResult holdsInput (const WavFile& wav, juce::int64 first, juce::int64 frames, int channelMode)
{
    if (! wav.opened)
        return testing::AssertionFailure() << "libsndfile cannot open it";

    if (wav.frames != frames || wav.sampleRate != rate || wav.channels != (channelMode == SnippetExport::stereo ? 2 : 1))
        return testing::AssertionFailure() << wav.frames << " frames of " << wav.channels << " channels at " << wav.sampleRate
                                           << ", wanted " << frames;

    const double tolerance = wav.isPcm24() ? 1.0 / 8388608.0 : 0.0;

    for (juce::int64 i = 0; i < frames; ++i)
    {
        const auto g = first + i;
        const float expected[] { channelMode == SnippetExport::monoRight ? rightSample (g) : leftSample (g), rightSample (g) };

        for (int c = 0; c < wav.channels; ++c)
            if (std::abs (wav.samples[(size_t) c][(size_t) i] - expected[c]) > tolerance)
                return testing::AssertionFailure() << "frame " << i << " channel " << c << ": "
                                                   << wav.samples[(size_t) c][(size_t) i] << " instead of " << expected[c];
    }

    return testing::AssertionSuccess();
}

//==============================================================================
/** A prepared processor at 8 kHz fed with numbered samples; takes go to the temporary home. */
class Takes : public PreparedProcessor
{
protected:
    void SetUp() override
    {
        PreparedProcessor::SetUp();
        p->exportClock = &clock;
        p->prepareToPlay (rate, 512);
        folder = juce::File (recordingFolder());
    }

    void TearDown() override
    {
        p->getTakeRecorder().setBeforeEachPassForTesting (nullptr);
        PreparedProcessor::TearDown();
    }

    void feed (juce::int64 samples)
    {
        while (samples > 0)
        {
            const int n = (int) std::min<juce::int64> (samples, 512);
            auto block = makeBlock (2, n, [this] (int c, int i) { return c == 0 ? leftSample (fed + i) : rightSample (fed + i); });
            processBlock (*p, block);
            fed += n;
            samples -= n;
        }
    }

    juce::int64 head() const   { return p->captureBuffer->clock(); }

    /** Everything the ring holds is in the take's file. */
    void waitForWriter()
    {
        ASSERT_TRUE (waitUntil ([this]
        {
            p->getTakeRecorder().waitForPassForTesting();   // rather than wait for the next one
            return p->getTakeProgress().writtenClock >= head();
        }));
    }

    /** Feeds a long stretch in pieces the writer keeps up with. */
    void feedWritten (juce::int64 samples)
    {
        while (samples > 0)
        {
            const auto n = std::min<juce::int64> (samples, ring / 3);
            feed (n);
            waitForWriter();
            samples -= n;
        }
    }

    /** Waits until no take runs or is being finished, and its messages are out. */
    void waitForTakesToEnd()
    {
        ASSERT_TRUE (waitUntil ([this] { return ! p->isKeepRecording() && partFiles (folder).isEmpty(); }));
        dispatchMessagesFor (20);
    }

    /** Starts a take by hand and waits until the writer has begun it. */
    void startTake()
    {
        p->toggleKeepRecording();
        p->getTakeRecorder().waitForPassForTesting();
        EXPECT_TRUE (p->isKeepRecording());
    }

    juce::File stopTake()
    {
        EXPECT_TRUE (p->isKeepRecording());
        p->toggleKeepRecording();
        waitForTakesToEnd();
        const auto files = finishedTakes (folder);
        EXPECT_EQ (files.size(), 1);
        return files.getFirst();
    }

    FakeClock clock;
    juce::File folder;
    juce::int64 fed = 0;
};

TEST_F (Takes, ATakeAcrossManyLapsOfTheRingEqualsTheInputInEveryFormat)
{
    struct Case
    {
        const char* what;
        int channelMode;
        bool save24Bit;
    };

    const Case cases[] {
        { "stereo", SnippetExport::stereo, false },
        { "Mono (Left)", SnippetExport::monoLeft, false },
        { "Mono (Right), 24 bit", SnippetExport::monoRight, true },
        { "stereo, 24 bit", SnippetExport::stereo, true },
    };

    feed (rate / 2);

    for (const auto& c : cases)
    {
        p->channelMode = c.channelMode;
        p->save24Bit = c.save24Bit;

        // Without a selection the take starts at the oldest sample the ring holds; on a ring
        // that has not gone round yet, at its first.
        const auto first = std::max<juce::int64> (0, head() - ring);
        startTake();
        feedWritten (ring * 3 + ring / 3 + 123);
        const auto last = head();

        const auto file = stopTake();
        const auto wav = WavFile::read (file);
        EXPECT_TRUE (c.save24Bit ? wav.isPcm24() : wav.isFloat()) << c.what;
        EXPECT_TRUE (holdsInput (wav, first, last - first, c.channelMode)) << c.what;
        EXPECT_TRUE (p.messages->empty()) << c.what << ": " << p.messages->front().text;
        file.deleteFile();
    }
}

TEST_F (Takes, ATakeStartsAtTheSelectionsStart)
{
    feed (ring + 50000);   // slots below 50000 hold the newest lap

    struct Case
    {
        const char* what;
        float start;
        juce::int64 first;
    };

    const Case cases[] {
        { "in the older lap", 0.5f, ring / 2 },
        { "in the newest lap", 0.1f, ring + ring / 10 },
    };

    for (const auto& c : cases)
    {
        p->selectionStart = c.start;
        p->selectionLength = 0.05f;
        startTake();
        feedWritten (rate);
        const auto last = head();

        const auto file = stopTake();
        EXPECT_TRUE (holdsInput (WavFile::read (file), c.first, last - c.first, SnippetExport::stereo)) << c.what;
        file.deleteFile();
    }
}

TEST_F (Takes, EachTriggerStopsTheTakeAndFinishesItsFile)
{
    struct Case
    {
        const char* what;
        std::function<void()> stop;
    };

    const Case cases[] {
        { "'r' again", [this] { p->toggleKeepRecording(); } },
        { "Freeze", [this]
          {
              p->parameters.getParameter ("Freeze")->setValueNotifyingHost (1.0f);
              feed (512);
          } },
        { "a new duration", [this] { p->requestRecordDuration (15); } },
        { "a new rate", [this]
          {
              p->prepareToPlay (rate * 2, 512);
              p->prepareToPlay (rate, 512);
          } },
    };

    // Each take starts on a ring full of numbered samples, at the oldest of them.
    const auto fillRingAndStart = [this]
    {
        feed (512);        // a restart asked for takes effect here
        p->getTakeRecorder().waitForPassForTesting();   // seen within its first lap, as in real time
        fed = head();      // and a new ring numbers its samples from its own clock
        feed (p->captureBuffer->capacity + rate);
        const auto first = head() - p->captureBuffer->capacity;
        startTake();
        feedWritten (rate);
        return first;
    };

    for (const auto& c : cases)
    {
        const auto first = fillRingAndStart();
        const auto last = head();
        c.stop();

        waitForTakesToEnd();
        const auto files = finishedTakes (folder);
        ASSERT_EQ (files.size(), 1) << c.what;
        EXPECT_TRUE (holdsInput (WavFile::read (files[0]), first, last - first, SnippetExport::stereo)) << c.what;
        EXPECT_FALSE (p->isKeepRecording()) << c.what;
        EXPECT_TRUE (p.messages->empty()) << c.what;
        files[0].deleteFile();

        p->parameters.getParameter ("Freeze")->setValueNotifyingHost (0.0f);
    }

    // Removing the plug-in (or closing the program) finishes the file, on the take's own thread
    // when that takes longer than a moment.
    const auto first = fillRingAndStart();
    const auto last = head();
    p.processor.reset();

    ASSERT_TRUE (waitUntil ([this] { return partFiles (folder).isEmpty(); }));
    const auto files = finishedTakes (folder);
    p = ProcessorUnderTest();
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (holdsInput (WavFile::read (files[0]), first, last - first, SnippetExport::stereo));
    EXPECT_TRUE (partFiles (folder).isEmpty());
}

TEST_F (Takes, NoTakeStartsWhileFrozen)
{
    feed (rate);
    p->parameters.getParameter ("Freeze")->setValueNotifyingHost (1.0f);
    feed (512);
    ASSERT_TRUE (p->frozen.load());

    p->toggleKeepRecording();
    EXPECT_FALSE (p->isKeepRecording());
    p->getTakeRecorder().waitForPassForTesting();
    EXPECT_FALSE (p->isKeepRecording());
    EXPECT_TRUE (finishedTakes (folder).isEmpty());
    EXPECT_TRUE (partFiles (folder).isEmpty());
}

TEST_F (Takes, ARunningTakeIsALockedPartFileThatReadersOpenUpToItsLastHeader)
{
    feed (rate);
    startTake();
    feedWritten (rate);
    const auto writtenBefore = head();

    // Each pass of the writer leaves the header up to date with what it wrote.
    feedWritten (rate / 2);

    const auto parts = partFiles (folder);
    ASSERT_EQ (parts.size(), 1);
    EXPECT_TRUE (parts[0].getFileName().startsWith (".VA_")) << parts[0].getFileName();
    EXPECT_TRUE (finishedTakes (folder).isEmpty());

    const auto wav = WavFile::read (parts[0]);
    ASSERT_TRUE (wav.opened);
    EXPECT_GE (wav.frames, writtenBefore);
    EXPECT_TRUE (holdsInput (wav, 0, wav.frames, SnippetExport::stereo));

    // Locked for as long as it is written: another process's recovery leaves it alone.
    const int fd = ::open (parts[0].getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (fd, 0);
    EXPECT_NE (::flock (fd, LOCK_EX | LOCK_NB), 0);
    ::close (fd);

    const auto recovery = PartFile::recoverAll (folder);
    EXPECT_TRUE (recovery.finished.isEmpty());
    EXPECT_TRUE (recovery.failed.isEmpty());
    EXPECT_TRUE (parts[0].existsAsFile());

    stopTake();
}

TEST_F (Takes, APartFileAKilledWriterLeftIsFinishedNamedAndToldOnTheNextStart)
{
    constexpr int framesBeforeKill = 12345;
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);

    // The writer runs in a process of its own, killed while it holds the part-file.
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        juce::String error;
        auto part = PartFile::create (FolderHandle::open (folder, error), "VA_20260101T120000_000", PartFile::Kind::take,
                                      { (double) rate, 2, 32 }, error);
        std::vector<float> l (framesBeforeKill), r (framesBeforeKill);

        for (int i = 0; i < framesBeforeKill; ++i)
        {
            l[(size_t) i] = leftSample (i);
            r[(size_t) i] = rightSample (i);
        }

        const float* channels[] { l.data(), r.data() };
        const char ok = part != nullptr && part->writer().write (channels, framesBeforeKill) ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write (ready[1], &ok, 1);

        for (;;)
            ::pause();
    }

    char ok = 0;
    ASSERT_EQ (::read (ready[0], &ok, 1), 1);
    ::close (ready[0]);
    ::close (ready[1]);

    // While its writer lives, no start touches it.
    const auto whileAlive = PartFile::recoverAll (folder);
    EXPECT_TRUE (whileAlive.finished.isEmpty());
    EXPECT_EQ (partFiles (folder).size(), 1);

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    ASSERT_EQ (ok, 'y');

    p = ProcessorUnderTest();
    ASSERT_TRUE (waitUntil ([this] { return ! p.messages->empty(); }, 5000));

    const auto files = finishedTakes (folder);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "VA_20260101T120000_000.wav");
    EXPECT_TRUE (partFiles (folder).isEmpty());
    EXPECT_TRUE (holdsInput (WavFile::read (files[0]), 0, framesBeforeKill, SnippetExport::stereo));

    ASSERT_EQ (p.messages->size(), 1u);
    EXPECT_TRUE (isMessage (p.messages->front(), juce::MessageBoxIconType::InfoIcon, "Keep Recording - Success",
                            "Quorvel stopped while it was recording, and has finished what was saved of the take: "
                            "VA_20260101T120000_000.wav, in " + folder.getFullPathName() + "."));
}

TEST_F (Takes, ADiskThatFallsBehindByMoreThanTheRingGivesSilenceOfTheExactLengthAndAMessage)
{
    std::atomic<bool> stalled { false }, inStall { false };
    p->getTakeRecorder().setBeforeEachPassForTesting ([&stalled, &inStall]
    {
        while (stalled.load())
        {
            inStall = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        inStall = false;
    });

    feed (rate);
    startTake();
    feedWritten (rate);
    const auto writtenBeforeStall = head();

    stalled = true;
    ASSERT_TRUE (waitUntil ([&inStall] { return inStall.load(); }));   // the writer is in its stall now
    feed (ring + 5 * rate);      // the ring goes round once and five seconds more
    const auto oldestAfterStall = head() - ring;
    stalled = false;
    waitForWriter();
    feedWritten (rate);
    const auto last = head();

    const auto file = stopTake();
    const auto wav = WavFile::read (file);
    ASSERT_EQ (wav.frames, last);

    const auto lost = oldestAfterStall - writtenBeforeStall;
    ASSERT_GT (lost, 0);

    // What was written, the stretch the ring lost as silence, and what followed.
    for (juce::int64 i = 0; i < last; ++i)
    {
        const bool silent = i >= writtenBeforeStall && i < oldestAfterStall;
        ASSERT_EQ (wav.samples[0][(size_t) i], silent ? 0.0f : leftSample (i)) << i;
        ASSERT_EQ (wav.samples[1][(size_t) i], silent ? 0.0f : rightSample (i)) << i;
    }

    ASSERT_EQ (p.messages->size(), 1u);
    EXPECT_EQ (p.messages->front().title, "Keep Recording - Error");
    EXPECT_EQ (p.messages->front().text,
               "The disk fell behind while Quorvel was recording the take " + file.getFileName() + ": "
                   + TakeMessages::duration (lost, rate) + " of it could not be saved and is silence in the file (or left out "
                   "before its first sound): " + TakeMessages::place (writtenBeforeStall, rate) + " into the take ("
                   + TakeMessages::duration (lost, rate) + ").");
}

TEST_F (Takes, NothingOnTheMessageThreadWaitsForAStalledWriter)
{
    // The writer stalls (a slow USB stick, a hung network share) until the test lets it go. A
    // prepare at a new rate, a new duration and the instance going each return meanwhile (were
    // one to wait, the watchdog would let the writer go and the test fail); afterwards the take
    // is whole.
    std::mutex lock;
    std::condition_variable changed;
    bool stalled = false, inStall = false, watchdogFired = false;

    p->getTakeRecorder().setBeforeEachPassForTesting ([&]
    {
        std::unique_lock<std::mutex> guard (lock);
        inStall = stalled;
        changed.notify_all();
        changed.wait (guard, [&] { return ! stalled; });
        inStall = false;
    });

    const auto release = [&]
    {
        const std::lock_guard<std::mutex> guard (lock);
        stalled = false;
        changed.notify_all();
    };

    struct Case
    {
        const char* what;
        std::function<void()> act;
    };

    const Case cases[] {
        { "a prepare at a new rate", [this] { p->prepareToPlay (rate * 2, 512); } },
        { "a new duration", [this] { p->requestRecordDuration (15); } },
        { "the instance going", [this] { p.processor.reset(); } },
    };

    for (const auto& c : cases)
    {
        // A fresh ring, numbered by its clock: the take begins at its first sample.
        ASSERT_EQ (fed, head()) << c.what;
        const auto first = head();
        feed (rate);
        startTake();
        feedWritten (rate);

        {
            std::unique_lock<std::mutex> guard (lock);
            stalled = true;
            changed.wait (guard, [&] { return inStall; });   // the writer is in its stall now
        }

        feed (rate);
        const auto last = head();

        std::thread watchdog ([&]
        {
            std::unique_lock<std::mutex> guard (lock);

            if (! changed.wait_for (guard, std::chrono::seconds (20), [&] { return ! stalled; }))
            {
                watchdogFired = true;
                stalled = false;
                changed.notify_all();
            }
        });

        c.act();
        release();
        watchdog.join();
        EXPECT_FALSE (watchdogFired) << c.what << " waited for the writer";

        ASSERT_TRUE (waitUntil ([this] { return partFiles (folder).isEmpty() && ! finishedTakes (folder).isEmpty(); })) << c.what;
        const auto files = finishedTakes (folder);
        ASSERT_EQ (files.size(), 1) << c.what;
        EXPECT_TRUE (holdsInput (WavFile::read (files[0]), first, last - first, SnippetExport::stereo)) << c.what;
        files[0].deleteFile();

        if (p.processor == nullptr)
        {
            p = ProcessorUnderTest();
            break;
        }

        // What the case asked for has taken effect once the take let go of the ring.
        feed (512);
        EXPECT_EQ (p->captureBuffer->capacity, &c == &cases[1] ? 15 * rate : 30 * rate * 2) << c.what;
        p->requestRecordDuration (30);
        p->prepareToPlay (rate, 512);
        fed = 0;
    }
}

TEST_F (Takes, AutomaticTakesSayOnceThatTheirFolderIsMissingAndStartWhenItIsBack)
{
    // A drive not mounted when the session starts: the stored folder is not there.
    const auto drive = folder.getChildFile ("drive");
    writePreferences ({ { "Recording Path", drive.getFullPathName() } });
    p->soundActivatedTakes = true;
    p->takePreRollSeconds = 1;
    p->trimSilence = false;

    const auto loud = [this] (juce::int64 samples, bool sound)
    {
        for (juce::int64 done = 0; done < samples; done += 512)
        {
            auto block = makeBlock (2, 512, [this, sound] (int c, int i)
            {
                return ! sound ? 0.0f : c == 0 ? leftSample (fed + i) : rightSample (fed + i);
            });
            processBlock (*p, block);
            fed += 512;
        }

        p->getTakeFlow().readSettingsNow();
        p->getTakeRecorder().waitForPassForTesting();
    };

    for (int i = 0; i < 3; ++i)
    {
        loud (rate, false);
        loud (rate, true);
    }

    // Said once; the view shows its reminder; no take.
    EXPECT_FALSE (p->isKeepRecording());
    EXPECT_FALSE (p->recordingPathSet);
    ASSERT_EQ (p.messages->size(), 1u);
    EXPECT_TRUE (isMessage (p.messages->front(), juce::MessageBoxIconType::InfoIcon, "Keep Recording - Error",
                            "Quorvel cannot start automatic takes: the recording folder " + drive.getFullPathName()
                                + " is not there. They start as soon as it is back."));

    // Mounted: the next sound starts a take there.
    drive.createDirectory();
    ASSERT_TRUE (waitUntil ([this] { p->getTakeFlow().readSettingsNow(); return p->recordingPathSet; }, 10000));
    loud (rate, false);
    loud (rate, true);
    EXPECT_TRUE (p->isKeepRecording());
    EXPECT_EQ (p.messages->size(), 1u);
}

TEST_F (Takes, APlaybackRegionExportedAsTheTransportStartsIsEmptyNotRecordedOver)
{
    // A host that starts its transport with a block of no samples: the take begins at the write
    // head, and a drag of it at that moment finds no sample in it yet.
    feed (rate);
    playHead.playing = true;
    auto none = makeBlock (2, 0, [] (int, int) { return 0.0f; });
    processBlock (*p, none);
    ASSERT_TRUE (p->getDragAllowed());

    p->saveCropRegionToFile (true, true);
    p->waitForExport();
    EXPECT_TRUE (p.messages->empty()) << p.messages->front().text;
    ASSERT_TRUE (p->fileReadyForDrag);
    EXPECT_EQ (WavFile::read (juce::File (p->lastWrittenFile)).frames, 0);
}

TEST_F (Takes, ATakeBeyondFourGibibytesBecomesRF64)
{
    constexpr std::uint64_t fourGiB = 1ull << 32;
    constexpr std::uint64_t bias = fourGiB - 100000;
    p->getTakeRecorder().dataSizeBiasForTesting = bias;

    feed (rate);
    startTake();
    feedWritten (rate);
    const auto last = head();
    const auto file = stopTake();

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 104u);
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    const auto u64 = [b] (int at)
    {
        std::uint64_t v = 0;

        for (int i = 7; i >= 0; --i)
            v = (v << 8) | b[at + i];

        return v;
    };

    EXPECT_EQ (std::memcmp (b, "RF64", 4), 0);
    EXPECT_EQ (std::memcmp (b + 12, "ds64", 4), 0);
    EXPECT_EQ (u64 (28), bias + (std::uint64_t) last * 8u);   // the data size, the bias included
    EXPECT_EQ (bytes.getSize(), 104u + (size_t) last * 8u);
}

TEST_F (Takes, WhileAnEditorIsOpenItsTickReadsTheSettingsAndAfterItTheRecordersOwnTimerAgain)
{
    const auto seen = [this] { return p->getTakeRecorder().getSettings().soundActivated; };

    {
        AudioPluginAudioProcessorEditor editor (*p);
        p->soundActivatedTakes = true;
        ASSERT_FALSE (seen());
        editor.timerCallback();   // no timer has run: the tick alone reads them
        EXPECT_TRUE (seen());

        // The flow's own timer only watches, once a second, while the editor's tick reads them.
        EXPECT_EQ (p->getTakeFlow().readIntervalMs(), 1000);
        p->soundActivatedTakes = false;
        EXPECT_TRUE (waitUntil ([&seen] { return ! seen(); }, 5000));
    }

    // The flow's timer reads them every 100 ms again.
    EXPECT_EQ (p->getTakeFlow().readIntervalMs(), 100);
    p->soundActivatedTakes = true;
    EXPECT_TRUE (waitUntil (seen, 5000));
}

TEST_F (Takes, SoundActivatedTakesFollowThePreferencesThroughTheProcessor)
{
    p->soundActivatedTakes = true;
    p->takePreRollSeconds = 1;
    p->takeHoldSeconds = 2;
    p->getTakeFlow().readSettingsNow();   // as the flow's timer does, on the message thread
    p->getTakeRecorder().waitForPassForTesting();

    const auto feedSignal = [this] (juce::int64 samples, bool loud)
    {
        while (samples > 0)
        {
            const int n = (int) std::min<juce::int64> (samples, 512);
            auto block = makeBlock (2, n, [this, loud] (int c, int i)
            {
                return ! loud ? 0.0f : c == 0 ? leftSample (fed + i) : rightSample (fed + i);
            });
            processBlock (*p, block);
            fed += n;
            samples -= n;
        }

        p->getTakeRecorder().waitForPassForTesting();
    };

    feedSignal (3 * rate, false);
    EXPECT_FALSE (p->isKeepRecording());
    const auto soundAt = fed;
    feedSignal (rate, true);
    EXPECT_TRUE (p->isKeepRecording());

    for (int second = 0; second < 4; ++second)
        feedSignal (rate, false);

    waitForTakesToEnd();
    const auto files = finishedTakes (folder);
    ASSERT_EQ (files.size(), 1);

    // The pre-roll, the sound, and one frame of the silence after it.
    const auto wav = WavFile::read (files[0]);
    ASSERT_EQ (wav.frames, 2 * rate + 1);

    for (juce::int64 f = 0; f < wav.frames; ++f)
    {
        const auto g = soundAt - rate + f;
        const bool loud = g >= soundAt && g < soundAt + rate;
        ASSERT_EQ (wav.samples[0][(size_t) f], loud ? leftSample (g) : 0.0f) << f;
    }
}

//==============================================================================
/** The recorder on a ring of its own, driven pass by pass on this thread. */
class TakeRecorderOnRing : public ::testing::Test
{
protected:
    TakeRecorderOnRing()
    {
        clearHome();
        folder = juce::File (recordingFolder());

        TakeRecorder::Source source;
        source.ring = reader;
        source.isFrozen = [] { return false; };
        source.transport = [this] { return span.read(); };
        source.now = [] { return juce::Time (2026, 0, 1, 12, 0, 0, 0); };

        recorder = TakeRecorder::create (std::move (source), [this] (const TakeRecorder::Outcome& o) { outcomes.push_back (o); },
                                         "Quorvel");
        settings.folder = folder;
        settings.sampleRate = rate;
        recorder->service();   // sees the ring begin
    }

    /** Feeds n samples of `value(g)` (0 for silence), a quarter second per pass. */
    template <typename Value>
    void feed (juce::int64 n, Value&& value)
    {
        while (n > 0)
        {
            const auto block = std::min<juce::int64> (n, rate / 4);
            write (block, value);
            service();
            n -= block;
        }
    }

    /** Writes n samples of `value(g)` into the ring without a pass: the writer falls behind. */
    template <typename Value>
    void write (juce::int64 n, Value&& value)
    {
        for (juce::int64 i = 0; i < n; ++i, ++fed)
        {
            const float v = value (fed);
            buffer.write (v, -v);
        }
    }

    /** One pass of the writer; as an unprivileged user while `asUser` (see passesAsAUser()). */
    void service()
    {
        if (asUser)
            ::setfsuid (unprivileged);

        recorder->service();

        if (asUser)
            ::setfsuid (0);
    }

    static constexpr uid_t unprivileged = 65534;   // nobody
    bool asUser = false;

    ~TakeRecorderOnRing() override
    {
        recorder.reset();
        reader->replace (owned, nullptr);
    }

    static std::unique_ptr<varrow::CircularBuffer> attached (RingReader& r)
    {
        std::unique_ptr<varrow::CircularBuffer> b;
        r.replace (b, std::make_unique<varrow::CircularBuffer> (ring));
        return b;
    }

    const std::shared_ptr<RingReader> reader = RingReader::create();
    std::unique_ptr<varrow::CircularBuffer> owned = attached (*reader);
    varrow::CircularBuffer& buffer = *owned;
    varrow::TakeSpan span;
    juce::File folder;
    TakeRecorder::Settings settings;
    std::shared_ptr<TakeRecorder> recorder;
    std::vector<TakeRecorder::Outcome> outcomes;
    juce::int64 fed = 0;
};

TEST_F (TakeRecorderOnRing, SoundActivatedTakesHoldEachPhraseWithItsPreRoll)
{
    settings.soundActivated = true;
    settings.preRollSeconds = 2;
    settings.holdSeconds = 5;
    recorder->setSettings (settings);

    struct Phrase
    {
        juce::int64 start, length;
    };

    // Three phrases, the silences between them longer than the hold time; the first sound
    // before the trigger was armed starts nothing.
    const Phrase phrases[] { { 3 * rate, 2 * rate }, { 12 * rate, rate }, { 19 * rate + 77, 3 * rate } };
    const auto loud = [&phrases] (juce::int64 g)
    {
        for (const auto& phrase : phrases)
            if (g >= phrase.start && g < phrase.start + phrase.length)
                return leftSample (g);

        return 0.0f;
    };

    feed (30 * rate, loud);

    ASSERT_EQ (outcomes.size(), 3u);
    const auto files = finishedTakes (folder);
    ASSERT_EQ (files.size(), 3);

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& phrase = phrases[i];
        const auto wav = WavFile::read (outcomes[i].file);
        EXPECT_FALSE (outcomes[i].message.exists()) << i;

        // The pre-roll, the phrase, and one frame of the silence after it (trimmed there).
        const auto first = phrase.start - 2 * rate;
        ASSERT_EQ (wav.frames, phrase.length + 2 * rate + 1) << i;

        for (juce::int64 f = 0; f < wav.frames; ++f)
            ASSERT_EQ (wav.samples[0][(size_t) f], loud (first + f)) << "take " << i << " frame " << f;
    }
}

TEST_F (TakeRecorderOnRing, RecordWithTransportWritesOneFileFromThePreRollToTheStop)
{
    settings.recordWithTransport = true;
    settings.preRollSeconds = 2;
    recorder->setSettings (settings);

    const auto numbered = [] (juce::int64 g) { return leftSample (g); };
    feed (5 * rate, numbered);

    const auto start = buffer.clock();
    span.begin (start);
    feed (40 * rate, numbered);   // longer than the ring
    const auto end = buffer.clock();
    span.finish (end);
    feed (2 * rate, numbered);

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_FALSE (outcomes[0].message.exists());
    EXPECT_TRUE (holdsInput (WavFile::read (outcomes[0].file), start - 2 * rate, end - start + 2 * rate, SnippetExport::stereo));
    EXPECT_EQ (finishedTakes (folder).size(), 1);
}

} // namespace

namespace
{

TEST_F (TakeRecorderOnRing, ATransportRunBetweenTwoPassesStillGetsItsTakeButNotOneFromBeforeTheOption)
{
    const auto numbered = [] (juce::int64 g) { return leftSample (g); };

    // Played and stopped before "Record With Transport" was on: no take.
    feed (3 * rate, numbered);
    span.begin (buffer.clock());
    feed (rate, numbered);
    span.finish (buffer.clock());
    feed (rate, numbered);

    settings.recordWithTransport = true;
    settings.preRollSeconds = 1;
    recorder->setSettings (settings);
    feed (rate, numbered);
    EXPECT_TRUE (outcomes.empty());

    // Played for a tenth of a second, wholly between two passes: its take, with the pre-roll.
    const auto start = buffer.clock();
    span.begin (start);

    for (int i = 0; i < rate / 10; ++i, ++fed)
        buffer.write (leftSample (fed), -leftSample (fed));

    const auto end = buffer.clock();
    span.finish (end);
    feed (rate, numbered);

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_TRUE (holdsInput (WavFile::read (outcomes[0].file), start - rate, end - start + rate, SnippetExport::stereo));
}

TEST_F (TakeRecorderOnRing, TrimmingCutsSilenceAtTheStartAndEndOnly)
{
    // Silence, sound, silence, sound, silence: a second each, the last two.
    const auto signal = [] (juce::int64 g)
    {
        const auto second = g / rate;
        return second == 1 || second == 3 ? leftSample (g) : 0.0f;
    };

    struct Case
    {
        const char* what;
        bool trim;
        juce::int64 first, frames;
    };

    const Case cases[] {
        { "trimmed: one silent frame kept on either side", true, rate - 1, 3 * rate + 2 },
        { "untrimmed", false, 0, 6 * rate },
    };

    for (const auto& c : cases)
    {
        for (const auto& f : finishedTakes (folder))
            f.deleteFile();

        outcomes.clear();
        settings.trimSilence = c.trim;
        const auto begin = buffer.clock();
        recorder->start (begin, settings);
        feed (6 * rate, [&signal, begin] (juce::int64 g) { return signal (g - begin); });
        recorder->stop (begin + 6 * rate);
        recorder->service();

        ASSERT_EQ (outcomes.size(), 1u) << c.what;
        const auto wav = WavFile::read (outcomes[0].file);
        ASSERT_EQ (wav.frames, c.frames) << c.what;

        for (juce::int64 f = 0; f < wav.frames; ++f)
            ASSERT_EQ (wav.samples[0][(size_t) f], signal (c.first + f)) << c.what << ": frame " << f;
    }
}

} // namespace

namespace
{

TEST_F (TakeRecorderOnRing, ARingRestartedUnderATakeEndsItWithWhatItHeld)
{
    // A restart the audio thread makes (a new duration) shows as a new generation.
    const auto numbered = [] (juce::int64 g) { return leftSample (g); };
    feed (rate, numbered);
    recorder->start (0, settings);
    feed (2 * rate, numbered);
    const auto last = buffer.clock();

    varrow::CircularBuffer::Channels fresh (ring / 2);
    buffer.restart (ring / 2, fresh);
    recorder->service();

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_FALSE (recorder->isRunning());
    EXPECT_TRUE (holdsInput (WavFile::read (outcomes[0].file), 0, last, SnippetExport::stereo));

    // The new ring starts nothing by itself.
    feed (rate, numbered);
    EXPECT_EQ (outcomes.size(), 1u);
    EXPECT_FALSE (recorder->isRunning());
}

} // namespace

namespace
{

TEST_F (TakeRecorderOnRing, OneSilenceRuleForTrimmingCalibrationAndSoundActivatedTakes)
{
    // Each input: 100 samples of digital silence, 100 of the input (alternating in sign), 100 of
    // digital silence. Trimming keeps its rule (at -150 dB every position is loud, so nothing is
    // trimmed); calibration finds the input's level; a sound-activated take starts at the input
    // when it reaches the threshold, and never at digital silence, whatever the threshold.
    struct Input
    {
        const char* what;
        float magnitude;
    };

    const Input inputs[] { { "digital silence", 0.0f }, { "noise at -100 dB", 1.0e-5f }, { "a phrase", 0.5f } };
    const double thresholds[] { -150.0, -125.0, -60.0, 0.0 };

    settings.soundActivated = true;
    settings.preRollSeconds = 1;
    settings.holdSeconds = 2;
    settings.trimSilence = false;

    for (const auto& input : inputs)
    {
        std::vector<float> samples (300, 0.0f);

        for (size_t i = 100; i < 200; ++i)
            samples[i] = (i % 2 == 0 ? 1.0f : -1.0f) * input.magnitude;

        const float* channels[] { samples.data(), samples.data() };
        const double level = SilenceScan::level (input.magnitude);

        // Calibration over a ring holding the input.
        {
            auto calibrationReader = RingReader::create();
            std::unique_ptr<varrow::CircularBuffer> calibrationRing;
            calibrationReader->replace (calibrationRing, std::make_unique<varrow::CircularBuffer> (300));
            calibrationRing->writeBlock (samples.data(), nullptr, 300);
            EXPECT_EQ (SnippetExport::loudestLevel (*calibrationReader, calibrationReader->snapshot(), { 0, 300 }), level) << input.what;
            calibrationReader->replace (calibrationRing, nullptr);
        }

        for (const auto threshold : thresholds)
        {
            const auto what = juce::String (input.what) + " at " + juce::String (threshold) + " dB";

            // Trimming, as it always was.
            const bool trimmedAround = threshold > SilenceScan::floorDb && input.magnitude > 0.0f && level >= threshold;
            EXPECT_EQ (SilenceScan::keptRange (channels, 2, 300, threshold, false),
                       trimmedAround ? juce::Range<int> (99, 201) : juce::Range<int> (0, 300)) << what;

            // A sound-activated take: started, and ended after the hold, or never started.
            outcomes.clear();
            settings.thresholdDb = threshold;
            recorder->setSettings (settings);
            feed (3 * rate, [] (juce::int64) { return 0.0f; });
            const auto soundAt = fed;
            feed (rate, [soundAt, &input] (juce::int64 g) { return ((g - soundAt) % 2 == 0 ? 1.0f : -1.0f) * input.magnitude; });
            feed (4 * rate, [] (juce::int64) { return 0.0f; });

            const bool starts = input.magnitude > 0.0f && level >= threshold;
            EXPECT_FALSE (recorder->isRunning()) << what << ": the take never ends";
            ASSERT_EQ (outcomes.size(), starts ? 1u : 0u) << what;

            if (starts)
            {
                EXPECT_EQ (WavFile::read (outcomes[0].file).frames, 4 * rate) << what;   // pre-roll, sound, hold
            }

            for (const auto& f : finishedTakes (folder))
                f.deleteFile();
        }
    }
}

TEST_F (TakeRecorderOnRing, APauseShorterThanTheHoldStaysInTheTakeWhichEndsTheHoldAfterItsLastSound)
{
    settings.soundActivated = true;
    settings.preRollSeconds = 1;
    settings.holdSeconds = 2;
    settings.trimSilence = false;
    recorder->setSettings (settings);

    // A phrase, a pause of 1.5 s (shorter than the hold), another phrase, then silence.
    const juce::int64 phrase1 = 3 * rate, pause = 4 * rate, phrase2 = pause + 3 * rate / 2, end = phrase2 + rate;
    const auto signal = [=] (juce::int64 g) { return (g >= phrase1 && g < pause) || (g >= phrase2 && g < end) ? leftSample (g) : 0.0f; };
    feed (end + 5 * rate, signal);

    ASSERT_EQ (outcomes.size(), 1u);
    const auto wav = WavFile::read (outcomes[0].file);

    // From the pre-roll to exactly the hold time after the last sound, the pause inside.
    const auto first = phrase1 - rate;
    ASSERT_EQ (wav.frames, end + 2 * rate - first);

    for (juce::int64 f = 0; f < wav.frames; ++f)
        ASSERT_EQ (wav.samples[0][(size_t) f], signal (first + f)) << f;
}

TEST_F (TakeRecorderOnRing, ATakeWhoseFolderGoesIsWholeInTheRescueFolderOrWhereTheFolderWentTo)
{
    const auto numbered = [] (juce::int64 g) { return leftSample (g); };
    const auto rescued = TakeRecorder::rescueFolder ("Quorvel");

    struct Case
    {
        const char* what;
        std::function<void (const juce::File& folder)> act;
        bool rescues;
        juce::String why;
    };

    const Case cases[] {
        { "deleted", [] (const juce::File& f) { f.deleteRecursively(); }, true, TakeMessages::folderGone },
        { "moved", [] (const juce::File& f) { f.moveFileTo (f.getSiblingFile ("moved")); }, false, {} },
        { "made read-only", [] (const juce::File& f) { ::chmod (f.getFullPathName().toRawUTF8(), 0555); }, true,
          TakeMessages::folderReadOnly },
    };

    // The superuser writes anywhere: the writer passes as an unprivileged user (its file system
    // user only), in folders such a user may write into.
    const bool superuser = ::geteuid() == 0;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    for (const auto& c : cases)
    {
        const auto takeFolder = home.getChildFile ("takes");
        takeFolder.deleteRecursively();
        takeFolder.getSiblingFile ("moved").deleteRecursively();
        rescued.deleteRecursively();
        ASSERT_TRUE (takeFolder.createDirectory());

        if (superuser)
        {
            for (auto f = takeFolder; f != home.getParentDirectory(); f = f.getParentDirectory())
                ::chmod (f.getFullPathName().toRawUTF8(), 0777);

            rescued.getParentDirectory().getParentDirectory().createDirectory();
            ::chmod (rescued.getParentDirectory().getParentDirectory().getFullPathName().toRawUTF8(), 0777);
            asUser = true;
        }

        outcomes.clear();
        settings.folder = takeFolder;
        const auto first = buffer.clock();
        recorder->start (first, settings);
        feed (2 * rate, numbered);
        c.act (takeFolder);
        feed (2 * rate, numbered);
        const auto last = buffer.clock();
        recorder->stop (last);
        service();
        asUser = false;

        ASSERT_EQ (outcomes.size(), c.rescues ? 2u : 1u) << c.what;
        const auto& finished = outcomes.back();
        const auto expectedFolder = c.rescues ? rescued : takeFolder.getSiblingFile ("moved");
        EXPECT_EQ (finished.file.getParentDirectory(), expectedFolder) << c.what;
        EXPECT_FALSE (finished.message.exists()) << c.what << ": " << finished.message.text;
        EXPECT_TRUE (holdsInput (WavFile::read (finished.file), first, last - first, SnippetExport::stereo)) << c.what;

        // Told at once, within the pass after the folder went.
        if (c.rescues)
        {
            EXPECT_TRUE (isMessage ({ juce::MessageBoxIconType::InfoIcon, outcomes[0].message.title, outcomes[0].message.text },
                                    juce::MessageBoxIconType::InfoIcon, "Keep Recording - Error",
                                    "Quorvel cannot go on writing the take into the recording folder " + takeFolder.getFullPathName()
                                        + ": " + c.why + ". The take goes on in " + rescued.getFullPathName()
                                        + ", with everything recorded so far.")) << c.what;
        }

        // Nothing of it is left behind where it was: a folder that cannot be written keeps the
        // part-file, emptied of its frames, which no start will finish.
        if (takeFolder.isDirectory())
        {
            ::chmod (takeFolder.getFullPathName().toRawUTF8(), 0777);

            for (const auto& left : takeFolder.findChildFiles (juce::File::findFiles, false, "*"))
                EXPECT_LE (left.getSize(), WavWriter::headerBytes) << c.what << ": " << left.getFileName();
        }
    }
}

TEST_F (TakeRecorderOnRing, SoundActivatedTakesHearTheNewRingAtOnce)
{
    settings.soundActivated = true;
    settings.preRollSeconds = 1;
    settings.holdSeconds = 2;
    settings.trimSilence = false;
    recorder->setSettings (settings);

    // A take running when its ring is replaced (the owner stops it first, as the processor does).
    feed (2 * rate, [] (juce::int64) { return 0.0f; });
    feed (rate, [] (juce::int64 g) { return leftSample (g); });
    ASSERT_TRUE (recorder->isRunning());
    recorder->stop (buffer.clock());
    std::unique_ptr<varrow::CircularBuffer> replaced = std::move (owned);
    reader->replace (owned, std::make_unique<varrow::CircularBuffer> (ring));
    service();
    ASSERT_EQ (outcomes.size(), 1u);

    // Sound early on the new ring (its clock far behind the old one's) starts a take.
    auto& fresh = *owned;

    for (int i = 0; i < rate; ++i)
        fresh.write (0.0f, 0.0f);

    for (int i = 0; i < rate; ++i)
        fresh.write (0.5f, -0.5f);

    service();
    EXPECT_TRUE (recorder->isRunning());
    recorder->stop (fresh.clock());
    service();
    reader->replace (replaced, nullptr);
}

TEST_F (TakeRecorderOnRing, AWriterFarBehindNeitherWritesPastTheTakesEndNorOpensATrimmedTakeWithSilence)
{
    const auto numbered = [] (juce::int64 g) { return leftSample (g); };
    feed (rate, numbered);

    // Stopped inside what the ring lost while the writer was away: the take ends there (untrimmed,
    // so that the silence standing for the loss stays).
    settings.trimSilence = false;
    const auto first = buffer.clock();
    recorder->start (first, settings);
    feed (rate, numbered);
    const auto end = buffer.clock() + rate;
    recorder->stop (end);
    write (ring + 3 * rate, numbered);
    service();

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (WavFile::read (outcomes[0].file).frames, end - first);
    EXPECT_EQ (outcomes[0].message.title, "Keep Recording - Error");   // the gap is told

    // A take that trims its start, started on silence and overtaken before its first sound:
    // its file begins with the sound, not with the silence of what was lost.
    outcomes.clear();
    settings.trimSilence = true;
    const auto silence = [] (juce::int64) { return 0.0f; };
    recorder->start (buffer.clock(), settings);
    feed (rate, silence);
    write (ring + rate, silence);
    const auto soundAt = fed;
    feed (rate, numbered);
    recorder->stop (buffer.clock());
    service();

    ASSERT_EQ (outcomes.size(), 1u);
    const auto wav = WavFile::read (outcomes[0].file);
    ASSERT_EQ (wav.frames, rate + 1);   // one silent frame, then the sound
    EXPECT_EQ (wav.samples[0][0], 0.0f);
    EXPECT_EQ (wav.samples[0][1], leftSample (soundAt));

    // Overtaken by a whole ring while it copies: it looks again and goes on past the loss.
    outcomes.clear();
    settings.trimSilence = false;
    const auto from = buffer.clock();
    recorder->start (from, settings);
    feed (rate, numbered);
    write (rate, numbered);
    reader->setBeforeEachReadForTesting ([&]
    {
        reader->setBeforeEachReadForTesting (nullptr);
        write (ring + rate, numbered);
    });
    const auto stopAt = buffer.clock() + ring + rate;
    recorder->stop (stopAt);
    service();
    reader->setBeforeEachReadForTesting (nullptr);

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (WavFile::read (outcomes[0].file).frames, stopAt - from);
}

TEST_F (TakeRecorderOnRing, ATransportStoppedAndStartedWithinAPassGivesTwoTakesThatDoNotOverlap)
{
    settings.recordWithTransport = true;
    settings.preRollSeconds = 2;
    recorder->setSettings (settings);
    const auto numbered = [] (juce::int64 g) { return leftSample (g); };
    feed (5 * rate, numbered);

    const auto start1 = buffer.clock();
    span.begin (start1);
    feed (3 * rate, numbered);

    // Stopped and started again a second later, both between two passes.
    write (rate / 8, numbered);
    const auto end1 = buffer.clock();
    span.finish (end1);
    write (rate / 8, numbered);
    const auto start2 = buffer.clock();
    span.begin (start2);
    feed (3 * rate, numbered);
    const auto end2 = buffer.clock();
    span.finish (end2);
    feed (rate, numbered);

    ASSERT_EQ (outcomes.size(), 2u);
    EXPECT_TRUE (holdsInput (WavFile::read (outcomes[0].file), start1 - 2 * rate, end1 - start1 + 2 * rate, SnippetExport::stereo));
    EXPECT_TRUE (holdsInput (WavFile::read (outcomes[1].file), end1, end2 - end1, SnippetExport::stereo));
}

} // namespace
