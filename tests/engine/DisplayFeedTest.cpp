/*
 * Checks DisplayFeed's two ways of filling the display columns against a plain reference written
 * sample by sample. mergeLive places incoming audio by each sample's ring position inside a
 * display window. refill rebuilds a window from the ring's stored samples in calls that each
 * advance a progress fraction. ReferenceColumns holds the column rule. referenceLive and
 * referenceRefill apply it to every sample and every visited ring position, and expectSame
 * requires exact equality of maxima, minima and stamps. The tests vary column counts, window
 * shapes (including windows past the ring's end and narrower than the column count), block sizes,
 * write-head positions, laps, restarts and per-call work budgets, and they add hand-worked columns
 * and bounds on the work done.
 */
#include "varrow/engine/DisplayFeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using varrow::DisplayBuffer;
using varrow::DisplayFeed;

namespace
{

/** The display feed written out sample by sample, as plainly as it can be said. */
struct ReferenceColumns
{
    // Every column starts in the same reset state as a DisplayBuffer column: the sentinels and
    // stamp -1.
    explicit ReferenceColumns (int count)
        : max ((size_t) count, DisplayBuffer::emptyMax), min ((size_t) count, DisplayBuffer::emptyMin),
          stamp ((size_t) count, -1) {}

    void update (int c, float v, int s)
    {
        auto i = (size_t) c;

        // A strictly newer stamp restarts the column at v. An equal or older stamp only widens it,
        // and it takes the stamp only when v widens the range. So after a restart under stamp 1, a
        // widening value under stamp 0 sets the stored stamp back to 0.
        if (stamp[i] < s)
        {
            max[i] = min[i] = v;
            stamp[i] = s;
            return;
        }

        if (v > max[i]) { max[i] = v; stamp[i] = s; }
        if (v < min[i]) { min[i] = v; stamp[i] = s; }
    }

    int count() const { return (int) max.size(); }

    std::vector<float> max, min;
    std::vector<int> stamp;
};

// Maps ring fraction p to its place in a window, where 0 is the window's start and 1 its end. When
// the window runs past 1, a p outside [offset, offset + width] is moved on one lap. For offset
// 0.75, width 0.5 and p = 0.125: p becomes 1.125 and the result is 0.75. A result outside [0, 1]
// means the position lies outside the window.
double windowFraction (double p, double offset, double width)
{
    if (offset + width > 1.0 && (p < offset || p > offset + width))
        p += 1.0;

    return (p - offset) / width;
}

// l + r is added in float, then halved in double and rounded back, so the mean of a sample with
// itself is that sample exactly.
float mono (float l, float r)   { return (float) ((double) (l + r) * 0.5); }

void referenceLive (ReferenceColumns& ref, const std::vector<float>& l, const std::vector<float>& r,
                    int writeIndex, int capacity, double offset, double width, int stamp)
{
    for (size_t j = 0; j < l.size(); ++j)
    {
        // Sample j lands in ring slot (writeIndex + j) % capacity, the same slot a write would
        // give it.
        const double p = (double) ((writeIndex + (int) j) % capacity) / capacity;
        const double x = windowFraction (p, offset, width);

        if (x < 0.0 || x > 1.0)
            continue;

        // Column round (x × (count − 1)) puts x = 0 in the first column and x = 1 in the last;
        // with one column every sample goes to column 0.
        ref.update ((int) std::round (x * (ref.count() - 1)), mono (l[j], r[j]), stamp);
    }
}

double referenceRefill (ReferenceColumns& ref, const varrow::CircularBuffer& ring, double offset, double width,
                        double progress, int maxPositions)
{
    const auto n = (long long) ring.capacity;
    const int c = ref.count();
    // The window covers ring positions s up to e, with e excluded, and positions past n wrap
    // below. With n = 8, offset 0.75 and width 0.5: s = 6 and e = 10, which visits 6, 7, 0 and 1.
    const auto s = (long long) std::floor (offset * n), e = (long long) std::floor ((offset + width) * n);
    const auto span = e - s;
    const auto from = (long long) std::floor (s + span * progress);
    // Progress picks the first position of this call, and maxPositions caps how far this call goes
    // beyond it.
    const auto to = std::min (from + maxPositions, e);
    // A window of fewer positions than columns is walked in fractional steps of span / c. A
    // position can then be read several times, each time placed in a later column.
    const double step = span < c ? (double) span / c : 1.0;

    for (double x = (double) from; x < (double) to; x += step)
    {
        auto i = (long long) x;
        i = i >= n ? i - n : i;
        // Values are stamped wrapCount − 1. A column the live feed already stamped wrapCount is
        // therefore only widened, never restarted.
        ref.update ((int) std::round ((x - s) / span * (c - 1)),
                    mono (ring.left.getSample (0, (int) i), ring.right.getSample (0, (int) i)), ring.wrapCount - 1);
    }

    // The new progress is the share of the window done; 1 means finished. A window without
    // positions gives 0 / 0, which is NaN.
    return (double) (to - s) / span;
}

void expectSame (const DisplayBuffer& d, const ReferenceColumns& ref, const char* what)
{
    for (int c = 0; c < ref.count(); ++c)
    {
        // The first column that differs stops the comparison, and its number goes into the
        // message.
        ASSERT_EQ (d.columnMax[(size_t) c].load(), ref.max[(size_t) c]) << what << " column " << c;
        ASSERT_EQ (d.columnMin[(size_t) c].load(), ref.min[(size_t) c]) << what << " column " << c;
        ASSERT_EQ (d.columnStamp[(size_t) c].load(), ref.stamp[(size_t) c]) << what << " column " << c;
    }
}

struct Window { double offset, width; };

// Whole ring, inner windows, windows running past the ring's end, offsets beyond 1, and
// windows narrower than the column count.
const Window windows[] { { 0.0, 1.0 }, { 0.3, 0.2 }, { 0.9, 0.3 }, { 0.55, 0.5 },
                         { 1.2, 0.5 }, { 0.501, 0.0003 }, { 0.999, 0.004 } };

} // namespace

