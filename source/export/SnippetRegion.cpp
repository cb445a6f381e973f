/*
 * Turns a selection in the view, or a take, into a stretch of the capture ring. forSelection maps
 * window fractions to ring fractions and hands them to fromFractions, which rounds them to samples
 * and wraps the start into the ring. forTake clips the take's ends to what the snapshot still
 * holds, and isRecordedOver is built on forTake.
 */
#include "SnippetRegion.h"

#include <algorithm>
#include <cmath>

SnippetRegion SnippetRegion::forSelection (float selectionStart, float selectionLength, float rotation,
                                           bool zoomed, double zoomOffset, double zoomWidth, int capacity) noexcept
{
    // Zoomed, the offset already places the window in the ring, so the rotation is not added.
    // Example: unzoomed, rotation 0.25, start 0.5, width 1, offset 0 gives 0.75, which is index
    // 750 in a 1000-sample ring.
    const double shift = zoomed ? 0.0 : (double) rotation;
    const double start = ((double) selectionStart + shift) * zoomWidth + zoomOffset;
    return fromFractions (start, zoomWidth * (double) selectionLength, capacity);
}

namespace
{
std::int64_t endOf (const varrow::TakeSpan::Ends& take, std::int64_t now) noexcept
{
    // A stopped take ends at its recorded end, but never past the snapshot's write head.
    return take.isRunning() ? now : std::min (take.end, now);
}
} // namespace

SnippetRegion SnippetRegion::forTake (const varrow::TakeSpan::Ends& take, const RingReader::Snapshot& s) noexcept
{
    if (s.capacity <= 0 || ! take.exists())
        return {};

    const auto end = endOf (take, s.clock());
    const auto start = std::max (take.start, RingReader::oldestHeld (s));   // older samples are recorded over

    if (end <= start)
        return {};

    return { RingReader::indexOfClock (s, start), (int) (end - start) };
}

bool SnippetRegion::isRecordedOver (const varrow::TakeSpan::Ends& take, const RingReader::Snapshot& s) noexcept
{
    // The take has an end past its start, yet forTake finds nothing of it left in the ring.
    return take.exists() && endOf (take, s.clock()) > take.start && forTake (take, s).numSamples == 0;
}

SnippetRegion SnippetRegion::fromFractions (double start, double length, int capacity) noexcept
{
    if (capacity <= 0 || ! std::isfinite (start) || ! std::isfinite (length))
        return {};

    const auto c = (double) capacity;
    // Clamping keeps the product within a few rings before rounding and the int conversion.
    const auto first = std::round (std::clamp (start, -4.0, 4.0) * c);
    const auto n = std::round (std::clamp (length, 0.0, 1.0) * c);

    // Ring positions are reduced into the ring here, so every later index is one wrap at most.
    const auto reduced = std::fmod (first, c);
    return { (int) (reduced < 0.0 ? reduced + c : reduced), (int) n };
}
