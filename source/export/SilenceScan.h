#pragma once

#include <juce_core/juce_core.h>

/** What counts as silence, in one place for everything that asks: trimming snippets and takes,
    calibration, and what starts and holds a sound-activated take.

    A sample's level is that of its magnitude, so a negative half-cycle is as loud as a
    positive one. A position is loud when any of the scanned channels reaches the threshold
    (loudMagnitude()); at the floor of -150 dB every position is loud, so trimming keeps
    everything. Sound that starts or holds a take is held to one more rule (soundMagnitude()):
    digital silence is never sound, whatever the threshold.
*/
class SilenceScan
{
public:
    static constexpr double floorDb = -150.0;

    /** 20 log10 |x|, and floorDb for magnitudes below 2^-25 (zero included) or anything lower. */
    static double level (float x) noexcept;

    /** The loudest level among the samples of both channels, from floorDb. */
    static double loudest (const float* left, const float* right, int numSamples) noexcept;

    /** Finds the kept range [start, end] of a snippet of numSamples positions: one position of
        silence is left before the first loud position and after the last. Without any loud
        position the whole snippet is kept; with keepStart the start is never moved. */
    static juce::Range<int> keptRange (const float* const* channels, int numChannels, int numSamples,
                                       double thresholdDb, bool keepStart) noexcept;

    /** The smallest magnitude whose level reaches the threshold (infinity when none does): the
        scans compare magnitudes with it instead of taking a logarithm per sample. */
    static float loudMagnitude (double thresholdDb) noexcept;

    /** The first and the last loud position among numSamples, a loud one being where any of the
        channels reaches `magnitude` (see loudMagnitude); -1 when there is none. */
    static int firstLoud (const float* const* channels, int numChannels, int numSamples, float magnitude) noexcept;
    static int lastLoud (const float* const* channels, int numChannels, int numSamples, float magnitude) noexcept;

    /** The smallest magnitude that starts or holds a sound-activated take: loudMagnitude(), but
        never zero, so that digital silence never does, even at the floor. */
    static float soundMagnitude (double thresholdDb) noexcept;

    /** Channels [firstChannel, firstChannel + numChannels) of frames of two samples each (left,
        right) from `from` up to numFrames: the first and the last loud frame, or -1. */
    static int firstLoudFrame (const float* frames, int firstChannel, int numChannels, int from, int numFrames,
                               float magnitude) noexcept;
    static int lastLoudFrame (const float* frames, int firstChannel, int numChannels, int from, int numFrames,
                              float magnitude) noexcept;

private:
    static bool isLoud (const float* const* channels, int numChannels, int i, float magnitude) noexcept;
};
