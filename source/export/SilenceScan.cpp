/*
 * Converts sample magnitudes to decibel levels and finds the loud positions of a snippet without
 * taking a logarithm per sample. loudMagnitude() turns a threshold in dB into the smallest float
 * magnitude that reaches it, and the scans compare each sample's absolute value with that
 * magnitude. They read either planar channels or interleaved two-sample frames. keptRange()
 * combines the scans to trim silence.
 */
#include "SilenceScan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

double SilenceScan::level (float x) noexcept
{
    constexpr float quietest = 2.9802322e-8f;   // 2^-25
    const float magnitude = std::abs (x);

    // The negated comparison also sends NaN to floorDb, since NaN compares false.
    if (! (magnitude >= quietest))
        return floorDb;

    // The factor turns ln into 20 log10: a magnitude of 1 gives 0 dB and 0.1 gives -20 dB; the max
    // clamps magnitudes just above 2^-25 up to -150.
    return std::max (floorDb, std::log ((double) magnitude) * 8.685889638065037);
}

double SilenceScan::loudest (const float* left, const float* right, int numSamples) noexcept
{
    // The largest magnitude has the highest level, so one logarithm per call is enough.
    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });

    return level (peak);
}

float SilenceScan::loudMagnitude (double thresholdDb) noexcept
{
    // At a threshold at or below floorDb even zero reaches it, so every position counts as loud.
    if (level (0.0f) >= thresholdDb)
        return 0.0f;

    // The level never falls as the magnitude grows, and non-negative floats order like their
    // bit patterns: a binary search over the patterns finds the exact boundary.
    const auto asFloat = [] (std::uint32_t bits) { float f; std::memcpy (&f, &bits, sizeof f); return f; };
    std::uint32_t low = 0, high = 0x7f800000;   // level (low) < threshold; high is infinity

    // When even infinity falls short (a threshold above any level, or NaN), infinity is returned
    // and no sample counts as loud.
    if (! (level (asFloat (high)) >= thresholdDb))
        return asFloat (high);

    // Keeps level(low) below and level(high) at or above the threshold until the two patterns are
    // adjacent.
    while (high - low > 1)
    {
        const auto middle = low + (high - low) / 2;
        (level (asFloat (middle)) >= thresholdDb ? high : low) = middle;
    }

    return asFloat (high);
}

bool SilenceScan::isLoud (const float* const* channels, int numChannels, int i, float magnitude) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        if (std::abs (channels[c][i]) >= magnitude)
            return true;

    return false;
}

int SilenceScan::firstLoud (const float* const* channels, int numChannels, int numSamples, float magnitude) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (isLoud (channels, numChannels, i, magnitude))
            return i;

    return -1;
}

int SilenceScan::lastLoud (const float* const* channels, int numChannels, int numSamples, float magnitude) noexcept
{
    for (int i = numSamples - 1; i >= 0; --i)
        if (isLoud (channels, numChannels, i, magnitude))
            return i;

    return -1;
}

float SilenceScan::soundMagnitude (double thresholdDb) noexcept
{
    // Raising zero to the smallest denormal keeps digital silence from passing the >= comparison.
    return std::max (loudMagnitude (thresholdDb), std::numeric_limits<float>::denorm_min());
}

namespace
{
bool isLoudFrame (const float* frame, int firstChannel, int numChannels, float magnitude) noexcept
{
    for (int c = firstChannel; c < firstChannel + numChannels; ++c)
        if (std::abs (frame[c]) >= magnitude)
            return true;

    return false;
}
} // namespace

int SilenceScan::firstLoudFrame (const float* frames, int firstChannel, int numChannels, int from, int numFrames,
                                 float magnitude) noexcept
{
    for (int i = std::max (0, from); i < numFrames; ++i)
        if (isLoudFrame (frames + 2 * (std::ptrdiff_t) i, firstChannel, numChannels, magnitude))
            return i;

    return -1;
}

int SilenceScan::lastLoudFrame (const float* frames, int firstChannel, int numChannels, int from, int numFrames,
                                float magnitude) noexcept
{
    for (int i = numFrames - 1; i >= std::max (0, from); --i)
        if (isLoudFrame (frames + 2 * (std::ptrdiff_t) i, firstChannel, numChannels, magnitude))
            return i;

    return -1;
}

juce::Range<int> SilenceScan::keptRange (const float* const* channels, int numChannels, int numSamples,
                                         double thresholdDb, bool keepStart) noexcept
{
    const float magnitude = loudMagnitude (thresholdDb);
    const int last = lastLoud (channels, numChannels, numSamples, magnitude);

    if (last < 0)
        return { 0, std::max (0, numSamples) };   // nothing loud: the snippet is written whole

    // Example: ten positions loud from 3 to 6 give first 3, start 2, last 6, end 7, and the range
    // {2, 8}.
    const int start = keepStart ? 0 : std::max (0, firstLoud (channels, numChannels, numSamples, magnitude) - 1);
    const int end = std::min (numSamples - 1, last + 1);
    return { start, end + 1 };
}
