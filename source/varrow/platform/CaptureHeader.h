#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace varrow
{

/** The first page of a capture file: what a reader needs to trust the samples behind it.

    A capture file is this header (one page), then the left channel's samples, then the
    right's, each as 32-bit floats starting on a page. The writer's position, the time stamp
    and the freeze flag change while the capture runs; everything else is written once.

    Fields are stored in the machine's byte order at fixed offsets; parse() checks every one
    against its range and the file's real size, so a file of any content is at worst refused.
*/
class CaptureHeader
{
public:
    static constexpr std::size_t size = 4096;
    static constexpr std::uint32_t currentVersion = 1;
    static constexpr int minSampleRate = 1000;
    static constexpr int maxSampleRate = 1536000;
    static constexpr std::size_t maxLabelBytes = 127;

    // Offsets of the fields that change while the capture runs (8-byte aligned).
    static constexpr std::size_t positionOffset = 32;       // u64: lap << 32 | index, from the file's first sample
    static constexpr std::size_t anchorWallOffset = 40;     // i64: wall-clock ms at which...
    static constexpr std::size_t anchorClockOffset = 48;    // i64: ...the position's clock (laps × capacity + index) was this
    static constexpr std::size_t frozenOffset = 56;         // u32: 1 while frozen

    struct Fields
    {
        int sampleRate = 0;
        int capacity = 0;
        std::uint32_t laps = 0;           // whole laps written (a ring that went round has laps > 0)
        int writeIndex = 0;
        bool frozen = false;
        std::int64_t anchorWallMs = 0;
        std::int64_t anchorClock = 0;
        std::int64_t createdWallMs = 0;
        int processId = 0;
        std::string host, track;          // empty where unknown

        /** The samples the ring holds: all of it once it went round. */
        std::int64_t heldSamples() const noexcept;

        /** The wall-clock time of the newest sample, in ms since 1970. */
        std::int64_t newestWallMs() const noexcept;
    };

    /** The bytes of a whole file for this capacity: the header and both channels. */
    static std::uint64_t fileBytesFor (int capacity) noexcept;

    /** The offset of a channel's first sample (0 left, 1 right). */
    static std::uint64_t channelOffset (int capacity, int channel) noexcept;

    /** Writes a header into `dest` (size bytes, zeroed first). */
    static void write (const Fields& fields, void* dest) noexcept;

    /** Reads and checks a header: `bytes` holds `available` bytes of the file's start, and the
        file is `fileBytes` long. Nothing when any field is out of range or the size does not
        match the capacity. */
    static std::optional<Fields> parse (const void* bytes, std::size_t available, std::uint64_t fileBytes) noexcept;

    /** Why parse() refused a header, in a few words. */
    static const char* whyRefused (const void* bytes, std::size_t available, std::uint64_t fileBytes) noexcept;
};

} // namespace varrow
