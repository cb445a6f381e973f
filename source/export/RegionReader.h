#pragma once

#include "SnippetExport.h"

/** A region of the capture ring as the ring held it at a snapshot, read in chunks through one
    reused buffer, so that reading a region of any length takes the same memory.

    The region's positions fall into runs whose ring slots follow each other in age: one run, or
    two when the region spans the snapshot's write head (the newest samples up to the head, then
    the oldest ones from it). The writer overwrites slots oldest first, so the samples a run loses
    while it is read are always a stretch at its start: a chunk that loses some also tells that
    every earlier position of its run is lost by now.

    @code
    RegionReader reader (ring, ring.snapshot(), region, SnippetExport::stereo, buffer);

    for (int p = 0; p < reader.size();)
    {
        const int n = reader.chunkAt (p);
        const auto chunk = reader.read (p, n);   // chunk.numSamples samples from p + chunk.lost
        p += n;
    }
    @endcode
*/
class RegionReader
{
public:
    /** `ring` and `buffer` (two channels, resized to a chunk at most) are not owned and must
        outlive the reader. */
    RegionReader (const RingReader& ring, const SnippetExport::Snapshot& since, const SnippetRegion& region,
                  int channelMode, juce::AudioBuffer<float>& buffer);

    /** The region's positions: its length, or the capacity when it is longer. */
    int size() const noexcept   { return numSamples; }

    /** Where the run holding `position` begins and ends. */
    int runStart (int position) const noexcept   { return position < secondRun ? 0 : secondRun; }
    int runEnd (int position) const noexcept     { return position < secondRun ? secondRun : numSamples; }

    /** How many positions the chunk from `position` takes: up to the run's end, at most
        SnippetExport::samplesPerCopy. */
    int chunkAt (int position) const noexcept;

    /** The chunk that ends at `end` when the region is read backwards. */
    int chunkBefore (int end) const noexcept;

    struct Chunk
    {
        int lost = 0;                          // positions at its start the write head overwrote
        int numSamples = 0;                    // the kept positions after them
        const float* channels[2] { nullptr, nullptr };   // the mode's channel first (see SnippetExport::copy)
        RingReader::Status status = RingReader::Status::noRing;   // anything but copied: nothing is there

        bool copied() const noexcept   { return status == RingReader::Status::copied; }
    };

    /** Copies the n positions from `from`, which must lie in one run and number no more than
        SnippetExport::samplesPerCopy. The samples stay in the buffer until the next read. */
    Chunk read (int from, int n);

private:
    const RingReader& ring;
    const SnippetExport::Snapshot since;
    const int first, channelMode;
    juce::AudioBuffer<float>& buffer;
    int numSamples = 0, secondRun = 0;
};
