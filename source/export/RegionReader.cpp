#include "RegionReader.h"

#include <algorithm>

RegionReader::RegionReader (const RingReader& ringToRead, const SnippetExport::Snapshot& snapshot,
                            const SnippetRegion& region, int mode, juce::AudioBuffer<float>& bufferToUse)
    : ring (ringToRead), since (snapshot), first (region.first), channelMode (mode), buffer (bufferToUse)
{
    const int capacity = since.capacity;

    if (capacity <= 0)
        return;

    numSamples = juce::jlimit (0, capacity, region.numSamples);

    // The slot the write head stood at (the oldest) lies `capacity - distance` positions in:
    // from there on the region holds the oldest samples.
    const auto distance = (((std::int64_t) first - since.writeIndex) % capacity + capacity) % capacity;
    secondRun = distance > 0 ? (int) std::min<std::int64_t> (numSamples, capacity - distance) : numSamples;
}

int RegionReader::chunkAt (int position) const noexcept
{
    return std::min (SnippetExport::samplesPerCopy, runEnd (position) - position);
}

int RegionReader::chunkBefore (int end) const noexcept
{
    return std::min (SnippetExport::samplesPerCopy, end - runStart (end - 1));
}

RegionReader::Chunk RegionReader::read (int from, int n)
{
    jassert (n > 0 && n <= SnippetExport::samplesPerCopy && runStart (from) == runStart (from + n - 1));

    // Within one run only the chunk's head can have been overwritten: the copy leaves it out.
    const auto copied = SnippetExport::copy (ring, since, { first + from, n }, channelMode, buffer);

    Chunk chunk;
    chunk.status = copied.status;
    chunk.lost = copied.offset;
    chunk.numSamples = copied.numSamples;
    chunk.channels[0] = buffer.getReadPointer (0) + copied.offset;
    chunk.channels[1] = buffer.getReadPointer (1) + copied.offset;
    return chunk;
}
