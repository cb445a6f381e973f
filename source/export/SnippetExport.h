#pragma once

#include "RingReader.h"
#include "SnippetFileWriter.h"
#include "SnippetRegion.h"

#include <atomic>

/** Takes a region of the capture ring to a WAV file: copies it out of the ring (through the
    RingReader) without holding up the writer, leaves out the samples the write head reached
    meanwhile, trims the silence, snaps the length to bars when asked, names and writes the
    file. The region goes through a buffer of one chunk, so an export of any length takes the
    same memory. */
class SnippetExport
{
public:
    using Snapshot = RingReader::Snapshot;

    enum ChannelMode { stereo = 0, monoLeft = 1, monoRight = 2 };

    struct Options
    {
        int channelMode = stereo;
        bool keepStart = false;       // the playback region never loses its start
        bool trimSilence = true;
        double thresholdDb = -125.0;
        bool snapToBars = false;      // already checked against the host and the option
        double bpm = -1.0;
        bool appendBpm = true;
        int sampleRate = 44100;
        bool save24Bit = false;
    };

    /** Shared with a thread that watches an export: how far it has come, and a request to give
        up (which leaves no file). */
    struct Progress
    {
        std::atomic<double> fraction { 0.0 };   // 0 to 1: the region read, over both passes
        std::atomic<bool> cancelled { false };
    };

    /** The copied snippet: `numSamples` samples from `offset` in both channels of the storage. */
    struct Copied
    {
        int offset = 0;
        int numSamples = 0;
        RingReader::Status status = RingReader::Status::noRing;   // anything but copied: nothing is there
    };

    /** Samples copied per read of the ring: the chunk the export's buffer holds. */
    static constexpr int samplesPerCopy = 65536;

    /** Copies the region, as seen at `since`, into `storage` (2 channels, resized as needed):
        channel 0 holds the channel the mode writes first, channel 1 the other capture channel.
        Samples the writer overwrote since the snapshot, by the end of the copy, are left out,
        so the result can be shorter than the region. A region that does not span the
        snapshot's write head (a stretch behind it, such as a chunk of a recording following
        it) can only lose its start: the kept samples are then the region's last ones. */
    static Copied copy (const RingReader& ring, const Snapshot& since, const SnippetRegion& region,
                        int channelMode, juce::AudioBuffer<float>& storage);

    /** Scans, copies, trims, snaps and writes the snippet into `folder`; the file is named from
        `time`. The region goes through `buffer` (resized to one chunk at most) a chunk at a time:
        the silence scans first, then the copy into the file, which trims as it goes. Each stretch
        of the region whose slots follow each other in the ring keeps its samples from the first
        one the write head had not reached when the copy got to it. With `progress`, the export
        tells how far it has come and gives up when asked (a result with neither file nor
        error). */
    static SnippetFileWriter::Result write (const juce::File& folder, juce::Time time, const RingReader& ring,
                                            const Snapshot& since, const SnippetRegion& region,
                                            const Options& options, juce::AudioBuffer<float>& buffer,
                                            Progress* progress = nullptr);

    /** The loudest level of both capture channels over the region, read in bounded chunks;
        samples overwritten meanwhile do not count. */
    static double loudestLevel (const RingReader& ring, const Snapshot& since, const SnippetRegion& region);

    /** Why nothing could be copied, told to the user: for a read that did not copy. */
    static juce::String causeOf (RingReader::Status status);
};