TEST (DisplayFeed, LiveSamplesLandInTheColumnsTheSampleBySampleRuleGives)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    constexpr int capacity = 20000;

    for (const int columns : { 1, 7, 990 })
    {
        for (const auto w : windows)
        {
            const auto display = std::make_unique<DisplayBuffer>();
            display->pushBack (columns);
            ReferenceColumns ref (columns);
            // 19000 + 512 passes the end of a 20000-slot ring, so the first block already wraps.
            int writeIndex = 19000, stamp = 4;

            for (const int blockSize : { 512, 64, 3000, 1, 4096, 700 })
            {
                std::vector<float> l ((size_t) blockSize), r ((size_t) blockSize);

                for (int i = 0; i < blockSize; ++i)
                    l[(size_t) i] = sample (random), r[(size_t) i] = sample (random);

                // The same block goes to mergeLive and to the reference, from the same write index
                // and with the same stamp, and then every counted column is compared.
                DisplayFeed::mergeLive (*display, l.data(), r.data(), blockSize, writeIndex, capacity, w.offset, w.width, stamp);
                referenceLive (ref, l, r, writeIndex, capacity, w.offset, w.width, stamp);
                expectSame (*display, ref, "live");

                writeIndex = (writeIndex + blockSize) % capacity;
                // Of these sizes only 1 is odd, so the stamp moves from 4 to 5 once; later blocks
                // then restart the columns they reach.
                stamp += blockSize % 2;
            }
        }
    }
}

TEST (DisplayFeed, MonoAndSilentInputs)
{
    const auto display = std::make_unique<DisplayBuffer>();
    display->pushBack (4);
    const std::vector<float> l { 0.5f, -0.25f, 1.0f, 0.0f };

    // With a ring of 4 and 4 columns, sample j goes to column round (j × 3 / 4); j = 1 lands alone
    // in column 1. With no right channel its mean is the sample itself, −0.25.
    DisplayFeed::mergeLive (*display, l.data(), nullptr, 4, 0, 4, 0.0, 1.0, 0);
    EXPECT_EQ (display->columnMax[1].load(), -0.25f);   // the mean of a sample with itself

    // No input means silence. Stamp 1 is newer than 0, so column 2, which held 3.0 and 1.0,
    // restarts at 0 instead of keeping 1.0 as its maximum.
    DisplayFeed::mergeLive (*display, nullptr, nullptr, 4, 0, 4, 0.0, 1.0, 1);
    EXPECT_EQ (display->columnMax[2].load(), 0.0f);
    EXPECT_EQ (display->columnMin[2].load(), 0.0f);
}

TEST (DisplayFeed, NoColumnsMeansNothingIsWritten)
{
    const auto display = std::make_unique<DisplayBuffer>();
    display->pushBack (0);
    const std::vector<float> l (64, 0.5f);

    // With zero columns no column is written, so column 0 keeps its reset stamp.
    DisplayFeed::mergeLive (*display, l.data(), l.data(), 64, 0, 1000, 0.0, 1.0, 0);
    EXPECT_EQ (display->columnStamp[0].load(), -1);
}

