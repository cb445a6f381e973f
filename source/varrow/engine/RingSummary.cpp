/*
 * Keeps three levels of min/max entries over the left + right sums of the ring. The writer calls
 * update(), which cuts each written stretch at lowest-level entry boundaries, finds its extremes
 * with sumRange() and passes them to fold(), which restarts or widens the entry holding it on
 * every level. findRange() walks a stretch greedily, taking at each slot the coarsest usable entry
 * that coarsestEntryAt() finds and reading samples only where none fits. It counts what it read,
 * and maxWorkFor() bounds that count.
 */
#include "RingSummary.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace varrow
{

RingSummary::RingSummary (int capacityToUse)
    : capacity (capacityToUse)
{
    jassert (capacityToUse > 0);

    for (int k = 0; k < numLevels; ++k)
    {
        // Entry counts round up so a partial last entry exists: capacity 1000 at shift 6 gives
        // (1000 + 63) >> 6 = 16 entries, the last covering slots 960 to 999.
        const auto size = (std::size_t) (((juce::int64) capacity + (1 << levelShifts[(size_t) k]) - 1) >> levelShifts[(size_t) k]);
        levels[(size_t) k].min.assign (size, 0.0f);
        levels[(size_t) k].max.assign (size, 0.0f);
    }
}

void RingSummary::swap (RingSummary& other) noexcept
{
    std::swap (levels, other.levels);
    std::swap (capacity, other.capacity);
}

void RingSummary::sumRange (const float* left, const float* right, int n, float& lo, float& hi) noexcept
{
    int i = 0;

   #if defined (__GNUC__)
    // Four lanes at a time, two vectors deep; stretches here are short, so there is no call
    // or buffer per stretch.
    using Lanes = float __attribute__ ((vector_size (16)));
    constexpr int width = 4;

    // Only stretches of at least eight samples take the vector path; the scalar loop below
    // finishes what lies past the last whole pair of vectors, or all of a shorter stretch.
    if (n >= 2 * width)
    {
        const auto sumAt = [left, right] (int j)
        {
            Lanes l, r;
            std::memcpy (&l, left + j, sizeof (Lanes));
            std::memcpy (&r, right + j, sizeof (Lanes));
            return l + r;
        };

        Lanes lowA = sumAt (0), lowB = sumAt (width), highA = lowA, highB = lowB;

        // Each pass reads two vectors. Keeping two accumulators lets their min and max run
        // independently until the lanes are merged below.
        for (i = 2 * width; i + 2 * width <= n; i += 2 * width)
        {
            const auto a = sumAt (i), b = sumAt (i + width);
            lowA = a < lowA ? a : lowA;
            lowB = b < lowB ? b : lowB;
            highA = a > highA ? a : highA;
            highB = b > highB ? b : highB;
        }

        for (int k = 0; k < width; ++k)
        {
            lo = std::min ({ lo, lowA[k], lowB[k] });
            hi = std::max ({ hi, highA[k], highB[k] });
        }
    }
   #endif

    for (; i < n; ++i)
    {
        const float sum = left[i] + right[i];
        lo = std::min (lo, sum);
        hi = std::max (hi, sum);
    }
}

void RingSummary::update (const float* left, const float* right, int first, int n) noexcept
{
    constexpr int fineSize = 1 << levelShifts[0];

    for (int x = first, end = first + n; x < end;)
    {
        // (x | 63) + 1 is the next multiple of 64 above x, so each piece stays inside one
        // lowest-level entry, as fold() needs: x = 100 stops at 128.
        const int stop = std::min (end, (x | (fineSize - 1)) + 1);
        // Extremes start inverted so the first sum replaces both.
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        sumRange (left + x, right + x, stop - x, lo, hi);

        fold (x, lo, hi);
        x = stop;
    }
}

void RingSummary::update (int index, float sum) noexcept
{
    fold (index, sum, sum);
}

void RingSummary::fold (int x, float lo, float hi) noexcept
{
    for (int k = 0; k < numLevels; ++k)
    {
        auto& level = levels[(size_t) k];
        const auto shift = levelShifts[(size_t) k];
        const auto i = (std::size_t) (x >> shift);

        // When x is an entry's first slot, the entry's old extremes are dropped. Otherwise the new
        // ones widen the extremes it already holds.
        if ((x & ((1 << shift) - 1)) == 0)
        {
            level.min[i] = lo;
            level.max[i] = hi;
        }
        else
        {
            level.min[i] = std::min (level.min[i], lo);
            level.max[i] = std::max (level.max[i], hi);
        }
    }
}

int RingSummary::entryEnd (int k, int entry) const noexcept
{
    // A 64-bit shift, clamped to the ring: with capacity 1000, entry 15 of level 0 ends at 1000
    // rather than 1024.
    return (int) std::min<juce::int64> (((juce::int64) entry + 1) << levelShifts[(size_t) k], capacity);
}

int RingSummary::coarsestEntryAt (int x, int end, int writeIndex) const noexcept
{
    for (int k = numLevels; --k >= 0;)
    {
        const auto shift = levelShifts[(size_t) k];
        const int mask = (1 << shift) - 1;

        // Levels are tried from the top down. A level is skipped when x is not its entry's first
        // slot or the entry runs past end.
        if ((x & mask) != 0 || entryEnd (k, x >> shift) > end)
            continue;

        // The entry the head is inside mixes this lap's samples with the last lap's.
        if ((writeIndex >> shift) == (x >> shift) && (writeIndex & mask) != 0)
            continue;

        return k;
    }

    return -1;
}

int RingSummary::findRange (const float* left, const float* right, int first, int end, int writeIndex,
                            float& lo, float& hi) const noexcept
{
    jassert (0 <= first && first <= end && end <= capacity);
    constexpr int fineSize = 1 << levelShifts[0];
    int work = 0;

    for (int x = first; x < end;)
    {
        const int k = coarsestEntryAt (x, end, writeIndex);

        if (k < 0)
        {
            // Up to the next lowest-level entry: the edges of the stretch and the entry at the head.
            const int stop = std::min (end, (x | (fineSize - 1)) + 1);
            sumRange (left + x, right + x, stop - x, lo, hi);
            work += stop - x;
            x = stop;
            continue;
        }

        // A run of entries of this level, as far as the same choice would be made again.
        const auto shift = levelShifts[(size_t) k];
        const int firstEntry = x >> shift;
        int next = entryEnd (k, firstEntry);

        // The run grows while the next slot would choose this level again, so its entries are read
        // as one contiguous stretch.
        while (next < end && coarsestEntryAt (next, end, writeIndex) == k)
            next = entryEnd (k, next >> shift);

        // Entries from firstEntry through the one holding slot next - 1.
        const int count = ((next - 1) >> shift) - firstEntry + 1;
        const auto* lows = levels[(size_t) k].min.data() + firstEntry;
        const auto* highs = levels[(size_t) k].max.data() + firstEntry;

        for (int e = 0; e < count; ++e)
        {
            lo = std::min (lo, lows[e]);
            hi = std::max (hi, highs[e]);
        }

        work += count;
        x = next;
    }

    return work;
}

int RingSummary::maxWorkFor (juce::int64 length) noexcept
{
    // From an edge to the next top-level entry: the samples of a lowest-level entry and the
    // entries of one level less one from each level above it.
    int perEdge = (1 << levelShifts[0]) - 1;

    for (int k = 1; k < numLevels; ++k)
        perEdge += (1 << (levelShifts[(size_t) k] - levelShifts[(size_t) k - 1])) - 1;

    // Three edges (both ends and the write head): a stretch of 100000 slots gives 3 × 93 + (100000
    // >> 14) + 1 = 279 + 6 + 1 = 286.
    return (int) std::min (length, (juce::int64) 3 * perEdge + (length >> levelShifts.back()) + 1);
}

std::size_t RingSummary::memoryBytes() const noexcept
{
    std::size_t bytes = 0;

    for (const auto& level : levels)
        bytes += (level.min.size() + level.max.size()) * sizeof (float);

    return bytes;
}

} // namespace varrow
