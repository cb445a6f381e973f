/*
 * Implements a stereo ring with one writer, from which readers copy without locks. The audio
 * thread announces each span in `reserved` before it touches samples, and records its progress in
 * `position` afterwards; both hold packed (lap, index) words. A restart swaps in pre-built
 * Channels and brackets the swap with an odd value of restartSequence. Readers take a snapshot()
 * only while no restart runs. copyInto then checks the generation around its copy and reports how
 * many slots the writer announced after the snapshot.
 */
#include "CircularBuffer.h"

#include <algorithm>
#include <thread>

namespace varrow
{

CircularBuffer::Channels::Channels (int numSamples)
    : left (1, numSamples), right (1, numSamples), summary (numSamples)
{
    // Clearing here touches every page, so the audio thread never takes a page fault on them.
    left.clear();
    right.clear();
}

// The AudioBuffers refer to the storage's memory instead of owning it. The storage must therefore
// travel with them, as the constructor and restartWith move and swap it together with left and
// right.
CircularBuffer::Channels::Channels (std::unique_ptr<RingStorage> storageToUse)
    : summary (storageToUse->capacity()), storage (std::move (storageToUse))
{
    const int n = storage->capacity();
    float* l = storage->channel (0);
    float* r = storage->channel (1);
    left.setDataToReferTo (&l, 1, n);
    right.setDataToReferTo (&r, 1, n);

    // Entry by entry, as the writer would have kept it.
    summary.update (l, r, 0, n);
}

namespace
{
// A process-wide counter starting at 1. It forms the high half of each generation, so snapshots of
// different ring objects never compare equal while the counter has not wrapped.
std::uint32_t nextSerial() noexcept
{
    static std::atomic<std::uint32_t> counter { 0 };
    return ++counter;
}
} // namespace

CircularBuffer::CircularBuffer (int initialCapacity)
    : CircularBuffer (Channels (initialCapacity))
{
}

// publishStorage runs before publish so that storagePosition is already set when the first
// position is mirrored into the storage.
CircularBuffer::CircularBuffer (Channels channels)
    : left (std::move (channels.left)), right (std::move (channels.right)), summary (std::move (channels.summary)),
      storage (std::move (channels.storage)), capacity (left.getNumSamples()), serial (nextSerial())
{
    jassert (capacity > 0 && right.getNumSamples() == capacity);
    capacityShared.store (capacity);
    publishStorage();
    publish();
}

std::uint64_t CircularBuffer::pack (int lap, int index) noexcept
{
    // Lap in the high 32 bits, index in the low: lap 3, index 10 packs to 3·2^32 + 10, so a reader
    // loads both as one atomic value.
    return ((std::uint64_t) (std::uint32_t) lap << 32) | (std::uint32_t) index;
}

std::uint64_t CircularBuffer::generationOf (std::uint32_t sequence) const noexcept
{
    return ((std::uint64_t) serial << 32) | sequence;
}

void CircularBuffer::beginWrite (int endIndex) noexcept
{
    // A span that reaches the capacity is announced as index 0 of the next lap, the pair publish
    // will show after wrapping. With capacity 100 and wrapCount 2, writing up to 100 announces (3,
    // 0).
    const auto end = endIndex >= capacity ? pack (wrapCount + 1, 0) : pack (wrapCount, endIndex);
    // A read-modify-write with acquire ordering: the sample writes that follow cannot become
    // visible before the announcement.
    reserved.exchange (end, std::memory_order_acq_rel);
}

void CircularBuffer::publish() noexcept
{
    writeIndexShared.store (writeIndex, std::memory_order_release);
    position.store (pack (wrapCount, writeIndex), std::memory_order_release);

    // After the samples, for a reader in another process (or after this one is gone).
    if (storagePosition != nullptr)
        storagePosition->store (pack (wrapCount - storageLap, writeIndex), std::memory_order_release);
}

void CircularBuffer::publishStorage() noexcept
{
    leftShared.store (left.getReadPointer (0), std::memory_order_release);
    rightShared.store (right.getReadPointer (0), std::memory_order_release);
    storagePosition = storage != nullptr ? storage->positionSlot() : nullptr;
    storageLap = wrapCount;
    // Released last, so a thread that sees the new storage also sees the channel pointers stored
    // above.
    storageShared.store (storage.get(), std::memory_order_release);
}

void CircularBuffer::write (float leftValue, float rightValue) noexcept
{
    beginWrite (writeIndex + 1);
    left.getWritePointer (0)[writeIndex] = leftValue;
    right.getWritePointer (0)[writeIndex] = rightValue;
    summary.update (writeIndex, leftValue + rightValue);

    if (++writeIndex >= capacity)
    {
        ++wrapCount;
        writeIndex = 0;
    }

    publish();
}

void CircularBuffer::writeBlock (const float* leftSource, const float* rightSource, int n) noexcept
{
    // A null left source makes the right one null too, and both channels are then filled with
    // silence below.
    if (rightSource == nullptr)
        rightSource = leftSource;

    auto* l = left.getWritePointer (0);
    auto* r = right.getWritePointer (0);

    for (int done = 0; done < n;)
    {
        // Each chunk stops at the ring's end, so no copy wraps. With capacity 100, writeIndex 90
        // and n 25, there are chunks of 10 and then 15, each announced, summarised and published
        // on its own.
        const int chunk = std::min (n - done, capacity - writeIndex);
        beginWrite (writeIndex + chunk);

        if (leftSource != nullptr)
        {
            std::copy_n (leftSource + done, chunk, l + writeIndex);
            std::copy_n (rightSource + done, chunk, r + writeIndex);
        }
        else
        {
            std::fill_n (l + writeIndex, chunk, 0.0f);
            std::fill_n (r + writeIndex, chunk, 0.0f);
        }

        summary.update (l, r, writeIndex, chunk);

        done += chunk;
        writeIndex += chunk;

        if (writeIndex >= capacity)
        {
            ++wrapCount;
            writeIndex = 0;
        }

        publish();
    }
}

void CircularBuffer::restart (int newCapacity, Channels& fresh) noexcept
{
    restartWith (newCapacity, fresh, 0, false);
}

void CircularBuffer::restartWith (int newCapacity, Channels& fresh, int index, bool full) noexcept
{
    jassert (newCapacity > 0 && index >= 0 && index < newCapacity);
    jassert (fresh.left.getNumSamples() == newCapacity && fresh.right.getNumSamples() == newCapacity);

    // This leaves the counter odd during the swap (it is even whenever no restart runs), and the
    // final store of sequence + 2 makes it even again.
    const auto sequence = restartSequence.fetch_add (1, std::memory_order_acq_rel);

    // Swapping keeps allocation and freeing off the audio thread; the old buffers and storage go
    // back to the caller in `fresh`.
    std::swap (left, fresh.left);
    std::swap (right, fresh.right);
    summary.swap (fresh.summary);
    std::swap (storage, fresh.storage);

    // The storage's first sample starts a lap of its own; a ring that had gone round holds a
    // whole lap before the write head.
    ++wrapCount;
    capacity = newCapacity;
    // With wrapCount 4 before the restart and a new capacity of 48000, the clock of the new
    // storage's first sample is 5 · 48000 = 240000.
    beginClock.store ((std::int64_t) wrapCount * capacity, std::memory_order_relaxed);
    publishStorage();

    if (full)
        ++wrapCount;

    writeIndex = index;

    // No samples are being written, so reserved simply matches the new position, and the odd
    // sequence keeps readers out meanwhile.
    reserved.store (pack (wrapCount, writeIndex), std::memory_order_relaxed);
    writeIndexShared.store (writeIndex, std::memory_order_release);
    capacityShared.store (capacity, std::memory_order_release);
    publish();
    restartSequence.store (sequence + 2, std::memory_order_release);
}

std::int64_t CircularBuffer::Snapshot::clock() const noexcept
{
    // Unpacks the published pair: lap 2, index 5 and capacity 100 give 205.
    return (std::int64_t) (position >> 32) * capacity + (std::int64_t) (std::uint32_t) position;
}

CircularBuffer::Snapshot CircularBuffer::snapshot() const noexcept
{
    // A restart takes constant time on the audio thread; a reader that meets one tries again.
    for (;;)
    {
        const auto sequence = restartSequence.load (std::memory_order_acquire);
        const auto where = position.load (std::memory_order_acquire);
        const int cap = capacityShared.load (std::memory_order_acquire);
        const auto begin = beginClock.load (std::memory_order_relaxed);

        // A snapshot is accepted only when the sequence is even and a read-modify-write confirms
        // it unchanged after the other loads, so all four values come from one ring. Otherwise the
        // reader yields and retries.
        if ((sequence & 1u) == 0 && restartSequence.fetch_add (0, std::memory_order_acq_rel) == sequence)
            return { generationOf (sequence), cap, (int) (std::uint32_t) where, where, begin };

        std::this_thread::yield();
    }
}

template <typename Destination>
CircularBuffer::Overwrite CircularBuffer::copyInto (const Snapshot& since, int first, int numSamples,
                                                    Destination& dest) const noexcept
{
    // The storage must still be the one `since` saw: no restart may have begun or ended since.
    // The checks re-read through read-modify-writes, which see the latest value and keep the
    // reads before them from moving past them.
    const auto latestGeneration = [this] { return generationOf (restartSequence.fetch_add (0, std::memory_order_acq_rel)); };

    // A default snapshot has capacity 0 and always gets sameRing false.
    if (since.capacity <= 0 || latestGeneration() != since.generation)
        return {};

    const int cap = since.capacity;
    const float* l = leftShared.load (std::memory_order_acquire);
    const float* r = rightShared.load (std::memory_order_acquire);

    // Checked again after loading the channel pointers, so that they belong to the snapshot's
    // storage and not to one swapped in between.
    if (latestGeneration() != since.generation)
        return {};

    const int n = std::clamp (numSamples, 0, cap);
    // Brings first into [0, cap) even when it is negative: with cap 100, first -3 becomes 97.
    first = ((first % cap) + cap) % cap;

    for (int done = 0; done < n;)
    {
        const int from = (first + done) % cap;
        const int chunk = std::min (n - done, cap - from);
        dest.copy (l + from, r + from, done, chunk);
        done += chunk;
    }

    // Everything the writer may have touched since the reference point is announced in `reserved`.
    const auto end = reserved.fetch_add (0, std::memory_order_acq_rel);

    if (latestGeneration() != since.generation)
        return {};

    const auto lapOf = [] (std::uint64_t p) { return (std::int64_t) (std::uint32_t) (p >> 32); };
    const auto indexOf = [] (std::uint64_t p) { return (std::int64_t) (std::uint32_t) p; };
    // The distance from the snapshot's position to the announced end. From (2, 90) to (3, 10) with
    // capacity 100 it is (3−2)·100 + 10 − 90 = 20, clamped at 0.
    return { true, std::max<std::int64_t> (0, (lapOf (end) - lapOf (since.position)) * cap
                                                  + indexOf (end) - indexOf (since.position)) };
}

namespace
{

/** Two channels, each a run of samples. */
struct PlanarDestination
{
    float* left;
    float* right;