TEST (DisplayFeed, RefillRebuildsTheWindowAsTheSampleBySampleRuleDoes)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    constexpr int capacity = 100000;

    varrow::CircularBuffer ring (capacity);
    std::vector<float> l ((size_t) capacity + 777), r ((size_t) capacity + 777);

    for (size_t i = 0; i < l.size(); ++i)
        l[i] = sample (random), r[i] = sample (random);

    // 100777 samples into 100000 slots: one lap made, the head at 777 and wrapCount 1.
    ring.writeBlock (l.data(), r.data(), (int) l.size());

    for (const int columns : { 3, 990 })
    {
        for (const auto w : windows)
        {
            const auto display = std::make_unique<DisplayBuffer>();
            display->pushBack (columns);
            ReferenceColumns ref (columns);

            // Columns the live feed already wrote this lap are widened, not restarted.
            display->updateColumn (0, 2.0f, ring.wrapCount);
            ref.update (0, 2.0f, ring.wrapCount);

            double progress = 0.0, expected = 0.0;

            for (int block = 0; block < 10 && progress < 1.0; ++block)
            {
                // Each call may visit up to 44100 positions, so even the whole-ring window needs
                // three calls. After every call the progress must match the reference exactly and
                // the columns must agree.
                progress = DisplayFeed::refill (*display, ring, w.offset, w.width, progress, 44100);
                expected = referenceRefill (ref, ring, w.offset, w.width, expected, 44100);
                ASSERT_EQ (progress, expected);
                expectSame (*display, ref, "refill");
            }

            EXPECT_EQ (progress, 1.0) << w.offset << " " << w.width;
        }
    }
}

TEST (DisplayFeed, RefillVisitsAtMostTheGivenNumberOfPositionsPerCall)
{
    varrow::CircularBuffer ring (441000);
    const auto display = std::make_unique<DisplayBuffer>();
    display->pushBack (100);

    // 44100 of 441000 positions is a tenth of the ring. The last position visited, 44099, falls in
    // column round (44099 / 441000 × 99) = round (9.8997) = 10. The ring was never written, so the
    // column holds 0.
    EXPECT_DOUBLE_EQ (DisplayFeed::refill (*display, ring, 0.0, 1.0, 0.0, 44100), 0.1);
    EXPECT_EQ (display->columnMax[10].load(), 0.0f);                 // reached
    EXPECT_EQ (display->columnMax[11].load(), DisplayBuffer::emptyMax); // not yet
}

TEST (DisplayFeed, AWindowWithoutSamplesFinishesAtOnce)
{
    varrow::CircularBuffer ring (1000);
    const auto display = std::make_unique<DisplayBuffer>();

    // Here 1e-9 × 1000 gives s = e = 500: no positions, and the result is NaN straight away.
    EXPECT_TRUE (std::isnan (DisplayFeed::refill (*display, ring, 0.5, 1.0e-9, 0.0, 44100)));
}

TEST (DisplayFeed, HandWorkedColumns)
{
    // Eight ring positions over five columns: position j lies at j / 8 of the window, in
    // column round (j / 8 * 4) with halves rounded away from zero, so j = 1, 3, 5, 7 move up.
    const std::vector<float> values { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f };
    struct Column { float max, min; };
    // Checks the listed columns in order from column 0, by maximum and minimum only.
    const auto expectColumns = [] (const DisplayBuffer& display, std::initializer_list<Column> columns, const char* what)
    {
        size_t c = 0;

        for (const auto column : columns)
        {
            EXPECT_EQ (display.columnMax[c].load(), column.max) << what << ", column " << c;
            EXPECT_EQ (display.columnMin[c].load(), column.min) << what << ", column " << c;
            ++c;
        }
    };

    const auto live = std::make_unique<DisplayBuffer>();
    live->pushBack (5);
    DisplayFeed::mergeLive (*live, values.data(), values.data(), 8, 0, 8, 0.0, 1.0, 0);
    expectColumns (*live, { { 1, 1 }, { 3, 2 }, { 5, 4 }, { 7, 6 }, { 8, 8 } }, "whole ring");

    // A window from 0.75 over half the ring runs past its end: positions 6 and 7, then 0 to 2
    // from the ring's beginning; 3 to 5 lie outside.
    const auto wrapped = std::make_unique<DisplayBuffer>();
    wrapped->pushBack (5);
    // Here the positions fall at window fractions 0, 0.25, 0.5, 0.75 and 1, so each of the five
    // columns gets exactly one value.
    DisplayFeed::mergeLive (*wrapped, values.data(), values.data(), 8, 0, 8, 0.75, 0.5, 0);
    expectColumns (*wrapped, { { 7, 7 }, { 8, 8 }, { 1, 1 }, { 2, 2 }, { 3, 3 } }, "past the end");

    // The refill puts the ring's own samples in the same columns.
    varrow::CircularBuffer ring (8);
    ring.writeBlock (values.data(), values.data(), 8);
    const auto refilled = std::make_unique<DisplayBuffer>();
    refilled->pushBack (5);
    // Eight positions fit in one call's budget, so the refill finishes at once.
    EXPECT_EQ (DisplayFeed::refill (*refilled, ring, 0.0, 1.0, 0.0, 44100), 1.0);
    expectColumns (*refilled, { { 1, 1 }, { 3, 2 }, { 5, 4 }, { 7, 6 }, { 8, 8 } }, "refill");
}

