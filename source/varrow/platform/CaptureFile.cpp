/*
 * Wraps a mapped, locked capture file as ring storage. The constructor builds the header's live
 * fields as lock-free atomics inside the mapping, seeded from the parsed header. channel() points
 * into the sample area. noteTime() turns the writer's packed (lap, index) position into a
 * sample-clock reading and stamps it with wall time only when it moved. The destructor unmaps,
 * removes the file unless it is kept, then closes both descriptors.
 */
#include "CaptureFile.h"

#include <juce_core/juce_core.h>

#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace varrow
{

namespace
{

template <typename T>
std::atomic<T>* atomicAt (unsigned char* base, std::size_t offset, T value) noexcept
{
    static_assert (std::atomic<T>::is_always_lock_free, "shared between processes, so it must be lock-free");
    // The atomic is constructed in place in the shared bytes, so other processes reading the
    // mapping see the same object.
    return new (base + offset) std::atomic<T> (value);
}

} // namespace

CaptureFile::CaptureFile (int folderDescriptor, std::string folderPath, std::string fileName, int fileDescriptor,
                          void* mapping, std::size_t bytes, const CaptureHeader::Fields& header)
    : folderFd (folderDescriptor), fd (fileDescriptor), folder (std::move (folderPath)), name (std::move (fileName)),
      base (static_cast<unsigned char*> (mapping)), length (bytes), fields (header)
{
    // The live fields become atomics in place, holding what the header says.
    position = atomicAt<std::uint64_t> (base, CaptureHeader::positionOffset,
                                        ((std::uint64_t) header.laps << 32) | (std::uint32_t) header.writeIndex);
    anchorWall = atomicAt<std::int64_t> (base, CaptureHeader::anchorWallOffset, header.anchorWallMs);
    anchorClock = atomicAt<std::int64_t> (base, CaptureHeader::anchorClockOffset, header.anchorClock);
    frozenFlag = atomicAt<std::uint32_t> (base, CaptureHeader::frozenOffset, header.frozen ? 1u : 0u);
}

CaptureFile::~CaptureFile()
{
    munmap (base, length);

    // Removed while still locked, so nobody sees it as an orphan in between.
    if (! keep.load())
        unlinkat (folderFd, name.c_str(), 0);

    // The descriptors close only after the unlink, the order the comment above relies on.
    close (fd);
    close (folderFd);
}

float* CaptureFile::channel (int index) noexcept
{
    jassert (index == 0 || index == 1);
    return reinterpret_cast<float*> (base + CaptureHeader::channelOffset (fields.capacity, index));
}

void CaptureFile::noteTime (std::int64_t wallMilliseconds, bool frozen) noexcept
{
    // The frozen flag is stored on every call, even when the clock has not moved.
    frozenFlag->store (frozen ? 1u : 0u, std::memory_order_relaxed);

    const auto p = position->load (std::memory_order_acquire);
    // The upper 32 bits hold the lap and the lower ones the index: lap 3 and index 500 in a
    // 1000-slot ring give clock 3500.
    const auto clock = (std::int64_t) (p >> 32) * fields.capacity + (std::int64_t) (std::uint32_t) p;

    // Only while the position moves: a frozen capture's newest sample keeps its time.
    if (clock == lastClock)
        return;

    lastClock = clock;
    anchorClock->store (clock, std::memory_order_relaxed);
    // Wall time is stored last, with release, after the clock, so a reader that acquires it also
    // sees the matching clock.
    anchorWall->store (wallMilliseconds, std::memory_order_release);
}

} // namespace varrow
