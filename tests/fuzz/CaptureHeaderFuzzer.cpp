// Feeds arbitrary bytes to the capture file's header reader, as a file of any content and size
// may lie in the capture folder. The input is read twice: as a whole file, and as a header
// whose file length is given by the input's first 8 bytes. Whatever the reader accepts must
// describe a file that can be mapped as it says, and read back the same once written again.

#include "varrow/platform/CaptureHeader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace
{

using varrow::CaptureHeader;

void require (bool holds, const char* what)
{
    if (! holds)
    {
        std::fprintf (stderr, "accepted header: %s\n", what);
        std::abort();
    }
}

auto asTuple (const CaptureHeader::Fields& f)
{
    return std::tie (f.sampleRate, f.capacity, f.laps, f.writeIndex, f.frozen, f.anchorWallMs, f.anchorClock,
                     f.createdWallMs, f.processId, f.host, f.track);
}

void check (const std::uint8_t* bytes, std::size_t available, std::uint64_t fileBytes)
{
    const auto fields = CaptureHeader::parse (bytes, available, fileBytes);
    const char* why = CaptureHeader::whyRefused (bytes, available, fileBytes);

    if (! fields)
    {
        require (why != nullptr && *why != 0, "refused without a reason");
        return;
    }

    require (why == nullptr, "accepted and refused at once");
    require (fields->sampleRate >= CaptureHeader::minSampleRate && fields->sampleRate <= CaptureHeader::maxSampleRate,
             "sample rate out of range");
    require (fields->capacity > 0, "no capacity");
    require (fields->writeIndex >= 0 && fields->writeIndex < fields->capacity, "write index outside the ring");
    require (fileBytes == CaptureHeader::fileBytesFor (fields->capacity), "file size not that of its capacity");
    require (CaptureHeader::channelOffset (fields->capacity, 0) >= CaptureHeader::size
                 && CaptureHeader::channelOffset (fields->capacity, 1) + (std::uint64_t) fields->capacity * sizeof (float) <= fileBytes,
             "channels outside the file");
    require (fields->processId > 0, "no process");
    require (fields->host.size() <= CaptureHeader::maxLabelBytes && fields->track.size() <= CaptureHeader::maxLabelBytes,
             "label too long");

    const auto held = fields->heldSamples();
    require (held >= 0 && held <= fields->capacity, "holds more than the ring");
    require (fields->newestWallMs() >= 0, "newest sample before 1970");

    // Written again, it reads back the same.
    static unsigned char again[CaptureHeader::size];
    CaptureHeader::write (*fields, again);
    const auto reread = CaptureHeader::parse (again, sizeof (again), fileBytes);
    require (reread.has_value() && asTuple (*reread) == asTuple (*fields), "does not read back the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t*, std::size_t);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    check (data, size, size);

    if (size >= sizeof (std::uint64_t))
    {
        std::uint64_t fileBytes = 0;
        std::memcpy (&fileBytes, data, sizeof (fileBytes));
        check (data + sizeof (fileBytes), size - sizeof (fileBytes), fileBytes);
    }

    return 0;
}