namespace
{

/** Writes `count` samples into the ring as the audio thread does: in blocks of varied sizes,
    some sample by sample and some of silence, each lap quieter than the one before, so that
    anything left over from an earlier lap would show. */
void writeLaps (varrow::CircularBuffer& ring, long long count, std::mt19937& random)
{
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    // Block sizes repeat every seven blocks and include a single sample and blocks larger than a
    // summary entry; 4096 is the largest, which is why the scratch vectors hold 4096.
    constexpr int sizes[] { 512, 64, 3000, 1, 4096, 700, 33 };
    std::vector<float> l (4096), r (4096);

    for (int block = 0; count > 0; ++block)
    {
        const int n = (int) std::min<long long> (sizes[block % 7], count);
        // The first lap is written at full scale, the second at half, the third at a third, and so
        // on.
        const float amplitude = 1.0f / (float) (1 + ring.wrapCount);

        for (int i = 0; i < n; ++i)
            l[(size_t) i] = amplitude * sample (random), r[(size_t) i] = amplitude * sample (random);

        // Block 7 (and 18, 29, …) writes silence. Blocks 3, 8, 13, … go sample by sample, except
        // where the silence rule already took the block (18).
        if (block % 11 == 7)
            ring.writeBlock (nullptr, nullptr, n);
        else if (block % 5 == 3)
            for (int i = 0; i < n; ++i)
                ring.write (l[(size_t) i], r[(size_t) i]);
        else
            ring.writeBlock (l.data(), r.data(), n);

        count -= n;
    }
}

} // namespace

