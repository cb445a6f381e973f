#pragma once

#include "WavWriter.h"

#include <cstdint>

/** Writes a snippet's samples into a WAV stream as they are read, trimming its silence on the
    way: before the first loud position nothing is written but the one position just before it,
    and finish() cuts the file one position after the last loud one. Without sound the snippet
    is not trimmed at all, which only the caller can do (heardSound() tells).

    The samples come in runs (see RegionReader). A run can be started over: the samples it gave
    so far go, and the writer stands where it stood when the run began.
*/
class TrimmingWriter
{
public:
    /** `stream` is not owned. A loud position has a channel that reaches `loudMagnitude`
        (SilenceScan::loudMagnitude); trimStart and trimEnd say which ends are trimmed. */
    TrimmingWriter (WavWriter& stream, int numChannels, float loudMagnitude, bool trimStart, bool trimEnd) noexcept;

    /** Marks where the next run begins. */
    void beginRun() noexcept;

    /** Forgets what the current run gave so far. False when the stream failed. */
    bool restartRun();

    /** Adds the next numSamples positions of the first numChannels channels. False when the
        stream failed. */
    bool add (const float* const* channels, int numSamples);

    /** Whether a loud position came, so that trimming had something to keep. */
    bool heardSound() const noexcept;

    /** Cuts the trailing silence. False when the stream failed. */
    bool finish();

private:
    struct State
    {
        std::int64_t frames = 0;          // written to the stream
        std::int64_t lastLoudFrame = -1;  // the stream's frame of the last loud position
        bool started = false;             // the first loud position has come
        bool holding = false;             // `held` is the position before whatever comes next
        float held[2] {};
    };

    bool append (const float* const* channels, int numSamples);

    WavWriter& stream;
    const int numChannels;
    const float loudMagnitude;
    const bool trimStart, trimEnd;
    State now, atRunStart;
};
