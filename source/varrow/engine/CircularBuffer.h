#pragma once

#include "RingStorage.h"
#include "RingSummary.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace varrow
{

/** The rolling two-channel capture ring.

    One thread (the audio thread) writes samples and restarts the ring; other threads read
    the published index and capacity, and copy regions out through RingReader, which keeps the
    storage alive while they read and tells which samples the writer overwrote meanwhile. The writer keeps a summary of
    the samples beside them (RingSummary), which only the audio thread reads.
*/
class CircularBuffer
{
public:
    /** Storage for both channels and their summary, created (zeroed) away from the audio
        thread and handed to restart(), which swaps it with the ring's own so that the audio
        thread never allocates. */
    struct Channels
    {
        /** Zeroed channels in the process's own memory. */
        explicit Channels (int numSamples);

        /** The storage's channels as they stand, with their summary worked out from them. */
        explicit Channels (std::unique_ptr<RingStorage> storage);

        juce::AudioBuffer<float> left, right;
        RingSummary summary;
        std::unique_ptr<RingStorage> storage;   // null for the process's own memory
    };

    /** Which ring a reader saw and where its write head stood: the reference point of the
        copies that follow, so that a region worked out from this capacity is copied from this
        very ring and samples overwritten since are known. */
    struct Snapshot
    {
        std::uint64_t generation = 0;   // this ring object and its restart count
        int capacity = 0;               // 0: no ring
        int writeIndex = 0;
        std::uint64_t position = 0;     // lap and index, as the writer publishes them
        std::int64_t begin = 0;         // the clock of this storage's first sample

        /** The ring's sample clock at this point: laps × capacity + write index. */
        std::int64_t clock() const noexcept;

        /** The ring object this snapshot was taken of (restarts keep it). */
        std::uint32_t ringSerial() const noexcept   { return (std::uint32_t) (generation >> 32); }
    };

    /** What a raw copy found out about the writer: whether the storage was still the one the
        snapshot saw, and how many slots the writer had announced since the snapshot by the end
        of the copy. Which copied samples those slots are is the reader's to work out. */
    struct Overwrite
    {
        bool sameRing = false;
        std::int64_t slots = 0;
    };

    explicit CircularBuffer (int capacity);

    /** A ring on these channels, empty and starting at their first slot. */
    explicit CircularBuffer (Channels channels);

    /** Writes one stereo sample at the write head and advances it. Audio thread. */
    void write (float leftValue, float rightValue) noexcept;

    /** The sample clock: laps × capacity + write index, the samples written since the ring
        began (a restart moves it on to a whole lap of the new capacity). Audio thread. */
    std::int64_t clock() const noexcept   { return (std::int64_t) wrapCount * capacity + writeIndex; }

    /** Writes n samples as n calls to write() would; a null left source writes silence and a
        null right source repeats the left one. Audio thread. */
    void writeBlock (const float* leftSource, const float* rightSource, int n) noexcept;

    /** Empties the ring by adopting the zeroed channels in `fresh` (which must hold exactly
        newCapacity samples); the old channels are left in `fresh` for release elsewhere.
        Audio thread; constant time. */
    void restart (int newCapacity, Channels& fresh) noexcept;

    /** As restart(), but `fresh` holds a recorded ring whose write head stood at `index`,
        having gone round `full` or not: those samples become the ring's, oldest to newest
        as they were written, and writing goes on from there. Audio thread; constant time. */
    void restartWith (int newCapacity, Channels& fresh, int index, bool full) noexcept;

    /** The storage the ring writes into, when it is not the process's own memory. Any thread;
        it lives while its ring is the live one and the thread that frees swapped-out storage
        does not free it. */
    RingStorage* liveStorage() const noexcept   { return storageShared.load (std::memory_order_acquire); }

    /** The ring and its write head as a reader sees them now. Never blocks the writer. */
    Snapshot snapshot() const noexcept;

    /** Copies numSamples slots (at most one capacity) from ring index `first`, wrapping at the
        capacity, as they stand now, and tells how far the writer has come since `since`. Nothing
        is checked or zeroed beyond that: readers copy through RingReader, which keeps the
        storage alive and works out which samples the writer took. Never blocks the writer. */
    Overwrite copyRaw (const Snapshot& since, int first, int numSamples, float* destLeft, float* destRight) const noexcept;

    /** As above, into numSamples frames of two samples each, left then right. */
    Overwrite copyRawFrames (const Snapshot& since, int first, int numSamples, float* destFrames) const noexcept;

    /** Tells this ring object from earlier and later ones. */
    std::uint32_t serialNumber() const noexcept   { return serial; }

    juce::AudioBuffer<float> left, right;
    RingSummary summary;   // of left + right as they stand; the audio thread's only
    std::unique_ptr<RingStorage> storage;   // where left and right live, unless in their own memory
    int capacity = 0;
    std::atomic<int> capacityShared { 0 };
    int writeIndex = 0;
    std::atomic<int> writeIndexShared { 0 };
    int wrapCount = 0;

private:
    static std::uint64_t pack (int lap, int index) noexcept;
    std::uint64_t generationOf (std::uint32_t sequence) const noexcept;
    void beginWrite (int endIndex) noexcept;
    void publish() noexcept;
    void publishStorage() noexcept;

    template <typename Destination>
    Overwrite copyInto (const Snapshot& since, int first, int numSamples, Destination& dest) const noexcept;

    // Readers see (lap, index) pairs as one value. `reserved` announces how far the writer is
    // about to write before it touches the samples; `position` says how far it has written.
    // (Mutable because readers check them with read-modify-writes that add nothing.)
    mutable std::atomic<std::uint64_t> reserved { 0 };
    std::atomic<std::uint64_t> position { 0 };
    mutable std::atomic<std::uint32_t> restartSequence { 0 };   // odd while a restart is under way
    std::atomic<std::int64_t> beginClock { 0 };                 // the clock of the storage's first sample
    std::atomic<const float*> leftShared { nullptr }, rightShared { nullptr };
    std::atomic<RingStorage*> storageShared { nullptr };
    std::atomic<std::uint64_t>* storagePosition = nullptr;   // the storage's copy of `position`
    int storageLap = 0;                                        // the lap its first sample was written in
    const std::uint32_t serial;   // tells this ring from earlier and later ones

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircularBuffer)
};

} // namespace varrow
