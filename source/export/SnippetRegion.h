#pragma once

#include "varrow/engine/TakeSpan.h"

#include <juce_core/juce_core.h>

/** A stretch of the capture ring to export: its first ring index and its length in samples.
    The first index may lie past the ring's end; positions then wrap to its start. */
struct SnippetRegion
{
    int first = 0;
    int numSamples = 0;

    /** The view's selection, given as fractions of the visible window. The rotation applies
        only to the unzoomed picture. */
    static SnippetRegion forSelection (float selectionStart, float selectionLength, float rotation,
                                       bool zoomed, double zoomOffset, double zoomWidth, int capacity) noexcept;

    /** What the ring still holds of the take, `now` being the ring's clock: a running take ends
        now; a take longer than the ring gives its last `capacity` samples, and samples written
        over since the take began are left out at its start. Empty when there is no take or
        nothing of it is held any more. */
    static SnippetRegion forTake (const varrow::TakeSpan::Ends& take, std::int64_t now, int capacity) noexcept;

    /** A start and a length as fractions of the capacity, each rounded to whole samples
        (halves away from zero). The length is kept within one ring. */
    static SnippetRegion fromFractions (double start, double length, int capacity) noexcept;
};
