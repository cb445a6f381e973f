#pragma once

#include "RingReader.h"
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

    /** What the ring still holds of the take, as the snapshot `s` sees it: a running take ends
        at the write head; a take longer than the ring gives its last `capacity` samples, and
        samples written over since the take began are left out at its start. Empty when there is
        no take, when it holds no sample yet, or when nothing of it is held any more. */
    static SnippetRegion forTake (const varrow::TakeSpan::Ends& take, const RingReader::Snapshot& s) noexcept;

    /** True when the take holds samples but the ring none of them any more. */
    static bool isRecordedOver (const varrow::TakeSpan::Ends& take, const RingReader::Snapshot& s) noexcept;

    /** A start and a length as fractions of the capacity, each rounded to whole samples
        (halves away from zero). The length is kept within one ring. */
    static SnippetRegion fromFractions (double start, double length, int capacity) noexcept;
};
