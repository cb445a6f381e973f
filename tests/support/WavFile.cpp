/*
 * Reads WAV files with libsndfile, apart from the framework's own reader, and walks a file's RIFF
 * chunks by hand. read fills a WavFile with the header's values and the samples split by channel,
 * and riffChunkIds lists the ids of the top-level chunks in order.
 */
#include "support/WavFile.h"

#include <sndfile.h>

namespace quorvel::test
{

WavFile WavFile::read (const juce::File& file)
{
    WavFile wav;
    SF_INFO info {};
    // When opening fails, the result keeps opened false, zero fields and no samples.
    SNDFILE* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (handle == nullptr)
        return wav;

    wav.opened = true;
    wav.sampleRate = info.samplerate;
    wav.channels = info.channels;
    wav.format = info.format;
    wav.frames = info.frames;

    // All frames are read as floats into one interleaved buffer; read may fall short of
    // info.frames, so the channel vectors are sized by what was read, while frames keeps the
    // header's count.
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const auto read = sf_readf_float (handle, interleaved.data(), info.frames);
    sf_close (handle);

    wav.samples.assign ((size_t) info.channels, std::vector<float> ((size_t) read));

    // Deinterleaving: with two channels, frame i's first channel is at 2i and its second at 2i +
    // 1.
    for (sf_count_t i = 0; i < read; ++i)
        for (int c = 0; c < info.channels; ++c)
            wav.samples[(size_t) c][(size_t) i] = interleaved[(size_t) (i * info.channels + c)];

    return wav;
}

// Both checks need the WAV container as well as the subtype, so the same sample type in another
// container gives false.
bool WavFile::isFloat() const   { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT; }
bool WavFile::isPcm24() const   { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24; }

juce::StringArray riffChunkIds (const juce::File& file)
{
    juce::MemoryBlock bytes;
    juce::StringArray ids;

    // An unreadable file, one shorter than 12 bytes, or one without RIFF at 0 and WAVE at 8 gives
    // an empty list.
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return ids;

    const auto* data = static_cast<const char*> (bytes.getData());

    if (juce::String (data, 4) != "RIFF" || juce::String (data + 8, 4) != "WAVE")
        return ids;

    // Each chunk is a 4-byte id, a 4-byte little-endian size and data padded to even length: a
    // size of 16 moves on by 24 and a size of 5 by 14. The loop stops once fewer than 8 bytes
    // remain, so a last chunk whose size runs past the end still has its id listed.
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        ids.add (juce::String (data + at, 4));
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (data + at + 4);
        at += 8 + size + (size & 1);
    }

    return ids;
}

} // namespace quorvel::test
