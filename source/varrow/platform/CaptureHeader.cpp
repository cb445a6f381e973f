/*
 * Writes and validates the fixed-layout first page of a capture file. write() zeroes the page,
 * then stores each field at its fixed offset in the machine's byte order. parse() and whyRefused()
 * both run one shared check(). That check tests the header's fields in a fixed order and stops at
 * the first that fails, so a refused header yields exactly one reason. fileBytesFor() and
 * channelOffset() lay the two channels out on page boundaries after the header. The Fields methods
 * derive the held sample count and the newest sample's time from the stored position and time
 * anchor.
 */
#include "CaptureHeader.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace varrow
{

namespace
{

// The eight identifying bytes every header starts with; check() compares them before it trusts any
// other field.
constexpr char magic[8] = { 'Q', 'R', 'V', 'L', 'R', 'I', 'N', 'G' };
constexpr std::uint64_t pageBytes = 4096;
// One byte more than maxLabelBytes, so a full label still leaves a zero inside its field: with 127
// each label field is 128 bytes.
constexpr std::size_t labelBytes = CaptureHeader::maxLabelBytes + 1;

// Offsets of the fields written once.
constexpr std::size_t versionOffset = 8, headerBytesOffset = 12, rateOffset = 16, channelsOffset = 20,
                      capacityOffset = 24, pidOffset = 28, createdOffset = 64, hostOffset = 72,
                      trackOffset = hostOffset + labelBytes, endOfFields = trackOffset + labelBytes;

// The track label ends at 72 + 128 + 128 = 328 bytes, so every field fits inside the one page.
static_assert (endOfFields <= CaptureHeader::size);
// The fields that change while running end at 56 + 4 = 60, so they never overlap the once-written
// fields that start at 64.
static_assert (CaptureHeader::frozenOffset + 4 <= createdOffset);

// memcpy reads a field at any offset without an aligned or type-punned access, in the machine's
// own byte order.
template <typename T>
T load (const unsigned char* bytes, std::size_t offset) noexcept
{
    T value;
    std::memcpy (&value, bytes + offset, sizeof (T));
    return value;
}

template <typename T>
void store (unsigned char* bytes, std::size_t offset, T value) noexcept
{
    std::memcpy (bytes + offset, &value, sizeof (T));
}

// Example: 4097 becomes (4097 + 4095) / 4096 × 4096 = 8192, while 4096 stays 4096.
std::uint64_t roundUpToPage (std::uint64_t n) noexcept
{
    return (n + pageBytes - 1) / pageBytes * pageBytes;
}

/** A label of at most maxLabelBytes, ended by a zero byte within its field, and valid UTF-8. */
std::optional<std::string> readLabel (const unsigned char* bytes, std::size_t offset)
{
    const auto* start = reinterpret_cast<const char*> (bytes + offset);
    // The terminating zero must lie within the field's labelBytes. A field with no zero is refused
    // rather than read past its end.
    const auto* end = static_cast<const char*> (std::memchr (start, 0, labelBytes));

    if (end == nullptr || ! juce::CharPointer_UTF8::isValidString (start, (int) (end - start)))
        return std::nullopt;

    return std::string (start, end);
}

// Copies no terminator: the zero comes from write() having cleared the page first. Because at most
// 127 bytes are copied, the field's last byte stays zero.
void writeLabel (unsigned char* bytes, std::size_t offset, const std::string& text) noexcept
{
    // Cut at a character boundary, so that what is kept stays valid UTF-8.
    std::size_t n = std::min (text.size(), CaptureHeader::maxLabelBytes);

    // Backs off over UTF-8 continuation bytes. Example: a 130-byte name whose byte 127 continues a
    // character begun at 126 is cut to 126 bytes, dropping that whole character.
    while (n > 0 && n < text.size() && (((unsigned char) text[n]) & 0xc0) == 0x80)
        --n;

    std::memcpy (bytes + offset, text.data(), n);
}

/** Checks everything; returns the fields, or the reason in `why`. */
std::optional<CaptureHeader::Fields> check (const void* data, std::size_t available, std::uint64_t fileBytes,
                                            const char*& why) noexcept
{
    // Records the reason and yields an empty result, so each test below is one line.
    const auto fail = [&why] (const char* reason) { why = reason; return std::optional<CaptureHeader::Fields>(); };

    // Both the bytes in hand and the file itself must hold at least a whole header before any
    // offset is read.
    if (data == nullptr || available < CaptureHeader::size || fileBytes < CaptureHeader::size)
        return fail ("shorter than its header");

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (std::memcmp (bytes, magic, sizeof (magic)) != 0)
        return fail ("not a capture file");

    if (load<std::uint32_t> (bytes, versionOffset) != CaptureHeader::currentVersion
        || load<std::uint32_t> (bytes, headerBytesOffset) != CaptureHeader::size
        || load<std::uint32_t> (bytes, channelsOffset) != 2)
        return fail ("of another version");

    const auto rate = load<std::uint32_t> (bytes, rateOffset);
    const auto capacity = load<std::uint32_t> (bytes, capacityOffset);

    if (rate < (std::uint32_t) CaptureHeader::minSampleRate || rate > (std::uint32_t) CaptureHeader::maxSampleRate)
        return fail ("of an impossible sample rate");

    // Capacity is capped at int's maximum so that the int casts below and in fileBytesFor cannot
    // overflow.
    if (capacity == 0 || capacity > (std::uint32_t) std::numeric_limits<int>::max())
        return fail ("of an impossible length");

    // The size must match exactly, so every sample the header promises lies inside the file.
    // Example: capacity 1000 needs 4096 + 2 × 4096 = 12288 bytes.
    if (fileBytes != CaptureHeader::fileBytesFor ((int) capacity))
        return fail ("of the wrong size for its length");

    const auto position = load<std::uint64_t> (bytes, CaptureHeader::positionOffset);
    // The low 32 bits are the write index; the high 32 bits, taken out below, are the completed
    // laps.
    const auto index = (std::uint32_t) position;

    if (index >= capacity)
        return fail ("with its write position outside it");

    const auto frozen = load<std::uint32_t> (bytes, CaptureHeader::frozenOffset);
    const auto pid = load<std::int32_t> (bytes, pidOffset);

    // frozen must be exactly 0 or 1, and the stored process id must be positive.
    if (frozen > 1 || pid <= 0)
        return fail ("with a damaged header");

    auto host = readLabel (bytes, hostOffset);
    auto track = readLabel (bytes, trackOffset);

    if (! host || ! track)
        return fail ("with a damaged name");

    CaptureHeader::Fields f;
    f.sampleRate = (int) rate;
    f.capacity = (int) capacity;
    f.laps = (std::uint32_t) (position >> 32);
    f.writeIndex = (int) index;
    f.frozen = frozen != 0;
    f.anchorWallMs = load<std::int64_t> (bytes, CaptureHeader::anchorWallOffset);
    f.anchorClock = load<std::int64_t> (bytes, CaptureHeader::anchorClockOffset);
    f.createdWallMs = load<std::int64_t> (bytes, createdOffset);
    f.processId = pid;
    f.host = std::move (*host);
    f.track = std::move (*track);
    // Cleared on success, so a non-null why always means refusal.
    why = nullptr;
    return f;
}

} // namespace

std::int64_t CaptureHeader::Fields::heldSamples() const noexcept
{
    // Once any lap is complete the whole ring holds data; before that, only the samples before the
    // write index do.
    return laps > 0 ? capacity : writeIndex;
}

std::int64_t CaptureHeader::Fields::newestWallMs() const noexcept
{
    // The writer notes the time now and then; the samples written since move it on. Worked
    // out in floating point, as a file's fields may hold anything.
    const double clock = (double) laps * (double) capacity + (double) writeIndex;
    // Example at 48000 Hz, capacity 480000, laps 2, writeIndex 24000, anchorClock 960000. The
    // clock is 984000, so 24000 samples have passed and the result is anchorWallMs + 500. Elapsed
    // samples are clamped to 0 to one day's worth.
    const double since = std::clamp (clock - (double) anchorClock, 0.0, (double) sampleRate * 86400.0);
    const double ms = (double) anchorWallMs + since * 1000.0 / (double) std::max (1, sampleRate);
    // The final clamp keeps the double-to-int64 conversion within range whatever the file held.
    return (std::int64_t) std::clamp (ms, 0.0, 4.0e15);
}

std::uint64_t CaptureHeader::fileBytesFor (int capacity) noexcept
{
    return size + 2 * roundUpToPage ((std::uint64_t) std::max (0, capacity) * sizeof (float));
}

// Channel 0 starts right after the header page and channel 1 one rounded channel later. Example:
// capacity 1000 puts the right channel at 4096 + 4096 = 8192.
std::uint64_t CaptureHeader::channelOffset (int capacity, int channel) noexcept
{
    return size + (std::uint64_t) channel * roundUpToPage ((std::uint64_t) std::max (0, capacity) * sizeof (float));
}

void CaptureHeader::write (const Fields& f, void* dest) noexcept
{
    auto* bytes = static_cast<unsigned char*> (dest);
    // Zeroing first matters: the labels rely on it for their terminators, and unused bytes read
    // back as zero.
    std::memset (bytes, 0, size);
    std::memcpy (bytes, magic, sizeof (magic));
    store<std::uint32_t> (bytes, versionOffset, currentVersion);
    store<std::uint32_t> (bytes, headerBytesOffset, (std::uint32_t) size);
    store<std::uint32_t> (bytes, rateOffset, (std::uint32_t) f.sampleRate);
    store<std::uint32_t> (bytes, channelsOffset, 2);
    store<std::uint32_t> (bytes, capacityOffset, (std::uint32_t) f.capacity);
    store<std::int32_t> (bytes, pidOffset, f.processId);
    // Packs laps into the high 32 bits and the index into the low 32 bits, the layout check()
    // unpacks.
    store<std::uint64_t> (bytes, positionOffset, ((std::uint64_t) f.laps << 32) | (std::uint32_t) f.writeIndex);
    store<std::int64_t> (bytes, anchorWallOffset, f.anchorWallMs);
    store<std::int64_t> (bytes, anchorClockOffset, f.anchorClock);
    store<std::uint32_t> (bytes, frozenOffset, f.frozen ? 1u : 0u);
    store<std::int64_t> (bytes, createdOffset, f.createdWallMs);
    writeLabel (bytes, hostOffset, f.host);
    writeLabel (bytes, trackOffset, f.track);
}

std::optional<CaptureHeader::Fields> CaptureHeader::parse (const void* bytes, std::size_t available,
                                                           std::uint64_t fileBytes) noexcept
{
    const char* why = nullptr;
    // The reason is discarded; callers wanting it call whyRefused(), which runs the same check
    // again.
    return check (bytes, available, fileBytes, why);
}

const char* CaptureHeader::whyRefused (const void* bytes, std::size_t available, std::uint64_t fileBytes) noexcept
{
    const char* why = nullptr;
    // Null when the header is accepted, otherwise the first failed test's reason.
    return check (bytes, available, fileBytes, why) ? nullptr : why;
}

} // namespace varrow
