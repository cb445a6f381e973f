#include "export/RingReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{

using Ring = varrow::CircularBuffer;

/** A ring of `capacity` whose sample g (0, 1, 2, ...) is left 1 + g, right -(1 + g), read
    through a RingReader of its own. */
struct NumberedRing
{
    explicit NumberedRing (int capacity) { reader->replace (ring, std::make_unique<Ring> (capacity)); }

    ~NumberedRing()
    {
        reader->setBeforeEachReadForTesting (nullptr);
        reader->replace (ring, nullptr);
    }

    void write (int n)
    {
        for (int i = 0; i < n; ++i, ++written)
            ring->write (1.0f + (float) written, -1.0f - (float) written);
    }

    std::shared_ptr<RingReader> reader = RingReader::create();
    std::unique_ptr<Ring> ring;
    int written = 0;
};

/** The sample number a copied left value stands for, or -1 for silence. */
int numberOf (float left)   { return left == 0.0f ? -1 : (int) left - 1; }

} // namespace

TEST (RingReader, ReadsRegionsAsTheRingHeldThemInBothLayouts)
{
    // A ring of 10 written 13 times: slots 0..2 hold 10..12, slots 3..9 hold 3..9.
    NumberedRing r (10);
    r.write (13);
    const auto since = r.reader->snapshot();

    struct Case { const char* what; int first, n; std::vector<int> numbers; };

    const Case cases[] {
        { "inside the storage", 4, 3, { 4, 5, 6 } },
        { "across the storage's end", 8, 4, { 8, 9, 10, 11 } },
        { "a start beyond the capacity wraps", 18, 2, { 8, 9 } },
        { "exactly the ring, from the oldest", 3, 10, { 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        { "longer than the ring: the rest is silence", 3, 12, { 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1, -1 } },
    };

    for (const auto& c : cases)
    {
        std::vector<float> left ((size_t) c.n, 99.0f), right ((size_t) c.n, 99.0f), frames (2 * (size_t) c.n, 99.0f);
        const auto planar = r.reader->read (since, c.first, c.n, left.data(), right.data());
        const auto framed = r.reader->readFrames (since, c.first, c.n, frames.data());

        ASSERT_TRUE (planar.copied() && framed.copied()) << c.what;
        EXPECT_EQ (planar.kept, juce::Range<int> (0, std::min (c.n, 10))) << c.what;

        for (size_t i = 0; i < (size_t) c.n; ++i)
        {
            EXPECT_EQ (numberOf (left[i]), c.numbers[i]) << c.what << ", sample " << i;
            EXPECT_EQ (right[i], -left[i]) << c.what << ", sample " << i;
            EXPECT_TRUE (frames[2 * i] == left[i] && frames[2 * i + 1] == right[i]) << c.what << ", frame " << i;
        }
    }
}

TEST (RingReader, LeavesOutWhatTheWriteHeadTookWhileItCopied)
{
    // A ring of 100 written 140 times: the oldest slot at the snapshot is 40. During the copy the
    // write head goes on by `overwritten` slots, from slot 40.
    struct Case
    {
        const char* what;
        int first, n, overwritten;
        juce::Range<int> headLost, wrapLost, kept;
        RingReader::Status status;
    };

    using S = RingReader::Status;

    const Case cases[] {
        { "nothing overwritten", 50, 30, 0, {}, {}, { 0, 30 }, S::copied },
        { "the head stays behind the region", 50, 30, 5, {}, {}, { 0, 30 }, S::copied },
        { "it takes the region's oldest five", 50, 30, 15, { 0, 5 }, {}, { 5, 30 }, S::copied },
        { "all of it", 40, 30, 30, { 0, 30 }, {}, { 30, 30 }, S::copied },
        { "across the oldest slot: the later side is longer", 30, 30, 4, {}, { 10, 14 }, { 14, 30 }, S::copied },
        { "across the oldest slot: the earlier side is longer", 20, 30, 4, {}, { 20, 24 }, { 0, 20 }, S::copied },
        { "a whole lap", 50, 30, 100, {}, {}, {}, S::overtaken },
    };

    for (const auto& c : cases)
    {
        NumberedRing r (100);
        r.write (140);
        const auto since = r.reader->snapshot();
        r.reader->setBeforeEachReadForTesting ([&r, &c] { r.write (c.overwritten); });

        std::vector<float> left ((size_t) c.n), right ((size_t) c.n);
        const auto read = r.reader->read (since, c.first, c.n, left.data(), right.data());

        EXPECT_EQ (read.status, c.status) << c.what;
        EXPECT_EQ (read.headLost, c.headLost) << c.what;
        EXPECT_EQ (read.wrapLost, c.wrapLost) << c.what;
        EXPECT_EQ (read.kept, c.kept) << c.what;

        // What was lost reads as silence; everything else is what the ring held at the snapshot.
        for (int i = 0; i < c.n; ++i)
        {
            const bool lost = ! read.copied() || c.headLost.contains (i) || c.wrapLost.contains (i);
            const int slot = (c.first + i) % 100;
            EXPECT_EQ (numberOf (left[(size_t) i]), lost ? -1 : (slot < 40 ? 100 + slot : slot)) << c.what << ", sample " << i;
        }
    }
}

TEST (RingReader, TellsTheRingsClockOfEverySlot)
{
    NumberedRing r (100);
    r.write (250);   // two laps and a half: the head at slot 50, clock 250
    auto s = r.reader->snapshot();

    EXPECT_EQ (s.clock(), 250);
    EXPECT_EQ (RingReader::oldestHeld (s), 150);
    EXPECT_EQ (RingReader::clockOfIndex (s, 50), 150);   // the oldest slot
    EXPECT_EQ (RingReader::clockOfIndex (s, 49), 249);   // the newest
    EXPECT_EQ (RingReader::indexOfClock (s, 249), 49);

    // A restart begins a lap of the new capacity, holding nothing older.
    Ring::Channels fresh (40);
    r.ring->restart (40, fresh);
    r.ring->writeBlock (nullptr, nullptr, 7);
    s = r.reader->snapshot();
    EXPECT_EQ (s.begin, 3 * 40);
    EXPECT_EQ (s.clock(), 3 * 40 + 7);
    EXPECT_EQ (RingReader::oldestHeld (s), 3 * 40);
    r.reader->releaseSwappedOut (*std::make_unique<varrow::RestartMailbox>());
}

TEST (RingReader, AReplacedRingStaysForItsHoldsAndGoesWithTheLast)
{
    NumberedRing r (10);
    r.write (10);
    const auto since = r.reader->snapshot();

    {
        auto take = r.reader->hold (since);
        auto exportHold = r.reader->hold (since);
        ASSERT_TRUE (take.holds() && exportHold.holds());

        // The owner moves to a new ring: the held one stands still and can still be read.
        r.reader->replace (r.ring, std::make_unique<Ring> (20));
        EXPECT_EQ (r.reader->snapshot().capacity, 20);
        EXPECT_EQ (r.reader->snapshot (take).clock(), 10);

        std::vector<float> left (10), right (10);
        ASSERT_TRUE (r.reader->read (since, 0, 10, left.data(), right.data()).copied());
        EXPECT_EQ (numberOf (left[9]), 9);

        take.release();
        ASSERT_TRUE (r.reader->read (since, 0, 10, left.data(), right.data()).copied());
    }

    // The last hold gone, so is the ring.
    std::vector<float> left (10), right (10);
    EXPECT_EQ (r.reader->read (since, 0, 10, left.data(), right.data()).status, RingReader::Status::replaced);

    // A snapshot of a ring replaced before the hold holds nothing.
    EXPECT_FALSE (r.reader->hold (since).holds());
}

TEST (RingReader, ARestartWaitsForTheHoldsOnTheLiveRing)
{
    NumberedRing r (10);
    varrow::RestartMailbox mailbox;
    auto hold = r.reader->hold (r.reader->snapshot());

    r.reader->postRestart (mailbox, std::make_unique<varrow::RestartMailbox::Parcel> (20, 2));
    EXPECT_TRUE (r.reader->isRestartWaiting());
    EXPECT_EQ (mailbox.claim(), nullptr);

    hold.release();
    EXPECT_FALSE (r.reader->isRestartWaiting());
    auto* parcel = mailbox.claim();
    ASSERT_NE (parcel, nullptr);
    r.ring->restart (parcel->capacity, parcel->channels);
    mailbox.giveBack (parcel);

    // A read from before the restart gets nothing; withdrawn, a waiting restart never comes.
    std::vector<float> left (5), right (5);
    const auto before = r.reader->snapshot();
    r.reader->setBeforeEachReadForTesting ([&]
    {
        r.reader->setBeforeEachReadForTesting (nullptr);
        Ring::Channels fresh (20);
        r.ring->restart (20, fresh);
    });
    EXPECT_EQ (r.reader->read (before, 0, 5, left.data(), right.data()).status, RingReader::Status::replaced);

    auto another = r.reader->hold (r.reader->snapshot());
    r.reader->postRestart (mailbox, std::make_unique<varrow::RestartMailbox::Parcel> (30, 3));
    r.reader->withdrawRestart (mailbox);
    another.release();
    EXPECT_EQ (mailbox.claim(), nullptr);
    r.reader->releaseSwappedOut (mailbox);
}
