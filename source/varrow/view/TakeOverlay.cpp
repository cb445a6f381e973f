#include "TakeOverlay.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace varrow
{

const juce::Colour TakeOverlay::red { 0xffe5383b };

namespace
{

juce::Font markFont()   { return juce::Font (13.0f); }
constexpr int dotInset = 6, dotSize = 8;
constexpr int textLeft = 18, textRightInset = 6;

} // namespace

bool TakeOverlay::Tint::covers (int x) const noexcept
{
    return std::any_of (runs.begin(), runs.end(), [x] (const juce::Range<int>& run) { return run.contains (x); });
}

juce::Range<std::int64_t> TakeOverlay::inFileAndRing (const Progress& take, std::int64_t now, int capacity) noexcept
{
    if (! take.running || capacity <= 0)
        return {};

    // Older samples are recorded over; nothing is in the file beyond the write head.
    const auto start = std::max (take.firstClock, now - capacity);
    const auto end = std::min (take.writtenClock, now);
    return end > start ? juce::Range<std::int64_t> (start, end) : juce::Range<std::int64_t>();
}

TakeOverlay::Tint TakeOverlay::tintFor (juce::Range<std::int64_t> stretch, int capacity, const ViewWindow& window,
                                        const WaveformArea& area) noexcept
{
    Tint tint;

    if (capacity <= 0 || stretch.isEmpty() || area.width <= 0 || ! (window.width > 0.0))
        return tint;

    if (stretch.getLength() >= capacity)
    {
        tint.runs[0] = { area.x, area.x + area.width };
        return tint;
    }

    const auto c = (std::int64_t) capacity;
    const double first = (double) (((stretch.getStart() % c) + c) % c) / (double) c;
    const double length = (double) stretch.getLength() / (double) c;

    // The window shows the unwrapped ring positions [low, low + width] as view fractions 0 to 1;
    // unzoomed, the rotation moves it along (see ViewGeometry::viewFractionOf). The stretch
    // repeats every whole ring, and a window no wider than the ring meets two repeats at most.
    const double low = window.offset + (window.zoomed ? 0.0 : (double) window.rotation * window.width);
    const double high = low + window.width;
    size_t n = 0;

    for (int turn = -1; turn <= 2 && n < tint.runs.size(); ++turn)
    {
        const double from = std::max (first + turn, low), to = std::min (first + turn + length, high);

        if (to <= from)
            continue;

        const juce::Range<int> run (ViewGeometry::pixelOf (area, (from - low) / window.width),
                                    ViewGeometry::pixelOf (area, (to - low) / window.width));

        if (! run.isEmpty())
            tint.runs[n++] = run;
    }

    return tint;
}

juce::Rectangle<int> TakeOverlay::difference (const Tint& a, const Tint& b, const WaveformArea& area) noexcept
{
    // Unused places sort last; the whole array is sorted, as its size is known at compile time.
    std::array<int, 8> edges;
    edges.fill (INT_MAX);
    size_t n = 0;

    for (const auto* tint : { &a, &b })
        for (const auto& run : tint->runs)
            if (! run.isEmpty())
                edges[n++] = run.getStart(), edges[n++] = run.getEnd();

    std::sort (edges.begin(), edges.end());

    // Between two neighbouring edges neither tint changes.
    int left = INT_MAX, right = INT_MIN;

    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (edges[i] < edges[i + 1] && a.covers (edges[i]) != b.covers (edges[i]))
        {
            left = std::min (left, edges[i]);
            right = std::max (right, edges[i + 1]);
        }
    }

    return left < right ? juce::Rectangle<int> (left, area.y, right - left, area.height) : juce::Rectangle<int>();
}

int TakeOverlay::shownSeconds (const Progress& take) noexcept
{
    constexpr double longest = 359999.0 * 3600.0;   // far beyond any take; keeps the int in range
    return take.elapsedSeconds > 0.0 ? (int) std::floor (std::min (take.elapsedSeconds, longest)) : 0;
}

juce::String TakeOverlay::elapsedText (int seconds)
{
    const int s = std::max (0, seconds);
    const auto twoDigits = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };

    if (s >= 3600)
        return juce::String (s / 3600) + ":" + twoDigits (s / 60 % 60) + ":" + twoDigits (s % 60);

    return juce::String (s / 60) + ":" + twoDigits (s % 60);
}

const TakeOverlay::Mark& TakeOverlay::markFor (int seconds)
{
    if (seconds != mark.seconds)
    {
        mark.seconds = seconds;
        mark.text = elapsedText (seconds);
        mark.width = textLeft + juce::roundToInt (markFont().getStringWidthFloat (mark.text)) + textRightInset;
    }

    return mark;
}

void TakeOverlay::paintTint (juce::Graphics& g, const Tint& tint, const WaveformArea& area, const Theme& theme)
{
    // A wash over what is safe in the file, and a firmer strip along its foot.
    for (const auto& run : tint.runs)
    {
        if (run.isEmpty())
            continue;

        g.setColour (red.withAlpha (theme.light ? 0.16f : 0.12f));
        g.fillRect (run.getStart(), area.y, run.getLength(), area.height);
        g.setColour (red.withAlpha (0.8f));
        g.fillRect (run.getStart(), area.y + area.height - 2, run.getLength(), 2);
    }
}

void TakeOverlay::paintMark (juce::Graphics& g, const Mark& mark, int left, int top, int right, const Theme& theme)
{
    const bool withTime = left + mark.width <= right;
    const juce::Rectangle<int> box (left, top, withTime ? mark.width : markHeight, markHeight);

    if (box.getRight() > right)
        return;

    theme.paintLabelBox (g, box, red);
    g.setColour (red);
    g.fillEllipse ((float) (left + dotInset), (float) (top + dotInset), (float) dotSize, (float) dotSize);

    if (! withTime)
        return;

    g.setColour (theme.labelTextColour());
    g.setFont (markFont());
    g.drawText (mark.text, box.withTrimmedLeft (textLeft).withTrimmedRight (textRightInset), juce::Justification::centredLeft, false);
}

} // namespace varrow
