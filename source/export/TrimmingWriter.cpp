/*
 * Passes a snippet's samples to a WavWriter, holding back leading silence until a loud position
 * comes and cutting trailing silence in finish(). All progress sits in two State copies: `now`,
 * advanced by add() through append(), and `atRunStart`, saved by beginRun() and restored by
 * restartRun(), which truncates the stream back to it. lastLoudFrame counts the stream's own
 * frames, so finish() truncates with it directly.
 */
#include "TrimmingWriter.h"
#include "SilenceScan.h"

#include <algorithm>

TrimmingWriter::TrimmingWriter (WavWriter& streamToUse, int channels, float magnitude, bool trimTheStart, bool trimTheEnd) noexcept
    : stream (streamToUse), numChannels (channels), loudMagnitude (magnitude), trimStart (trimTheStart), trimEnd (trimTheEnd)
{
    jassert (numChannels == 1 || numChannels == 2);
    now.started = ! trimStart;
    // The stream may already hold frames, and counting starts from them.
    now.frames = stream.framesWritten();
    atRunStart = now;
}

void TrimmingWriter::beginRun() noexcept
{
    atRunStart = now;
}

bool TrimmingWriter::restartRun()
{
    const bool cut = now.frames != atRunStart.frames;
    now = atRunStart;
    // The stream is truncated only when the run wrote frames.
    return ! cut || stream.truncate (now.frames);
}

bool TrimmingWriter::heardSound() const noexcept
{
    return trimStart ? now.started : (! trimEnd || now.lastLoudFrame >= 0);
}

bool TrimmingWriter::add (const float* const* channels, int numSamples)
{
    if (numSamples <= 0)
        return true;

    if (now.started)
        return append (channels, numSamples);

    const int loud = SilenceScan::firstLoud (channels, numChannels, numSamples, loudMagnitude);

    if (loud < 0)
    {
        // All silence so far: only its last position may still be written.
        for (int c = 0; c < numChannels; ++c)
            now.held[c] = channels[c][numSamples - 1];

        now.holding = true;
        return true;
    }

    now.started = true;
    int from = loud;

    // One silent position before the first loud one is kept: loud at 5 writes from 4, while loud
    // at 0 takes the position held from the previous block.
    if (loud > 0)
        from = loud - 1;
    else if (now.holding)
    {
        const float* held[] { &now.held[0], &now.held[1] };

        if (! append (held, 1))
            return false;
    }

    const float* rest[] { channels[0] + from, numChannels > 1 ? channels[1] + from : nullptr };
    return append (rest, numSamples - from);
}

bool TrimmingWriter::append (const float* const* channels, int numSamples)
{
    if (! stream.write (channels, numSamples))
        return false;

    if (trimEnd)
        if (const int loud = SilenceScan::lastLoud (channels, numChannels, numSamples, loudMagnitude); loud >= 0)
            now.lastLoudFrame = now.frames + loud;

    now.frames += numSamples;
    return true;
}

bool TrimmingWriter::finish()
{
    if (! trimEnd || now.lastLoudFrame < 0)
        return true;

    // With the last loud frame at 99 and 500 written, end is 101, so frame 100 stays as the silent
    // tail.
    const auto end = std::min (now.frames, now.lastLoudFrame + 2);   // one silent position stays

    if (end == now.frames)
        return true;

    now.frames = end;
    return stream.truncate (end);
}