TEST (DisplayFeed, ColumnsFromTheSummaryAreWhatTheSampleBySampleRuleGivesWhereverTheHeadStands)
{
    // Rings whose length is and is not a whole number of summary entries; write heads on entry
    // edges of each level, inside entries, on the first lap and after laps, and after a restart.
    struct Case { int capacity; long long written; int restartTo; long long writtenAfter; };
    // 70001 is not a multiple of 64, while 65536 is four 16384-sized entries. Heads such as 70001
    // + 3 × 1024 stand on an entry edge on the second lap. The last two cases restart the ring at
    // a new size and write again.
    const Case cases[] {
        { 70001, 5000, 0, 0 },            { 70001, 70001, 0, 0 },
        { 70001, 70001 + 16384, 0, 0 },   { 70001, 70001 + 3 * 1024, 0, 0 },
        { 70001, 70001 + 5 * 64, 0, 0 },  { 70001, 2 * 70001 + 12345, 0, 0 },
        { 70001, 3 * 70001 - 1, 0, 0 },   { 65536, 2 * 65536 + 2 * 16384, 0, 0 },
        { 65536, 65536 + 100, 0, 0 },     { 70001, 100000, 100003, 3000 },
        { 100003, 150000, 70001, 70001 + 777 },
    };
    // Added windows: one starting on a 64-position edge and 1024 positions wide, one over the last
    // three quarters of the ring, and one running almost a whole lap past the ring's end.
    const Window extraWindows[] { { 64.0 / 70001.0, 1024.0 / 70001.0 }, { 0.25, 0.75 }, { 0.999, 1.0 } };

    for (const auto& c : cases)
    {
        // Each case starts from the same seed, so the sample stream depends only on how much is
        // written.
        std::mt19937 random (7);
        varrow::CircularBuffer ring (c.capacity);
        writeLaps (ring, c.written, random);

        if (c.restartTo > 0)
        {
            varrow::CircularBuffer::Channels fresh (c.restartTo);
            ring.restart (c.restartTo, fresh);
            writeLaps (ring, c.writtenAfter, random);
        }

        std::vector<Window> all (std::begin (windows), std::end (windows));
        all.insert (all.end(), std::begin (extraWindows), std::end (extraWindows));

        // Windows over exactly the summary entry of each level that the head is inside, and a
        // little beyond it: their one column shows what that entry alone would get wrong.
        const double n = ring.capacity;

        for (const int entrySize : { 64, 1024, 16384 })
        {
            // The head rounded down to the entry edge. For a head at 3072, the edges are 3072 for
            // 64 and 1024, and 0 for 16384.
            const int entryStart = ring.writeIndex / entrySize * entrySize;
            all.push_back ({ entryStart / n, (entrySize + 0.5) / n });
            // The second window starts ten positions before the entry, wrapping below zero through
            // fmod, and runs about ten positions past its end.
            all.push_back ({ std::fmod (entryStart + n - 10.0, n) / n, (entrySize + 20.5) / n });
        }

        for (const int columns : { 1, 7, 990 })
        {
            for (const auto w : all)
            {
                ReferenceColumns ref (columns);
                // The reference is computed once per window, in a single pass with no position
                // limit.
                referenceRefill (ref, ring, w.offset, w.width, 0.0, std::numeric_limits<int>::max());

                // At once, and in stretches cut short by a small work budget.
                for (const int maxWork : { std::numeric_limits<int>::max(), 700 })
                {
                    const auto display = std::make_unique<DisplayBuffer>();
                    display->pushBack (columns);
                    double progress = 0.0;

                    // The sixth argument leaves positions unlimited and the seventh caps the work.
                    // With 700 the refill must resume from its progress across many calls; 5000
                    // calls is only a cap on the loop.
                    for (int call = 0; call < 5000 && progress < 1.0; ++call)
                        progress = DisplayFeed::refill (*display, ring, w.offset, w.width, progress,
                                                        std::numeric_limits<int>::max(), maxWork);

                    const auto what = "capacity " + std::to_string (c.capacity) + ", written " + std::to_string (c.written)
                                    + ", window " + std::to_string (w.offset) + " " + std::to_string (w.width)
                                    + ", columns " + std::to_string (columns) + ", work " + std::to_string (maxWork);
                    ASSERT_EQ (progress, 1.0) << what;
                    expectSame (*display, ref, what.c_str());
                }
            }
        }
    }
}

TEST (DisplayFeed, AWholeLongRingIsRefilledWithinOneBlocksWork)
{
    // 60 s at 48 kHz over 1000 columns, within the work of one 512-sample block (131072).
    constexpr int capacity = 2880000;
    varrow::CircularBuffer ring (capacity);
    std::vector<float> l (4096), r (4096);

    // Whole 4096-sample blocks are written until at least capacity + 777 samples are in, so the
    // ring has wrapped. The left channel is a sine whose envelope restarts every 50000 samples,
    // and the right a slower cosine.
    for (long long written = 0; written < capacity + 777; written += 4096)
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            const auto t = (double) (written + (long long) i);
            l[i] = (float) std::sin (t * 0.001) * (float) std::exp (-std::fmod (t, 50000.0) * 1.0e-4);
            r[i] = (float) std::cos (t * 0.0007);
        }

        ring.writeBlock (l.data(), r.data(), 4096);
    }

    const auto display = std::make_unique<DisplayBuffer>();
    display->pushBack (1000);
    ReferenceColumns ref (1000);
    referenceRefill (ref, ring, 0.0, 1.0, 0.0, capacity);

    // 2880000 positions over 1000 columns must finish in one call with a work budget of 131072.
    EXPECT_EQ (DisplayFeed::refill (*display, ring, 0.0, 1.0, 0.0, std::numeric_limits<int>::max(), 131072), 1.0);
    expectSame (*display, ref, "whole ring at once");

    // A block with an eighth of that work still covers far more positions than it has work.
    const auto partly = std::make_unique<DisplayBuffer>();
    partly->pushBack (1000);
    const double progress = DisplayFeed::refill (*partly, ring, 0.0, 1.0, 0.0, std::numeric_limits<int>::max(), 16384);
    // With 16384 work the call must cover over four times as many positions as its budget, yet not
    // the whole ring.
    EXPECT_GT (progress * capacity, 4.0 * 16384);
    EXPECT_LT (progress, 1.0);
}
