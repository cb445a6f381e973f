#pragma once

#include "AudioPluginAudioProcessor.h"
#include "Theme.h"
#include "ViewGeometry.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace varrow
{

/** What the view draws of a running take: a tint over the part of the waveform that is already
    in the take's file, and a red mark with the elapsed time in the top-left corner.

    Where they go is worked out by pure functions from the take's progress and the ring; the
    object keeps only the mark's text and width, so that a paint measures text only when the
    shown second changes.
*/
class TakeOverlay
{
public:
    using Progress = AudioPluginAudioProcessor::TakeProgress;

    /** The tinted pixel columns: one run, or two where the stretch wraps past the view's edge. */
    struct Tint
    {
        std::array<juce::Range<int>, 2> runs;

        bool covers (int x) const noexcept;
        bool operator== (const Tint& other) const noexcept   { return runs == other.runs; }
    };

    /** The mark's text for a whole number of seconds and the width of its box. */
    struct Mark
    {
        int seconds = -1;
        juce::String text;
        int width = 0;
    };

    /** The part of the take that is in its file and still in the ring, on the ring's clock:
        from the take's first sample, or from the oldest sample the ring holds, to the last one
        written. Empty while no take runs. */
    static juce::Range<std::int64_t> inFileAndRing (const Progress& take, std::int64_t now, int capacity) noexcept;

    /** The columns of the waveform area over which a stretch of the ring's clock is drawn,
        mapped as the write head is: through the zoom window, or the rotation while unzoomed. */
    static Tint tintFor (juce::Range<std::int64_t> stretch, int capacity, const ViewWindow& window,
                         const WaveformArea& area) noexcept;

    /** The columns in which two tints differ, over the area's height; empty where they agree. */
    static juce::Rectangle<int> difference (const Tint& a, const Tint& b, const WaveformArea& area) noexcept;

    /** The whole seconds the mark shows. */
    static int shownSeconds (const Progress& take) noexcept;

    /** "m:ss", and from an hour on "h:mm:ss". */
    static juce::String elapsedText (int seconds);

    /** The mark for a take of `seconds`, measured again only when the second changes. */
    const Mark& markFor (int seconds);

    static void paintTint (juce::Graphics& g, const Tint& tint, const WaveformArea& area, const Theme& theme);

    /** Draws the mark at (left, top), a dot and the time; only the dot where the time would
        reach `right`, and nothing where not even the dot fits. */
    static void paintMark (juce::Graphics& g, const Mark& mark, int left, int top, int right, const Theme& theme);

    static constexpr int markHeight = 20;   // as high as the corner buttons beside it

    /** The red of takes: the mark, the tint and the record button. */
    static const juce::Colour red;

private:
    Mark mark;
};

} // namespace varrow