    // `at` counts the samples already copied, so the two chunks of a wrapped region land one after
    // the other in the output.
    void copy (const float* l, const float* r, int at, int n) const noexcept
    {
        std::copy_n (l, n, left + at);
        std::copy_n (r, n, right + at);
    }
};

/** Frames of two samples, left then right. */
struct InterleavedDestination
{
    float* frames;

    void copy (const float* l, const float* r, int at, int n) const noexcept
    {
        // Offsets by whole frames of two floats each.
        float* out = frames + 2 * (std::ptrdiff_t) at;

        for (int i = 0; i < n; ++i)
        {
            out[2 * i] = l[i];
            out[2 * i + 1] = r[i];
        }
    }
};

} // namespace

// With sameRing false the destination may already hold copied samples, and none of them are tied
// to the snapshot's storage.
CircularBuffer::Overwrite CircularBuffer::copyRaw (const Snapshot& since, int first, int numSamples,
                                                   float* destLeft, float* destRight) const noexcept
{
    PlanarDestination dest { destLeft, destRight };
    return copyInto (since, first, numSamples, dest);
}

CircularBuffer::Overwrite CircularBuffer::copyRawFrames (const Snapshot& since, int first, int numSamples,
                                                         float* destFrames) const noexcept
{
    InterleavedDestination dest { destFrames };
    return copyInto (since, first, numSamples, dest);
}

} // namespace varrow
