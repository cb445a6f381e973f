/*
 * Checks TakeOverlay's pure calculations for a running take, with no drawing. They cover which
 * clock range of the take is still in both the file and the ring, how that range becomes tinted
 * pixel columns under rotation and zoom, and the area that must be repainted between two tints.
 * They also cover the elapsed-time mark's text and width. The helpers fix one ring capacity and
 * one waveform area, so every expected column below follows from 990 columns starting at x 5.
 */
#include "varrow/view/TakeOverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using varrow::TakeOverlay;
using varrow::ViewGeometry;
using varrow::ViewWindow;
using Range = juce::Range<std::int64_t>;
using Runs = std::array<juce::Range<int>, 2>;

namespace
{

// x 5, y 5, width 990, height 79: columns run from 5 up to but not including 995, and every
// repaint rectangle keeps y 5 and height 79.
const varrow::WaveformArea area { 5, 5, 990, 79 };
// Ring size in samples; clocks are turned into ring fractions by dividing by this.
constexpr int capacity = 48000;

// Builds a running take whose first sample and last written sample are given as clocks.
TakeOverlay::Progress take (std::int64_t first, std::int64_t written)
{
    TakeOverlay::Progress progress;
    progress.running = true;
    progress.firstClock = first;
    progress.writtenClock = written;
    return progress;
}

/** The stretch of the ring between two ring fractions, `laps` whole rings on. */
Range ringStretch (double from, double to, int laps = 3)
{
    // The default of three laps keeps clocks positive even for a negative `from`; 0.25 to 0.5
    // gives 156000 to 168000, which must tint the same columns as one lap.
    return { (std::int64_t) std::llround ((laps + from) * capacity), (std::int64_t) std::llround ((laps + to) * capacity) };
}

// The default window is the whole ring with no rotation or zoom.
TakeOverlay::Tint tint (Range stretch, const ViewWindow& window = {})
{
    return TakeOverlay::tintFor (stretch, capacity, window, area);
}

} // namespace

TEST (TakeOverlay, TheFileHoldsTheTakeFromItsStartOrTheOldestSampleToTheLastWritten)
{
    struct Case { const char* what; TakeOverlay::Progress progress; std::int64_t now; Range expected; };

    TakeOverlay::Progress stopped = take (1000, 5000);
    stopped.running = false;

    // With now at 100000 the oldest sample still in the ring is 100000 - 48000 = 52000. That clips
    // a take from 0 to 52000, and a take that ended at 10000 leaves nothing. A written clock past
    // now is cut back to now.
    for (const auto& c : { Case { "younger than the ring", take (1000, 5000), 6000, { 1000, 5000 } },
                           Case { "older than the ring", take (0, 99000), 100000, { 52000, 99000 } },
                           Case { "all of the ring written", take (0, 100000), 100000, { 52000, 100000 } },
                           Case { "nothing written yet", take (1000, 1000), 6000, {} },
                           Case { "the written part already recorded over", take (0, 10000), 100000, {} },
                           Case { "written past the head, read apart", take (1000, 7000), 6000, { 1000, 6000 } },
                           Case { "no take", stopped, 6000, {} } })
    {
        EXPECT_EQ (TakeOverlay::inFileAndRing (c.progress, c.now, capacity), c.expected) << c.what;
    }

    // A capacity of zero means nothing can be held, whatever the take.
    EXPECT_TRUE (TakeOverlay::inFileAndRing (take (0, 5000), 6000, 0).isEmpty());   // no ring
}

