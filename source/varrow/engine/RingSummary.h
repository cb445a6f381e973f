#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <vector>

namespace varrow
{

/** A minimum/maximum summary of the capture ring, so that any stretch of it can be drawn from
    a few hundred values whatever its length.

    Each level holds, for every entry of 2^shift ring slots, the smallest and the largest sum of
    the two channels (left + right in single precision, as the display adds them) that its slots
    hold. The ring's writer keeps it up to date as it writes and starts an entry afresh when it
    writes the entry's first slot. So every entry describes what its slots hold now, except, on
    each level, the one the write head is inside (part new samples, part old ones): findRange()
    works that one out from the level below it, and at the lowest level from the samples.

    Allocated zeroed (as fresh ring storage is) away from the audio thread; swapped, never resized.
*/
class RingSummary
{
public:
    static constexpr int numLevels = 3;
    static constexpr std::array<int, numLevels> levelShifts { 6, 10, 14 };   // 64, 1024 and 16384 slots an entry

    RingSummary() = default;

    /** The summary of a silent ring of `capacity` slots. */
    explicit RingSummary (int capacity);

    void swap (RingSummary& other) noexcept;

    /** Folds in ring slots [first, first + n) (not past the ring's end), just written with the
        samples that left and right (the ring's storage) now hold there. */
    void update (const float* left, const float* right, int first, int n) noexcept;

    /** Folds in ring slot `index`, just written with two samples of this sum. */
    void update (int index, float sum) noexcept;

    /** Widens lo and hi by the sums of ring slots [first, end) (not past the ring's end) of the
        ring whose storage is left and right and whose write head stands at writeIndex. Gives
        exactly what reading every slot would. Returns the samples and entries it read. */
    int findRange (const float* left, const float* right, int first, int end, int writeIndex,
                   float& lo, float& hi) const noexcept;

    /** The most that findRange() can read for a stretch of `length` slots: its samples, or
        the few entries and samples at its two edges and around the write head, and the
        entries of the top level in between. */
    static int maxWorkFor (juce::int64 length) noexcept;

    /** The memory the entries take, in bytes. */
    std::size_t memoryBytes() const noexcept;

    /** Widens lo and hi by left[i] + right[i] (single-precision sums) over n samples. */
    static void sumRange (const float* left, const float* right, int n, float& lo, float& hi) noexcept;

private:
    struct Level
    {
        std::vector<float> min, max;
    };

    /** Folds the extremes of slots written from x on (up to the end of x's lowest-level entry)
        into the entries that hold x, starting each afresh where x is its first slot. */
    void fold (int x, float lo, float hi) noexcept;

    /** The end of entry `entry` of level k: the ring's end for a last entry cut short. */
    int entryEnd (int k, int entry) const noexcept;

    /** The coarsest level whose entry starts at slot x, ends by `end` and describes its slots
        with the write head at writeIndex; -1 when there is none. */
    int coarsestEntryAt (int x, int end, int writeIndex) const noexcept;

    std::array<Level, numLevels> levels;
    int capacity = 0;
};

} // namespace varrow
