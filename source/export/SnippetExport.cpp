#include "SnippetExport.h"
#include "BarSnapping.h"
#include "RegionReader.h"
#include "SilenceScan.h"
#include "SnippetFileName.h"
#include "TrimmingWriter.h"

#include <algorithm>
#include <vector>

juce::String SnippetExport::causeOf (RingReader::Status status)
{
    switch (status)
    {
        case RingReader::Status::replaced:  return "the recording was restarted while the snippet was being copied";
        case RingReader::Status::overtaken: return "the recording went on over the snippet before it could be copied";
        case RingReader::Status::noRing:    return "there is no recording to copy it from";
        case RingReader::Status::copied:    break;
    }

    return {};
}

SnippetExport::Copied SnippetExport::copy (const RingReader& ring, const Snapshot& since, const SnippetRegion& region,
                                           int channelMode, juce::AudioBuffer<float>& storage)
{
    const int capacity = since.capacity;
    const int n = juce::jlimit (0, std::max (0, capacity), region.numSamples);

    if (capacity <= 0)
        return {};

    storage.setSize (2, std::max (1, n), false, false, true);

    // The mode's channel goes into channel 0, which is the one a mono file holds.
    auto* first = storage.getWritePointer (channelMode == monoRight ? 1 : 0);
    auto* second = storage.getWritePointer (channelMode == monoRight ? 0 : 1);
    const auto read = ring.read (since, region.first, n, first, second);

    if (! read.copied())
        return { 0, 0, read.status };

    if (! read.wrapLost.isEmpty())
    {
        // Close the gap: what follows it moves back over it.
        for (auto* channel : { first, second })
            std::copy (channel + read.wrapLost.getEnd(), channel + n, channel + read.wrapLost.getStart());
    }

    return { read.headLost.getEnd(), n - read.headLost.getLength() - read.wrapLost.getLength(), read.status };
}

namespace
{

/** Where an export stands: how many positions it has read of how many, and whether it was
    asked to give up. */
struct Pace
{
    SnippetExport::Progress* progress = nullptr;
    std::int64_t done = 0, total = 1;

    bool cancelled() const noexcept   { return progress != nullptr && progress->cancelled.load(); }

    void advance (int n) noexcept
    {
        done += n;

        if (progress != nullptr)
            progress->fraction.store (std::min (1.0, (double) done / (double) std::max<std::int64_t> (1, total)));
    }
};

/** A silence scan over the region, from its start (the first loud position) or from its end
    (the last); -1 when nothing the ring still held when read is loud. `status` turns from
    copied when the ring was replaced, or overwritten entirely. */
int findSound (RegionReader& reader, bool fromStart, int numChannels, float magnitude, RingReader::Status& status, Pace& pace)
{
    for (int done = 0; done < reader.size() && ! pace.cancelled();)
    {
        const int n = fromStart ? reader.chunkAt (done) : reader.chunkBefore (reader.size() - done);
        const int from = fromStart ? done : reader.size() - done - n;
        const auto chunk = reader.read (from, n);
        status = chunk.status;
        pace.advance (n);

        if (! chunk.copied())
            return -1;

        const int loud = fromStart ? SilenceScan::firstLoud (chunk.channels, numChannels, chunk.numSamples, magnitude)
                                   : SilenceScan::lastLoud (chunk.channels, numChannels, chunk.numSamples, magnitude);
        if (loud >= 0)
            return from + chunk.lost + loud;

        done += n;
    }

    return -1;
}

/** What the copy into the file reads, and which ends it trims. */
struct CopyPlan
{
    int from = 0, to = 0;
    bool trimStart = false, trimEnd = false;
};

enum class Copying { done, soundLost, ringLost, streamFailed, cancelled };

/** Copies positions [from, to) into the writer, a chunk at a time. When the write head overtakes
    the copy inside a run (a chunk that loses its start after the run gave samples), the run
    starts over from there, so that no run has a gap. */
Copying copyInto (RegionReader& reader, int from, int to, TrimmingWriter& out, RingReader::Status& status, Pace& pace)
{
    for (int p = from; p < to;)
    {
        if (pace.cancelled())
            return Copying::cancelled;

        const bool runBegins = p == from || p == reader.runStart (p);
        const int n = std::min (reader.chunkAt (p), to - p);
        const auto chunk = reader.read (p, n);
        status = chunk.status;
        pace.advance (n);

        if (! chunk.copied())
            return Copying::ringLost;

        if (runBegins)
            out.beginRun();
        else if (chunk.lost > 0 && ! out.restartRun())
            return Copying::streamFailed;

        if (! out.add (chunk.channels, chunk.numSamples))
            return Copying::streamFailed;

        p += n;
    }

    return Copying::done;
}

Copying copySnippet (RegionReader& reader, WavWriter& stream, const CopyPlan& plan, int numChannels, float magnitude,
                     RingReader::Status& status, Pace& pace)
{
    TrimmingWriter out (stream, numChannels, magnitude, plan.trimStart, plan.trimEnd);

    // When the sound starts in the second run, the silent position before it can be the first
    // run's last one (the second run's start may be lost by the time the copy gets there).
    const int secondRun = reader.runStart (reader.size() - 1);
    auto copied = Copying::done;

    if (plan.trimStart && secondRun > 0 && plan.from >= secondRun)
        copied = copyInto (reader, secondRun - 1, secondRun, out, status, pace);

    if (copied == Copying::done)
        copied = copyInto (reader, plan.from, plan.to, out, status, pace);

    if (copied != Copying::done)
        return copied;

    if (! out.heardSound())
        return Copying::soundLost;

    return out.finish() ? Copying::done : Copying::streamFailed;
}

} // namespace