TEST (TakeOverlay, TheTintCoversTheStretchsColumnsThroughRotationAndZoom)
{
    // Windows read as offset, width, a flag that is set for the zoomed cases, and rotation. Runs
    // are half-open column ranges, and the second run is used only when the tint wraps across the
    // view's edge.
    struct Case { const char* what; Range stretch; ViewWindow window; Runs runs; };

    // 990 * 0.25 + 5 = 252.5 and 990 * 0.75 + 5 = 747.5 round up; 990 * 0.5 + 5 = 500.
    for (const auto& c : { Case { "a quarter", ringStretch (0.25, 0.5), {}, { { { 253, 500 }, {} } } },
                           Case { "across the ring's end", ringStretch (0.75, 1.25), {}, { { { 5, 253 }, { 748, 995 } } } },
                           Case { "rotated by a half", ringStretch (0.25, 0.5), { 0.0, 1.0, false, 0.5f }, { { { 748, 995 }, {} } } },
                           Case { "rotated across the view's edge", ringStretch (0.25, 0.75), { 0.0, 1.0, false, 0.5f },
                                  { { { 5, 253 }, { 748, 995 } } } },
                           Case { "the whole ring", ringStretch (0.3, 1.3), { 0.0, 1.0, false, 0.5f }, { { { 5, 995 }, {} } } },
                           Case { "more than the ring", ringStretch (0.3, 2.0), {}, { { { 5, 995 }, {} } } },
                           Case { "zoomed: the window's part", ringStretch (0.4, 0.55), { 0.5, 0.1, true, 0.5f }, { { { 5, 500 }, {} } } },
                           Case { "zoomed: outside the window", ringStretch (0.7, 0.8), { 0.5, 0.1, true, 0.0f }, {} },
                           Case { "zoomed past the ring's end", ringStretch (0.0, 0.05), { 0.9, 0.3, true, 0.0f }, { { { 335, 500 }, {} } } },
                           Case { "zoomed past the ring's end, both sides", ringStretch (0.95, 1.05), { 0.9, 0.3, true, 0.0f },
                                  { { { 170, 500 }, {} } } },
                           Case { "nothing", {}, {}, {} } })
    {
        // The zoomed cases map the window's span onto all 990 columns. With offset 0.9 and width
        // 0.3, ring 1.0 to 1.05 lies at 0.1/0.3 and 0.15/0.3 of the view, giving 335 and 500.
        EXPECT_EQ (tint (c.stretch, c.window).runs, c.runs) << c.what;
    }

    EXPECT_EQ (TakeOverlay::tintFor (ringStretch (0.25, 0.5), 0, {}, area).runs, Runs {});              // no ring
    EXPECT_EQ (TakeOverlay::tintFor (ringStretch (0.25, 0.5), capacity, {}, { 5, 5, 0, 79 }).runs, Runs {});   // no area
}

// Checks, over many heads and windows, that a tint ending at the head ends at the head's pixel.
TEST (TakeOverlay, ATintUpToTheHeadEndsWhereTheHeadIsDrawn)
{
    using Mark = ViewGeometry::Mark;

    for (const double head : { 0.0, 0.1, 0.37, 0.5, 0.999 })
    {
        for (const ViewWindow window : { ViewWindow {}, ViewWindow { 0.0, 1.0, false, 0.37f }, ViewWindow { 0.0, 1.0, false, 0.9f },
                                         ViewWindow { 0.05, 0.5, true, 0.0f }, ViewWindow { 0.8, 0.4, true, 0.0f } })
        {
            // No value means the head lies outside a zoomed window, so there is no pixel to
            // compare against.
            const auto x = ViewGeometry::viewFractionOf (head, window, Mark::writeHead);

            if (! x.has_value())
                continue;

            const auto written = tint (ringStretch (head - 0.2, head), window);

            // A head at the view's left edge closes a tint that ends at the right edge.
            const int headPixel = ViewGeometry::pixelOf (area, *x);
            const int end = headPixel == area.x ? area.x + area.width : headPixel;
            // Runs are half-open, so the head's column is the first one that is not tinted.
            EXPECT_TRUE (written.covers (end - 1) && ! written.covers (end))
                << "head " << head << ", window " << window.offset << " " << window.width << " " << window.rotation;
        }
    }
}

