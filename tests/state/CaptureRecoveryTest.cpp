#include "support/TestEnvironment.h"
#include "varrow/platform/CaptureFile.h"
#include "varrow/view/SettingsMenu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace quorvel::test;

namespace
{

constexpr int rate = 48000;
constexpr int blockSize = 512;

/** The signal the tests record: every sample tells its own position (left) and channel. */
float signalAt (std::int64_t clock, int channel)
{
    return (float) ((clock % 100000) + 1) * (channel == 0 ? 1.0e-5f : -1.0e-5f);
}

/** Processors whose captures live in a shared-memory folder of this test's own, so that the
    captures a test leaves behind meet no other test. */
class RecoveredCaptures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearHome();
        writePreferences ({ { "Recording Path", recordingFolder() } });

        std::string folder = "/dev/shm/quorvel-recovery-test-XXXXXX";
        ASSERT_NE (mkdtemp (folder.data()), nullptr);
        root = folder;
        saved = std::getenv ("QUORVEL_CAPTURE_ROOT");
        setenv ("QUORVEL_CAPTURE_ROOT", root.c_str(), 1);
    }

    void TearDown() override
    {
        setenv ("QUORVEL_CAPTURE_ROOT", saved.c_str(), 1);
        juce::File (root).deleteRecursively();
    }

    static std::unique_ptr<ProcessorUnderTest> prepared (int sampleRate = rate)
    {
        auto p = std::make_unique<ProcessorUnderTest>();
        (*p)->prepareToPlay (sampleRate, blockSize);
        return p;
    }

    /** Records `samples` of the signal, from clock `from` on. */
    static void record (AudioPluginAudioProcessor& p, std::int64_t from, std::int64_t samples)
    {
        for (std::int64_t done = 0; done < samples; done += blockSize)
        {
            const int n = (int) std::min<std::int64_t> (blockSize, samples - done);
            auto block = makeBlock (2, n, [&] (int c, int i) { return signalAt (from + done + i, c); });
            processBlock (p, block);
        }
    }

    static void silence (AudioPluginAudioProcessor& p, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            auto block = makeBlock (2, blockSize, [] (int, int) { return 0.0f; });
            processBlock (p, block);
        }
    }

    /** Ends a processor as a crash would: its capture's file stays, unlocked. */
    static void crash (std::unique_ptr<ProcessorUnderTest>& p)
    {
        auto* file = dynamic_cast<varrow::CaptureFile*> ((*p)->getRingReader()->liveStorage());
        ASSERT_NE (file, nullptr);
        file->keepAsOrphan (true);
        p.reset();
    }

    /** The capture from its oldest sample to its newest, per channel. */
    static std::vector<float> heldChannel (const AudioPluginAudioProcessor& p, int channel)
    {
        const auto s = p.captureSnapshot();
        const auto oldest = RingReader::oldestHeld (s);
        const int n = (int) (s.clock() - oldest);
        std::vector<float> left ((size_t) n), right ((size_t) n);
        EXPECT_TRUE (p.copyFromCapture (s, RingReader::indexOfClock (s, oldest), n, left.data(), right.data()).copied());
        return channel == 0 ? left : right;
    }

    static std::vector<float> expectedSignal (std::int64_t from, std::int64_t to, int channel)
    {
        std::vector<float> v;

        for (auto c = from; c < to; ++c)
            v.push_back (signalAt (c, channel));

        return v;
    }

    std::string root, saved;
};

} // namespace

TEST_F (RecoveredCaptures, AKilledCaptureComesBackFrozenWithItsSamplesAndRecordsOnWhenUnfrozen)
{
    // Recorded past a whole lap of a 15 s ring, so the oldest samples were overwritten.
    auto first = prepared();
    (*first)->trackName = "Bass DI";
    (*first)->requestRecordDuration (15);
    silence (**first, 1);
    ASSERT_TRUE ((*first)->isCaptureKeptForRecovery());
    const std::int64_t recorded = 15 * rate + 123 * blockSize;
    record (**first, 0, recorded);
    (*first)->getRingReader()->noteTime (juce::Time::currentTimeMillis(), false);
    crash (first);

    auto second = prepared();
    const auto& found = (*second)->getRecoveredCaptures();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].fields.heldSamples(), 15 * rate);
    EXPECT_EQ (found[0].fields.track, "Bass DI");
    EXPECT_TRUE ((*second)->getCaptureRecovery().noticeText().startsWith ("Recovered capture from "));
    EXPECT_TRUE ((*second)->getCaptureRecovery().noticeText().endsWith (juce::String (juce::CharPointer_UTF8 (
        ", 15 s \xe2\x80\x93 open it from the settings menu"))));

    // Its own capture holds only silence: nothing to ask.
    silence (**second, 2);
    (*second)->adoptRecoveredCapture (0);
    silence (**second, 1);
    EXPECT_TRUE (second->messages->empty());
    EXPECT_TRUE ((*second)->frozen.load());
    EXPECT_EQ ((*second)->recordDurationSeconds.load(), 15);
    EXPECT_EQ (heldChannel (**second, 0), expectedSignal (recorded - 15 * rate, recorded, 0));
    EXPECT_EQ (heldChannel (**second, 1), expectedSignal (recorded - 15 * rate, recorded, 1));

    // Adopted, it is no orphan for anybody else.
    (*second)->findRecoveredCaptures();
    EXPECT_TRUE ((*second)->getRecoveredCaptures().empty());

    // Unfrozen, it records on after its newest sample.
    (*second)->frozen = false;
    record (**second, recorded, 1000);
    const auto left = heldChannel (**second, 0);
    EXPECT_EQ (std::vector<float> (left.end() - 1000 - 5, left.end()), expectedSignal (recorded - 5, recorded + 1000, 0));

    // And a clean end leaves nothing behind.
    second.reset();
    auto third = prepared();
    EXPECT_TRUE ((*third)->getRecoveredCaptures().empty());
}

