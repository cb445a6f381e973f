#include "support/RealtimeGuard.h"
#include "support/TestEnvironment.h"
#include "support/WavFile.h"

#include "export/SnippetExport.h"

#include <gtest/gtest.h>

using namespace quorvel::test;

namespace
{

TEST (ExportMemory, AnExportOfAWholeLongRingAllocatesABoundedAmount)
{
    // A 600 s ring (at 8 kHz, to keep the file small): silent for its first and last second,
    // sound between. Exporting all of it with trimming reads it three times (two scans, one
    // copy) through one chunk; a copy of the region would take 38 MB.
    constexpr int rate = 8000, capacity = 600 * rate;
    const auto reader = RingReader::create();
    std::unique_ptr<varrow::CircularBuffer> owned;
    reader->replace (owned, std::make_unique<varrow::CircularBuffer> (capacity));
    auto& ring = *owned;
    std::vector<float> block (4000);

    for (int done = 0; done < capacity; done += (int) block.size())
    {
        for (size_t i = 0; i < block.size(); ++i)
        {
            const auto g = done + (int) i;
            block[i] = g < rate || g >= capacity - rate ? 0.0f : 0.25f + (float) (g % 1000) / 4096.0f;
        }

        ring.writeBlock (block.data(), nullptr, (int) block.size());
    }

    clearHome();
    const auto folder = juce::File (recordingFolder());
    SnippetExport::Options options;
    options.sampleRate = rate;
    juce::AudioBuffer<float> buffer (2, SnippetExport::samplesPerCopy);   // as the exporter holds it
    SnippetFileWriter::Result result;
    std::size_t allocated = 0;

    {
        AllocationMeter meter;
        result = SnippetExport::write (folder, juce::Time::getCurrentTime(), *reader, reader->snapshot(), { 0, capacity },
                                       options, buffer);
        allocated = meter.bytes();
    }

    ASSERT_TRUE (result.succeeded()) << result.error;
    EXPECT_LE (allocated, (std::size_t) 1 << 20);

    const auto wav = WavFile::read (result.file);
    ASSERT_EQ (wav.frames, capacity - 2 * rate + 2);   // one silent position kept at each end
    EXPECT_EQ (wav.samples[0].front(), 0.0f);
    EXPECT_EQ (wav.samples[0][1], 0.25f + (float) (rate % 1000) / 4096.0f);
    EXPECT_EQ (wav.samples[1][(size_t) wav.frames - 2], 0.25f + (float) ((capacity - rate - 1) % 1000) / 4096.0f);
    result.file.deleteFile();
    reader->replace (owned, nullptr);
}

} // namespace