TEST (TakeOverlay, OnlyTheColumnsThatChangedAreNamed)
{
    using Tint = TakeOverlay::Tint;
    struct Case { const char* what; Tint before, after; juce::Rectangle<int> expected; };

    // The expected rectangle spans every column that is covered by one tint and not the other.
    // Changes at both ends of a wrapped tint, 100 to 102 and 500 to 502, join into one rectangle
    // 402 wide.
    for (const auto& c : { Case { "unchanged", { { { { 100, 200 }, {} } } }, { { { { 100, 200 }, {} } } }, {} },
                           Case { "grown", { { { { 100, 200 }, {} } } }, { { { { 100, 210 }, {} } } }, { 200, 5, 10, 79 } },
                           Case { "moved on", { { { { 100, 200 }, {} } } }, { { { { 110, 210 }, {} } } }, { 100, 5, 110, 79 } },
                           Case { "appeared", {}, { { { { 5, 253 }, { 748, 995 } } } }, { 5, 5, 990, 79 } },
                           Case { "gone", { { { { 100, 200 }, {} } } }, {}, { 100, 5, 100, 79 } },
                           Case { "both ends of a wrapped tint", { { { { 5, 100 }, { 500, 995 } } } }, { { { { 5, 102 }, { 502, 995 } } } },
                                  { 100, 5, 402, 79 } },
                           Case { "one run split in two", { { { { 5, 995 }, {} } } }, { { { { 5, 400 }, { 410, 995 } } } }, { 400, 5, 10, 79 } } })
    {
        EXPECT_EQ (TakeOverlay::difference (c.before, c.after, area), c.expected) << c.what;
        // Swapping the two tints must name the same columns.
        EXPECT_EQ (TakeOverlay::difference (c.after, c.before, area), c.expected) << c.what << ", backwards";
    }
}

TEST (TakeOverlay, TheMarkShowsMinutesAndSecondsAndHoursWhenThereAreAny)
{
    struct Case { int seconds; const char* text; };

    // Hours appear only from 3600 seconds, and negative seconds show as zero.
    for (const auto c : { Case { 0, "0:00" }, Case { 9, "0:09" }, Case { 61, "1:01" }, Case { 599, "9:59" },
                          Case { 3599, "59:59" }, Case { 3600, "1:00:00" }, Case { 3661, "1:01:01" }, Case { 36000, "10:00:00" },
                          Case { -5, "0:00" } })
    {
        EXPECT_EQ (TakeOverlay::elapsedText (c.seconds), c.text) << c.seconds;
    }

    struct Elapsed { double seconds; int shown; };

    // Seconds are rounded down, and negative or NaN elapsed time shows as zero.
    for (const auto e : { Elapsed { 2.999, 2 }, Elapsed { 3.0, 3 }, Elapsed { -1.0, 0 },
                          Elapsed { std::numeric_limits<double>::quiet_NaN(), 0 } })
    {
        auto progress = take (0, 0);
        progress.elapsedSeconds = e.seconds;
        EXPECT_EQ (TakeOverlay::shownSeconds (progress), e.shown) << e.seconds;
    }

    auto endless = take (0, 0);
    endless.elapsedSeconds = std::numeric_limits<double>::infinity();
    // Infinite elapsed time must still give a finite count, here more than a thousand hours.
    EXPECT_GT (TakeOverlay::shownSeconds (endless), 1000 * 3600);
}

TEST (TakeOverlay, TheMarksWidthFollowsItsText)
{
    TakeOverlay overlay;
    // The trailing underscore keeps the name clear of the `short` keyword.
    const int short_ = overlay.markFor (5).width;
    EXPECT_EQ (overlay.markFor (5).text, "0:05");
    // Hours make the text longer, so the mark is wider, and asking again for the same seconds
    // gives the same width.
    EXPECT_GT (overlay.markFor (3600).width, short_);
    EXPECT_EQ (overlay.markFor (5).width, short_);
}
