#pragma once

#include "CaptureHeader.h"
#include "varrow/engine/RingStorage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varrow
{

/** One capture's file in shared memory, mapped and locked for as long as this object lives:
    the ring's storage (see CaptureHeader for its layout).

    The lock tells other processes that the capture is live. A clean end (this object going)
    removes the file; a process that dies leaves it behind, unlocked: an orphan, which a later
    start finds and adopts (CaptureStore). */
class CaptureFile final : public RingStorage
{
public:
    ~CaptureFile() override;

    float* channel (int index) noexcept override;
    int capacity() const noexcept override   { return fields.capacity; }
    std::atomic<std::uint64_t>* positionSlot() noexcept override   { return position; }
    void noteTime (std::int64_t wallMilliseconds, bool frozen) noexcept override;

    int sampleRate() const noexcept   { return fields.sampleRate; }

    /** The file's name in its folder, and the folder's path. */
    const std::string& getName() const noexcept     { return name; }
    const std::string& getFolder() const noexcept   { return folder; }

    /** Whether the file stays when this object goes (unlocked, an orphan again) rather than
        being removed. */
    void keepAsOrphan (bool shouldKeep) noexcept   { keep.store (shouldKeep); }

    /** Takes an open, locked file and its mapping of `bytes` (its whole length), whose header
        holds `header`. Owns all three from here on. */
    CaptureFile (int folderDescriptor, std::string folderPath, std::string fileName, int fileDescriptor,
                 void* mapping, std::size_t bytes, const CaptureHeader::Fields& header);

    CaptureFile (const CaptureFile&) = delete;
    CaptureFile& operator= (const CaptureFile&) = delete;

private:
    const int folderFd, fd;
    const std::string folder, name;
    unsigned char* const base;
    const std::size_t length;
    const CaptureHeader::Fields fields;
    std::atomic<std::uint64_t>* position;
    std::atomic<std::int64_t>* anchorWall;
    std::atomic<std::int64_t>* anchorClock;
    std::atomic<std::uint32_t>* frozenFlag;
    std::int64_t lastClock = -1;
    std::atomic<bool> keep { false };
};

} // namespace varrow
