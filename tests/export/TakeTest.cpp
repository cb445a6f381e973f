#include "editor/AudioPluginAudioProcessorEditor.h"
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"
#include "support/WavFile.h"

#include "export/SnippetExport.h"
#include "export/PartFile.h"
#include "export/TakeRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    dispatchMessagesFor (300);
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

    // The header is brought up to date at least every 2 s.
    dispatchMessagesFor (2100);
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
    std::atomic<bool> stalled { false };
    p->getTakeRecorder().setBeforeEachPassForTesting ([&stalled]
    {
        while (stalled.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });

    feed (rate);
    startTake();
    feedWritten (rate);
    const auto writtenBeforeStall = head();

    stalled = true;
    dispatchMessagesFor (300);   // the writer is in its stall now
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

        p->soundActivatedTakes = false;
        dispatchMessagesFor (300);
        EXPECT_FALSE (seen());
    }

    // The recorder's timer, a one-second watch while the editor was open, reads them every
    // 100 ms again.
    p->soundActivatedTakes = true;
    dispatchMessagesFor (300);
    EXPECT_TRUE (seen());
}

TEST_F (Takes, SoundActivatedTakesFollowThePreferencesThroughTheProcessor)
{
    p->soundActivatedTakes = true;
    p->takePreRollSeconds = 1;
    p->takeHoldSeconds = 2;
    dispatchMessagesFor (500);   // the recorder reads the settings on the message thread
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

            for (juce::int64 i = 0; i < block; ++i, ++fed)
            {
                const float v = value (fed);
                buffer.write (v, -v);
            }

            recorder->service();
            n -= block;
        }
    }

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