TEST_F (RecoveredCaptures, ACaptureHoldingAudioAsksBeforeGivingWay)
{
    auto first = prepared();
    record (**first, 0, 10 * blockSize);
    crash (first);

    auto second = prepared();
    record (**second, 500000, 4 * blockSize);
    ASSERT_EQ ((*second)->getRecoveredCaptures().size(), 1u);

    const auto ownBefore = heldChannel (**second, 0);
    (*second)->adoptRecoveredCapture (0);
    ASSERT_EQ (second->messages->size(), 1u);
    EXPECT_EQ ((*second->messages)[0].title, "Recovered Captures");

    // No: nothing changes, and the recovered capture stays on the list.
    (*second->messages)[0].onAnswer (false);
    silence (**second, 1);
    EXPECT_FALSE ((*second)->frozen.load());
    EXPECT_EQ ((*second)->getRecoveredCaptures().size(), 1u);

    (*second)->adoptRecoveredCapture (0);
    ASSERT_EQ (second->messages->size(), 2u);
    (*second->messages)[1].onAnswer (true);
    silence (**second, 1);
    EXPECT_TRUE ((*second)->frozen.load());
    EXPECT_EQ (heldChannel (**second, 0), expectedSignal (0, 10 * blockSize, 0));
    EXPECT_NE (heldChannel (**second, 0), ownBefore);
}

TEST_F (RecoveredCaptures, ACaptureOfAnotherRateIsKeptAsRecordedAndGoesBackToTheListWhenUnfrozen)
{
    auto first = prepared (44100);
    record (**first, 0, 20 * blockSize);
    crash (first);

    auto second = prepared (48000);
    ASSERT_EQ ((*second)->getRecoveredCaptures().size(), 1u);
    (*second)->adoptRecoveredCapture (0);
    silence (**second, 2);
    EXPECT_EQ ((*second)->captureRateHz.load(), 44100);
    EXPECT_EQ (heldChannel (**second, 0), expectedSignal (0, 20 * blockSize, 0));

    // Another prepare at the device's rate keeps it.
    (*second)->prepareToPlay (48000, blockSize);
    silence (**second, 1);
    EXPECT_EQ ((*second)->captureRateHz.load(), 44100);

    // Unfrozen, it never records at 48 kHz: a new capture takes over, and it is an orphan again.
    (*second)->frozen = false;
    record (**second, 0, 2 * blockSize);
    EXPECT_EQ (heldChannel (**second, 0), expectedSignal (0, 20 * blockSize, 0));

    for (int tick = 0; tick < 200 && (*second)->getRecoveredCaptures().empty(); ++tick)
    {
        silence (**second, 1);
        dispatchMessagesFor (20);
    }

    EXPECT_EQ ((*second)->captureRateHz.load(), 48000);
    ASSERT_EQ ((*second)->getRecoveredCaptures().size(), 1u);
    EXPECT_EQ ((*second)->getRecoveredCaptures()[0].fields.sampleRate, 44100);
}

TEST_F (RecoveredCaptures, WithoutRoomInSharedMemoryTheCaptureRecordsInPrivateAndSaysSoOnce)
{
    // A folder on a disk is not memory: the capture cannot be kept there.
    setenv ("QUORVEL_CAPTURE_ROOT", juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toRawUTF8(), 1);

    auto p = prepared();
    EXPECT_FALSE ((*p)->isCaptureKeptForRecovery());
    record (**p, 0, 4 * blockSize);
    EXPECT_EQ (heldChannel (**p, 0), expectedSignal (0, 4 * blockSize, 0));

    (*p)->prepareToPlay (44100, blockSize);
    (*p)->changeRecordDuration (60);
    silence (**p, 1);

    // Told on the message thread, as a host may prepare us on another.
    dispatchMessagesFor (50);
    ASSERT_EQ (p->messages->size(), 1u);
    EXPECT_EQ ((*p->messages)[0].title, "Crash Recovery - Warning");
    EXPECT_TRUE ((*p->messages)[0].text.contains ("will not survive a crash"));
}

TEST_F (RecoveredCaptures, TheSettingsMenuListsRecoveredCapturesAndDiscardsThem)
{
    for (int i = 0; i < 2; ++i)
    {
        auto p = prepared();
        record (**p, 0, (i + 1) * blockSize);
        crash (p);
    }

    auto p = prepared();
    ASSERT_EQ ((*p)->getRecoveredCaptures().size(), 2u);

    const auto menu = varrow::SettingsMenu::build (**p, 1, false);
    const juce::PopupMenu* recovered = nullptr;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Recovered Captures")
            recovered = it.getItem().subMenu.get();

    ASSERT_NE (recovered, nullptr);
    juce::StringArray items;

    for (juce::PopupMenu::MenuItemIterator it (*recovered); it.next();)
        if (it.getItem().itemID != 0)
            items.add (it.getItem().text);

    ASSERT_EQ (items.size(), 4);
    EXPECT_TRUE (items[0].contains ("0 s"));
    EXPECT_TRUE (items[2].endsWith ("of memory until opened or discarded"));
    EXPECT_EQ (items[3], "Discard Recovered Captures");

    (*p)->discardRecoveredCaptures();
    EXPECT_TRUE ((*p)->getRecoveredCaptures().empty());
    (*p)->findRecoveredCaptures();
    EXPECT_TRUE ((*p)->getRecoveredCaptures().empty());
}
