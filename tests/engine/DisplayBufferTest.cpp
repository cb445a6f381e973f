/*
 * Tests the per-column store behind the waveform display. Each column keeps an atomic maximum,
 * minimum and lap stamp. pushBack sets how many columns count, clamping that number to the arrays,
 * and resets only those columns. updateColumn and mergeRun follow one stamp rule: a newer stamp
 * restarts a column, and any other stamp only widens it. The last test shows that merging a run's
 * extremes gives the same column as feeding its values one at a time.
 */
#include "varrow/engine/DisplayBuffer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <random>

using varrow::DisplayBuffer;

namespace
{

bool isReset (const DisplayBuffer& d, int c)
{
    // A reset column holds the sentinels and stamp -1. Any value is above emptyMax and below
    // emptyMin, so the next update sets both bounds whatever its stamp.
    return d.columnMax[(size_t) c].load() == DisplayBuffer::emptyMax
        && d.columnMin[(size_t) c].load() == DisplayBuffer::emptyMin
        && d.columnStamp[(size_t) c].load() == -1;
}

} // namespace

TEST (DisplayBuffer, StartsWithEveryColumnEmptyAndTenCounted)
{
    const auto d = std::make_unique<DisplayBuffer>();

    // A new buffer counts ten columns, both in the plain field and in its atomic copy.
    EXPECT_EQ (d->columnCount, 10);
    EXPECT_EQ (d->columnCountShared.load(), 10);

    // All maxColumns entries are checked, not just the ten that count, since pushBack can later
    // count any of them.
    for (int c = 0; c < DisplayBuffer::maxColumns; ++c)
        ASSERT_TRUE (isReset (*d, c)) << c;

    // The sentinels are the extreme finite floats.
    const auto bits = [] (float f) { juce::uint32 u; std::memcpy (&u, &f, sizeof u); return u; };
    EXPECT_EQ (bits (DisplayBuffer::emptyMax), 0xff7fffffu);
    EXPECT_EQ (bits (DisplayBuffer::emptyMin), 0x7f7fffffu);
}

TEST (DisplayBuffer, PushBackResetsOnlyTheColumnsItCounts)
{
    const auto d = std::make_unique<DisplayBuffer>();
    d->pushBack (990);

    // Fills all 990 counted columns with stamp 3, so the later pushBack calls show which columns
    // they touch.
    for (int c = 0; c < 990; ++c)
        d->updateColumn (c, 0.5f, 3);

    // Only columns 0 to 4 are reset; column 5 and column 989 keep the value and stamp they had.
    d->pushBack (5);
    EXPECT_EQ (d->columnCountShared.load(), 5);
    EXPECT_TRUE (isReset (*d, 4));
    EXPECT_EQ (d->columnMax[5].load(), 0.5f);
    EXPECT_EQ (d->columnStamp[989].load(), 3);

    // A count of zero resets nothing.
    d->pushBack (0);
    EXPECT_EQ (d->columnCount, 0);
    EXPECT_EQ (d->columnMax[5].load(), 0.5f);
}

TEST (DisplayBuffer, ColumnCountsAreClampedToTheArrays)
{
    const auto d = std::make_unique<DisplayBuffer>();

    // 25000 is clamped down to maxColumns and -3 up to 0.
    d->pushBack (25000);
    EXPECT_EQ (d->columnCountShared.load(), DisplayBuffer::maxColumns);

    d->pushBack (-3);
    EXPECT_EQ (d->columnCountShared.load(), 0);
}

TEST (DisplayBuffer, StampsDecideBetweenRestartingAndWidening)
{
    // Each step gives a value and its stamp, then the maximum, minimum and stored stamp column 3
    // must hold after that update. The steps are applied in order.
    struct Step { float v; int stamp; float max, min; int storedStamp; };

    const Step steps[] {
        { 0.2f, 0, 0.2f, 0.2f, 0 },      // a reset column takes the first value whatever the stamp
        { -0.1f, 0, 0.2f, -0.1f, 0 },    // same lap: widens
        { 0.1f, 0, 0.2f, -0.1f, 0 },     // inside the range: nothing changes
        { 0.05f, 1, 0.05f, 0.05f, 1 },   // a newer lap restarts the column
        { 0.3f, 0, 0.3f, 0.05f, 0 },     // an older lap widens without restarting (and takes its stamp)
        { 0.3f, 5, 0.3f, 0.3f, 5 },
    };

    const auto d = std::make_unique<DisplayBuffer>();

    for (const auto& s : steps)
    {
        d->updateColumn (3, s.v, s.stamp);
        EXPECT_EQ (d->columnMax[3].load(), s.max) << s.v;
        EXPECT_EQ (d->columnMin[3].load(), s.min) << s.v;
        EXPECT_EQ (d->columnStamp[3].load(), s.storedStamp) << s.v;
    }
}

TEST (DisplayBuffer, MergingARunEqualsMergingItsValuesInTurn)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::uniform_int_distribution<int> stamp (-1, 3), length (1, 6);

    const auto bySample = std::make_unique<DisplayBuffer>();
    const auto byRun = std::make_unique<DisplayBuffer>();

    // 2000 trials, each a run of 1 to 6 values sharing one stamp from -1 to 3. Stamps rise and
    // fall between trials, so restarts, widenings under an older stamp and runs inside the range
    // all occur. The seed fixes the sequence.
    for (int trial = 0; trial < 2000; ++trial)
    {
        const int s = stamp (random);
        // Starting from the float extremes lets the first value of the run set both lo and hi.
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();

        for (int i = length (random); --i >= 0;)
        {
            const float v = value (random);
            bySample->updateColumn (0, v, s);
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }

        // Only the run's extremes and its stamp go to mergeRun; after each trial its column must
        // equal the one built value by value.
        byRun->mergeRun (0, lo, hi, s);

        ASSERT_EQ (byRun->columnMax[0].load(), bySample->columnMax[0].load());
        ASSERT_EQ (byRun->columnMin[0].load(), bySample->columnMin[0].load());
        ASSERT_EQ (byRun->columnStamp[0].load(), bySample->columnStamp[0].load());
    }
}
