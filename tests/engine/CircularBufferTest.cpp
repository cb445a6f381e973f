/*
 * Checks the capture ring and the restart mailbox that the processor builds on. The ring tests
 * cover its state after construction, how the write index wraps and the lap counter advances, and
 * that block writes leave exactly the same slots, indices and counts as writing the same samples
 * one at a time. They also cover null channels in block writes, a restart that swaps channel
 * storage with a caller's buffers, and how a capacity is derived from a sample rate and a length
 * in seconds. The mailbox test follows one parcel through post, claim, giveBack and
 * releaseReturned.
 */
#include "support/TestEnvironment.h"
#include "varrow/engine/CircularBuffer.h"
#include "varrow/engine/RestartMailbox.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{

// Returns n consecutive values counting up from `from`, so ramp (4) is 1, 2, 3, 4; with the
// default start no value is zero, so a written slot never looks like silence.
std::vector<float> ramp (int n, float from = 1.0f)
{
    std::vector<float> v ((size_t) n);
    std::iota (v.begin(), v.end(), from);
    return v;
}

bool isSilent (const juce::AudioBuffer<float>& b)
{
    // findMinMax looks at channel 0 only, and the default juce::Range is (0, 0), so this holds
    // exactly when every sample of that channel is zero.
    return b.findMinMax (0, 0, b.getNumSamples()) == juce::Range<float>();
}

} // namespace

TEST (CircularBuffer, StartsSilentWithEverythingAtZero)
{
    varrow::CircularBuffer ring (1000);

    EXPECT_EQ (ring.capacity, 1000);
    EXPECT_EQ (ring.capacityShared.load(), 1000);
    EXPECT_EQ (ring.writeIndexShared.load(), 0);
    EXPECT_EQ (ring.wrapCount, 0);
    EXPECT_TRUE (isSilent (ring.left));
    EXPECT_TRUE (isSilent (ring.right));
}

// Seven writes fill slots 0 to 6; the seventh moves the index from 6 back to 0 and counts one lap,
// and the slot it left still holds the last value written.
TEST (CircularBuffer, CapacityWritesWrapToIndexZeroAndCountOneLap)
{
    varrow::CircularBuffer ring (7);

    for (int i = 0; i < 7; ++i)
        ring.write ((float) i, (float) -i);

    EXPECT_EQ (ring.writeIndex, 0);
    EXPECT_EQ (ring.writeIndexShared.load(), 0);
    EXPECT_EQ (ring.wrapCount, 1);
    EXPECT_EQ (ring.left.getSample (0, 6), 6.0f);
    EXPECT_EQ (ring.right.getSample (0, 6), -6.0f);
}

TEST (CircularBuffer, BlockWritesLeaveTheRingAsSampleWritesDo)
{
    // Block sizes below, equal to and above the capacity, starting at various offsets.
    for (const int blockSize : { 1, 3, 10, 11, 25 })
    {
        varrow::CircularBuffer bySample (10), byBlock (10);
        const auto l = ramp (blockSize), r = ramp (blockSize, 100.0f);

        // Four rounds make each block start at a different offset. Size 3 starts at slots 0, 3, 6
        // and 9, so the fourth round crosses the end; size 25 crosses the end two or three times
        // within a single call.
        for (int round = 0; round < 4; ++round)
        {
            for (int i = 0; i < blockSize; ++i)
                bySample.write (l[(size_t) i], r[(size_t) i]);

            byBlock.writeBlock (l.data(), r.data(), blockSize);

            // After every round the block-written ring must match the sample-written one in local
            // index, shared index, lap count and all ten slots of both channels.
            ASSERT_EQ (byBlock.writeIndex, bySample.writeIndex) << blockSize;
            ASSERT_EQ (byBlock.writeIndexShared.load(), bySample.writeIndexShared.load());
            ASSERT_EQ (byBlock.wrapCount, bySample.wrapCount);

            for (int i = 0; i < 10; ++i)
            {
                ASSERT_EQ (byBlock.left.getSample (0, i), bySample.left.getSample (0, i));
                ASSERT_EQ (byBlock.right.getSample (0, i), bySample.right.getSample (0, i));
            }
        }
    }
}

