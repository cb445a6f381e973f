#include "WavWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace
{

// The largest RIFF size a plain header can state; beyond it the file becomes RF64.
constexpr std::uint64_t largestRiffSize = 0xffffffffu;

// What the header adds to the data in the RIFF size: "WAVE", the JUNK or ds64 chunk, the
// format chunk as the extended format takes it, and the data chunk's own header.
constexpr std::uint64_t riffOverhead = 4 + (8 + 28) + (8 + 40) + 8;

// What lies behind the cache window is waited for and dropped in steps of this much: requests
// large enough for the disk.
constexpr std::int64_t releaseStepBytes = 1 << 20;

class HeaderBytes
{
public:
    void text (const char* four)      { std::memcpy (bytes + used, four, 4); used += 4; }
    void u16 (std::uint32_t v)        { for (int i = 0; i < 2; ++i) bytes[used++] = (char) ((v >> (8 * i)) & 0xff); }
    void u32 (std::uint32_t v)        { for (int i = 0; i < 4; ++i) bytes[used++] = (char) ((v >> (8 * i)) & 0xff); }
    void u64 (std::uint64_t v)        { for (int i = 0; i < 8; ++i) bytes[used++] = (char) ((v >> (8 * i)) & 0xff); }
    void zeros (int n)                { std::memset (bytes + used, 0, (size_t) n); used += n; }
    void raw (const unsigned char* b, int n)   { std::memcpy (bytes + used, b, (size_t) n); used += n; }

    char bytes[WavWriter::headerBytes] {};
    int used = 0;
};

/** The 104 header bytes for `dataSize` bytes of data, of `frames` frames. */
HeaderBytes headerFor (const WavWriter::Format& format, std::uint64_t dataSize, std::uint64_t frames)
{
    const auto bytesPerFrame = (std::uint32_t) (format.numChannels * format.bitsPerSample / 8);
    const auto rate = (std::uint32_t) format.sampleRate;
    const auto riffSize = riffOverhead + dataSize + (dataSize & 1);
    const bool isRF64 = riffSize > largestRiffSize;
    const std::uint32_t formatTag = format.bitsPerSample < 32 ? 1 : 3;   // PCM, IEEE float

    HeaderBytes h;

    if (! isRF64)
    {
        h.text ("RIFF"); h.u32 ((std::uint32_t) riffSize); h.text ("WAVE");
        h.text ("JUNK"); h.u32 (28 + 24); h.zeros (28 + 24);
        h.text ("fmt "); h.u32 (16);
        h.u16 (formatTag);
    }
    else
    {
        h.text ("RF64"); h.u32 (0xffffffffu); h.text ("WAVE");
        h.text ("ds64"); h.u32 (28); h.u64 (riffSize); h.u64 (dataSize); h.u64 (frames); h.u32 (0);
        h.text ("fmt "); h.u32 (40);
        h.u16 (0xfffe);   // extensible
    }

    h.u16 ((std::uint32_t) format.numChannels);
    h.u32 (rate);
    h.u32 (rate * bytesPerFrame);
    h.u16 (bytesPerFrame);
    h.u16 ((std::uint32_t) format.bitsPerSample);

    if (isRF64)
    {
        static constexpr unsigned char guidTail[] { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        h.u16 (22);
        h.u16 ((std::uint32_t) format.bitsPerSample);
        h.u32 (0);   // no channel mask: one or two channels are mono or stereo
        h.u16 (formatTag);
        h.raw (guidTail, (int) sizeof (guidTail));
    }

    h.text ("data");
    h.u32 (isRF64 ? 0xffffffffu : (std::uint32_t) dataSize);
    jassert (h.used == WavWriter::headerBytes);
    return h;
}

/** A float as the framework's WAV writer stores it in 24 bits: first to 32 bits, rounded. */
std::int32_t toInt24 (float sample) noexcept
{
    const double s = sample;
    const std::int32_t full = s <= -1.0 ? std::numeric_limits<std::int32_t>::min()
                            : s >= 1.0  ? std::numeric_limits<std::int32_t>::max()
                                        : (std::int32_t) juce::roundToInt (std::numeric_limits<std::int32_t>::max() * s);
    return full >> 8;
}

/** Frames [from, from + n) of `channels`, interleaved into `out` in the file's sample format;
    sample i of channel c is channels[c][i * stride]. Each case is a loop of its own, so that the
    compiler can vectorise the common ones. */
template <int stride>
void interleave (const float* const* channels, int numChannels, int bitsPerSample, int from, int n, char* out) noexcept
{
    if (bitsPerSample == 32 && numChannels == 1)
    {
        const float* mono = channels[0] + (std::ptrdiff_t) from * stride;

        if constexpr (stride == 1)
            std::memcpy (out, mono, (size_t) n * 4);
        else
            for (int i = 0; i < n; ++i, out += 4)
                std::memcpy (out, mono + (std::ptrdiff_t) i * stride, 4);

        return;
    }

    if (bitsPerSample == 32)
    {
        const float* left = channels[0] + (std::ptrdiff_t) from * stride;
        const float* right = channels[1] + (std::ptrdiff_t) from * stride;

        for (int i = 0; i < n; ++i, out += 8)
        {
            std::memcpy (out, left + (std::ptrdiff_t) i * stride, 4);
            std::memcpy (out + 4, right + (std::ptrdiff_t) i * stride, 4);
        }

        return;
    }

    for (int i = from; i < from + n; ++i)
    {
        for (int c = 0; c < numChannels; ++c, out += 3)
        {
            const auto v = (std::uint32_t) toInt24 (channels[c][(std::ptrdiff_t) i * stride]);
            out[0] = (char) (v & 0xff);
            out[1] = (char) ((v >> 8) & 0xff);
            out[2] = (char) ((v >> 16) & 0xff);
        }
    }
}

} // namespace

std::unique_ptr<WavWriter> WavWriter::create (const juce::File& file, const Format& format, juce::String& error)
{
    return createAt (AT_FDCWD, file.getFullPathName(), format, error);
}

std::unique_ptr<WavWriter> WavWriter::createAt (int folderFd, const juce::String& name, const Format& format,
                                                juce::String& error)
{
    jassert (format.numChannels == 1 || format.numChannels == 2);
    jassert (format.bitsPerSample == 32 || format.bitsPerSample == 24);

    const int fd = ::openat (folderFd, name.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
    {
        error = std::strerror (errno);
        return nullptr;
    }

    std::unique_ptr<WavWriter> writer (new WavWriter (fd, format));

    if (! writer->updateHeader())
    {
        error = writer->failure();
        writer.reset();
        ::unlinkat (folderFd, name.toRawUTF8(), 0);   // ours: it did not exist before
        return nullptr;
    }

    return writer;
}

std::unique_ptr<WavWriter> WavWriter::reopen (const juce::File& file, juce::String& error)
{
    return reopenAt (AT_FDCWD, file.getFullPathName(), error);
}

std::unique_ptr<WavWriter> WavWriter::reopenAt (int folderFd, const juce::String& name, juce::String& error)
{
    const int fd = ::openat (folderFd, name.toRawUTF8(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);

    if (fd < 0)
    {
        error = std::strerror (errno);
        return nullptr;
    }

    // The header as headerFor() lays it out: the format chunk follows the JUNK chunk in the
    // plain form and the ds64 chunk in the RF64 form; the data chunk starts at the same place.
    unsigned char h[headerBytes] {};
    const auto got = ::pread (fd, h, sizeof (h), 0);
    const auto u16 = [&h] (int at) { return (int) h[at] | ((int) h[at + 1] << 8); };
    const auto u32 = [&u16] (int at) { return (std::uint32_t) u16 (at) | ((std::uint32_t) u16 (at + 2) << 16); };
    const auto is = [&h] (int at, const char* four) { return std::memcmp (h + at, four, 4) == 0; };

    const int fmt = is (0, "RF64") ? 48 : 72;
    const Format format { (double) u32 (fmt + 12), u16 (fmt + 10), u16 (fmt + 22) };
    const bool ours = got == (ssize_t) sizeof (h) && (is (0, "RIFF") || is (0, "RF64")) && is (8, "WAVE")
                      && is (fmt, "fmt ") && is (96, "data") && (format.numChannels == 1 || format.numChannels == 2)
                      && (format.bitsPerSample == 24 || format.bitsPerSample == 32) && format.sampleRate > 0.0;

    if (! ours)
    {
        ::close (fd);
        error = "it is not a recording " + juce::String (got < 0 ? std::strerror (errno) : "of this program");
        return nullptr;
    }

    std::unique_ptr<WavWriter> writer (new WavWriter (fd, format));
    const auto size = (std::int64_t) ::lseek (fd, 0, SEEK_END);
    writer->frames = std::max<std::int64_t> (0, size - headerBytes) / writer->bytesPerFrame;
    writer->released = headerBytes + writer->frames * writer->bytesPerFrame;
    writer->writebackStarted = writer->released;   // what is there already goes back as the system likes
    return writer;
}

WavWriter::WavWriter (int fileDescriptor, const Format& f)
    : fd (fileDescriptor), format (f), bytesPerFrame (f.numChannels * f.bitsPerSample / 8)
{
}

WavWriter::~WavWriter()
{
    close();
}

juce::String WavWriter::failure() const
{
    return error != 0 ? juce::String (std::strerror (error)) : juce::String();
}

std::uint64_t WavWriter::dataBytes() const noexcept
{
    return bias + (std::uint64_t) frames * (std::uint64_t) bytesPerFrame;
}

bool WavWriter::writeBytes (const void* data, size_t numBytes, std::int64_t position)
{
    const auto* bytes = static_cast<const char*> (data);

    for (size_t done = 0; done < numBytes && error == 0;)
    {
        const auto n = ::pwrite (fd, bytes + done, numBytes - done, (off_t) (position + (std::int64_t) done));

        if (n < 0)
        {
            if (errno != EINTR)
                error = errno;

            continue;
        }

        done += (size_t) n;   // a short write is followed by one that tells the cause
    }

    return error == 0;
}

bool WavWriter::appendData (const char* bytes, size_t numBytes)
{
    const auto end = (std::int64_t) headerBytes + frames * bytesPerFrame;

    if (! writeBytes (bytes, numBytes, end))
        return false;

    frames += (std::int64_t) numBytes / bytesPerFrame;
    releaseWrittenPages (end + (std::int64_t) numBytes);
    return true;
}

void WavWriter::releaseWrittenPages (std::int64_t end)
{
    // Writing back starts for every step written; what lies a window behind it is waited for
    // and dropped from the cache, so that the dirty and cached part of the file stays small.
    if (writebackStep > 0 && end - writebackStarted >= writebackStep)
    {
        ::sync_file_range (fd, (off_t) writebackStarted, (off_t) (end - writebackStarted), SYNC_FILE_RANGE_WRITE);
        writebackStarted = end;
    }

    const auto settled = end - cacheWindow;

    if (settled - released >= releaseStepBytes)
    {
        ::sync_file_range (fd, (off_t) released, (off_t) (settled - released),
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        ::posix_fadvise (fd, (off_t) released, (off_t) (settled - released), POSIX_FADV_DONTNEED);
        released = settled;
    }
}

bool WavWriter::write (const float* const* channels, int numFrames)
{
    return writeConverted (channels, numFrames, interleave<1>);
}

bool WavWriter::writeStereoFrames (const float* stereoFrames, int numFrames, int monoChannel)
{
    jassert (monoChannel == 0 || monoChannel == 1);

    // Stereo floats are stored as they lie in memory (every Linux target is little-endian).
    if (format.numChannels == 2 && format.bitsPerSample == 32 && error == 0 && fd >= 0 && numFrames > 0)
        return appendData (reinterpret_cast<const char*> (stereoFrames), (size_t) numFrames * 8);

    const float* channels[] { stereoFrames + (format.numChannels == 1 ? monoChannel : 0), stereoFrames + 1 };
    return writeConverted (channels, numFrames, interleave<2>);
}

bool WavWriter::writeConverted (const float* const* channels, int numFrames, Conversion convert)
{
    if (error != 0 || fd < 0)
        return false;

    const int framesPerBlock = (int) sizeof (conversion) / bytesPerFrame;

    for (int done = 0; done < numFrames;)
    {
        const int n = std::min (framesPerBlock, numFrames - done);
        convert (channels, format.numChannels, format.bitsPerSample, done, n, conversion);

        if (! appendData (conversion, (size_t) n * (size_t) bytesPerFrame))
            return false;

        done += n;
    }

    return true;
}

bool WavWriter::writeSilence (std::int64_t numFrames)
{
    static constexpr int silentFramesPerWrite = 16384;
    static const float zeros[silentFramesPerWrite] {};
    const float* channels[] { zeros, zeros };

    for (std::int64_t done = 0; done < numFrames;)
    {
        const auto n = (int) std::min<std::int64_t> (silentFramesPerWrite, numFrames - done);

        if (! write (channels, n))
            return false;

        done += n;
    }

    return true;
}

bool WavWriter::updateHeader()
{
    if (error != 0 || fd < 0)
        return false;

    const auto size = dataBytes();

    // An odd data size is followed by a pad byte; the next block writes over it.
    if ((size & 1) != 0)
    {
        const char pad = 0;
        writeBytes (&pad, 1, (std::int64_t) headerBytes + frames * bytesPerFrame);
    }

    const auto header = headerFor (format, size, bias / (std::uint64_t) bytesPerFrame + (std::uint64_t) frames);

    if (! writeBytes (header.bytes, (size_t) headerBytes, 0))
        return false;

    if (writebackStep > 0)
        ::sync_file_range (fd, 0, headerBytes, SYNC_FILE_RANGE_WRITE);

    return true;
}

bool WavWriter::appendFramesOf (const WavWriter& source)
{
    jassert (source.bytesPerFrame == bytesPerFrame && source.bias == 0);

    if (error != 0 || fd < 0 || source.fd < 0)
        return false;

    // Through the writer's own buffer: the two files may lie on different file systems.
    const auto total = source.frames * source.bytesPerFrame;
    const auto blockBytes = (std::int64_t) (sizeof (conversion) / (size_t) bytesPerFrame) * bytesPerFrame;

    for (std::int64_t done = 0; done < total;)
    {
        const auto n = ::pread (source.fd, conversion, (size_t) std::min (blockBytes, total - done),
                                (off_t) (headerBytes + done));

        if (n < 0 && errno == EINTR)
            continue;

        // Whole frames only; a partial one is read again with the next block.
        const auto whole = n > 0 ? n / bytesPerFrame * bytesPerFrame : 0;

        if (whole <= 0)
        {
            error = n < 0 ? errno : EIO;
            return false;
        }

        if (! appendData (conversion, (size_t) whole))
            return false;

        done += whole;
    }

    return true;
}

bool WavWriter::truncate (std::int64_t numFrames)
{
    if (error != 0 || fd < 0)
        return false;

    numFrames = std::clamp<std::int64_t> (numFrames, 0, frames);

    if (::ftruncate (fd, (off_t) (headerBytes + numFrames * bytesPerFrame)) != 0)
    {
        error = errno;
        return false;
    }

    frames = numFrames;
    released = std::min (released, (std::int64_t) headerBytes + frames * bytesPerFrame);
    writebackStarted = std::min (writebackStarted, (std::int64_t) headerBytes + frames * bytesPerFrame);
    return updateHeader();
}

bool WavWriter::close (bool syncToDisk)
{
    if (fd < 0)
        return error == 0;

    if (error == 0)
        updateHeader();

    if (error == 0 && syncToDisk && ::fsync (fd) != 0)
        error = errno;

    if (::close (fd) != 0 && error == 0)
        error = errno;

    fd = -1;
    return error == 0;
}