SnippetFileWriter::Result SnippetExport::write (const juce::File& folder, juce::Time time, const RingReader& ring,
                                                const Snapshot& since, const SnippetRegion& region,
                                                const Options& options, juce::AudioBuffer<float>& buffer, Progress* progress)
{
    if (since.capacity <= 0)
        return { {}, causeOf (RingReader::Status::noRing) };

    RegionReader reader (ring, since, region, options.channelMode, buffer);
    const int n = reader.size();
    const int numChannels = options.channelMode == stereo ? 2 : 1;
    const float magnitude = SilenceScan::loudMagnitude (options.thresholdDb);
    const CopyPlan whole { 0, n, false, false };
    auto plan = whole;   // without sound, or without trimming
    auto status = RingReader::Status::copied;

    // The scans read the region (at most) once more than the copy: the progress counts both.
    Pace pace { progress, 0, (options.trimSilence ? 2 : 1) * (std::int64_t) std::max (1, n) };

    // The scans tell where the copy begins and ends. What the copy keeps, the scans saw too (the
    // write head only ever takes samples away), so the copy trims the rest as it goes.
    if (options.trimSilence && n > 0)
    {
        const int first = options.keepStart ? 0 : findSound (reader, true, numChannels, magnitude, status, pace);
        const int last = first >= 0 && status == RingReader::Status::copied
                           ? findSound (reader, false, numChannels, magnitude, status, pace) : -1;

        if (pace.cancelled())
            return {};

        if (status != RingReader::Status::copied)
            return { {}, causeOf (status) };

        if (last >= 0)
            plan = { options.keepStart ? 0 : std::max (0, first - 1), std::min (n, last + 2), ! options.keepStart, true };

        // The copy reads what the scans left: the rest of the progress.
        pace = { progress, pace.total - (plan.to - plan.from), pace.total };
    }

    const SnippetFileWriter::Format format { (double) options.sampleRate, numChannels, options.save24Bit ? 24 : 32 };
    SnippetFileWriter file (folder, SnippetFileName::baseName (time, options.appendBpm, options.bpm), format);
    auto* stream = file.stream();

    if (stream == nullptr)
        return { {}, file.failure() };

    auto copied = copySnippet (reader, *stream, plan, numChannels, magnitude, status, pace);

    // The head overwrote all the sound the scans found before the copy got to it: the rest is
    // silence, which is written whole.
    if (copied == Copying::soundLost)
        copied = stream->truncate (0) ? copySnippet (reader, *stream, whole, numChannels, magnitude, status, pace)
                                      : Copying::streamFailed;

    if (copied == Copying::cancelled)
        return {};

    if (copied == Copying::ringLost)
        return { {}, causeOf (status) };

    if (copied != Copying::done)
        return { {}, file.failure() };

    // Snapping only ever pads: the written samples are the kept ones, then silence.
    const auto kept = stream->framesWritten();
    const auto length = options.snapToBars ? BarSnapping::snappedLength ((int) kept, options.sampleRate, options.bpm) : kept;

    if (length > kept && ! stream->writeSilence (length - kept))
        return { {}, file.failure() };

    if (pace.cancelled())
        return {};

    return file.finish();
}

double SnippetExport::loudestLevel (const RingReader& ring, const Snapshot& since, const SnippetRegion& region)
{
    const int n = juce::jlimit (0, std::max (0, since.capacity), region.numSamples);
    std::vector<float> left ((size_t) std::min (n, samplesPerCopy)), right (left.size());
    double loudest = SilenceScan::floorDb;

    for (int done = 0; done < n;)
    {
        const int chunk = std::min (samplesPerCopy, n - done);
        const auto read = ring.read (since, region.first + done, chunk, left.data(), right.data());

        if (! read.copied())
            break;

        // What the writer reached meanwhile reads as silence, which never counts.
        loudest = std::max (loudest, SilenceScan::loudest (left.data(), right.data(), chunk));
        done += chunk;
    }

    return loudest;
}