TEST (CircularBuffer, BlockWriteWithoutRightChannelRepeatsLeftAndWithoutInputWritesSilence)
{
    varrow::CircularBuffer ring (8);
    const auto l = ramp (4);

    // With no right channel the right slots get the left values, so slot 3 holds ramp's fourth
    // value, 4.
    ring.writeBlock (l.data(), nullptr, 4);
    EXPECT_EQ (ring.right.getSample (0, 3), 4.0f);

    // Both channels null: six zeros are written from index 4, covering slots 4 to 7 and then 0 and
    // 1, which leaves the index at (4 + 6) % 8 = 2.
    ring.writeBlock (nullptr, nullptr, 6);
    EXPECT_EQ (ring.writeIndex, 2);
    EXPECT_EQ (ring.left.getSample (0, 0), 0.0f);
    EXPECT_EQ (ring.right.getSample (0, 7), 0.0f);
}

TEST (CircularBuffer, RestartAdoptsFreshSilentChannelsAndHandsBackTheOldOnes)
{
    varrow::CircularBuffer ring (100);
    const auto l = ramp (150);
    // 150 samples into 100 slots make one lap and leave the index at 50; slot 0 then holds the
    // 101st ramp value, 101, which is checked after the swap.
    ring.writeBlock (l.data(), l.data(), 150);
    ASSERT_EQ (ring.wrapCount, 1);

    varrow::CircularBuffer::Channels fresh (40);
    // The ring adopts fresh's 40-sample channels and fresh receives the old 100-sample ones. The
    // restart also raises the lap count from 1 to 2 and sets the shared index back to 0.
    ring.restart (40, fresh);

    EXPECT_EQ (ring.capacity, 40);
    EXPECT_EQ (ring.capacityShared.load(), 40);
    EXPECT_EQ (ring.writeIndexShared.load(), 0);
    EXPECT_EQ (ring.wrapCount, 2);
    EXPECT_EQ (ring.left.getNumSamples(), 40);
    EXPECT_TRUE (isSilent (ring.left));
    EXPECT_TRUE (isSilent (ring.right));
    EXPECT_EQ (fresh.left.getNumSamples(), 100);
    EXPECT_EQ (fresh.left.getSample (0, 0), 101.0f);
}

// The rate is truncated before it is multiplied by the seconds: 44100.9 × 30 gives 1323000, not
// 1323027. At 192000 × 600 the result, 115200000, still fits an int, and a zero rate still yields
// at least one slot.
TEST (CircularBuffer, CapacityTruncatesTheSampleRate)
{
    EXPECT_EQ (AudioPluginAudioProcessor::capacityFor (44100.0, 30), 1323000);
    EXPECT_EQ (AudioPluginAudioProcessor::capacityFor (44100.9, 30), 1323000);
    EXPECT_EQ (AudioPluginAudioProcessor::capacityFor (48000.0, 30), 1440000);
    EXPECT_EQ (AudioPluginAudioProcessor::capacityFor (192000.0, 600), 115200000);
    EXPECT_GE (AudioPluginAudioProcessor::capacityFor (0.0, 30), 1);
}

TEST (RestartMailbox, ParcelsTravelOnceAndComeBackForRelease)
{
    varrow::RestartMailbox mailbox;
    // An empty mailbox has nothing to claim.
    EXPECT_EQ (mailbox.claim(), nullptr);

    mailbox.post (std::make_unique<varrow::RestartMailbox::Parcel> (10, 1));
    // The parcel built from (20, 2) has tag 2 and 20-sample channels; the checks below show it is
    // the one delivered.
    mailbox.post (std::make_unique<varrow::RestartMailbox::Parcel> (20, 2));   // replaces the unclaimed one

    auto* parcel = mailbox.claim();
    ASSERT_NE (parcel, nullptr);
    EXPECT_EQ (parcel->tag, 2);
    EXPECT_EQ (parcel->channels.left.getNumSamples(), 20);
    // A claimed parcel leaves the mailbox, so a second claim gets nothing.
    EXPECT_EQ (mailbox.claim(), nullptr);

    // A parcel given back keeps the mailbox holding memory until releaseReturned runs.
    mailbox.giveBack (parcel);
    EXPECT_TRUE (mailbox.isHoldingMemory());
    mailbox.releaseReturned();
    EXPECT_FALSE (mailbox.isHoldingMemory());
}
