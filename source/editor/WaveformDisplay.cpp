#include "WaveformDisplay.h"
#include "AudioPluginAudioProcessor.h"
#include "varrow/view/TestComponent.h"
#include "varrow/view/ViewGeometry.h"

#include <cmath>
#include <tuple>

using varrow::DisplayBuffer;
using varrow::ViewGeometry;

namespace
{

constexpr int gradientStops = 10;

/** Equal as drawn: the same value, or both not a number. */
bool same (float a, float b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

} // namespace

WaveformDisplay::WaveformDisplay (AudioPluginAudioProcessor& p, const varrow::TestComponent& v)
    : processor (p), view (v)
{
    for (int k = 0; k < gradientStops; ++k)
        gradient.addColour ((double) k / (gradientStops - 1), juce::Colours::black);
}

bool WaveformDisplay::Look::operator== (const Look& o) const noexcept
{
    return std::tie (theme, zoomed, mirrored, gain, firstColumn, width, height)
        == std::tie (o.theme, o.zoomed, o.mirrored, o.gain, o.firstColumn, o.width, o.height);
}

WaveformDisplay::Look WaveformDisplay::currentLook() const noexcept
{
    const int w = getWidth();
    const bool zoomed = processor.zoomed.load();
    const float rotation = zoomed ? 0.0f : ViewGeometry::wrapRotation (processor.displayRotation.load());
    const int first = std::min ((int) std::floor ((float) w * rotation), std::max (0, w - 1));   // the first column drawn

    return { &view.getTheme(), zoomed, ! zoomed && processor.legacyDisplay, processor.displayGain, first, w, getHeight() };
}

// Columns the audio thread does not count (yet) read as empty.
float WaveformDisplay::maxAt (int i) const noexcept
{
    const auto& columns = processor.displayBuffer;
    return i < std::min (columns.columnCountShared.load(), DisplayBuffer::maxColumns)
             ? columns.columnMax[(size_t) i].load (std::memory_order_relaxed) : DisplayBuffer::emptyMax;
}

float WaveformDisplay::minAt (int i) const noexcept
{
    const auto& columns = processor.displayBuffer;
    return i < std::min (columns.columnCountShared.load(), DisplayBuffer::maxColumns)
             ? columns.columnMin[(size_t) i].load (std::memory_order_relaxed) : DisplayBuffer::emptyMin;
}

void WaveformDisplay::rebuild (float t)
{
    rebuild (t, 0, getWidth() - 1);
}

void WaveformDisplay::rebuild (float t, int firstPixel, int lastPixel)
{
    const auto look = currentLook();
    const int w = look.width;
    const float half = (float) look.height * 0.5f;
    const float centre = (float) ViewGeometry::roundHalfAway (half) + 0.5f;
    const auto yOf = [&] (float v) { return centre - (float) ViewGeometry::verticalOffset (v, look.gain, half); };
    const auto columnOf = [&] (int k) { return (look.firstColumn + k) % w; };

    if ((int) readMax.size() < w)
    {
        readMax.resize ((size_t) w);
        readMin.resize ((size_t) w);
    }

    const int first = std::max (0, firstPixel), last = std::min (w - 1, lastPixel);

    for (int k = first; k <= last; ++k)
    {
        const int i = columnOf (k);
        readMax[(size_t) i] = maxAt (i);
        readMin[(size_t) i] = minAt (i);
    }

    const auto top = [&] (int k)
    {
        const float v = readMax[(size_t) columnOf (k)];
        return yOf (DisplayBuffer::isEmptyMax (v) ? 0.0f : look.mirrored ? std::abs (v) : v);
    };

    const auto bottom = [&] (int k)
    {
        const int i = columnOf (k);

        if (look.mirrored)
        {
            const float v = readMax[(size_t) i];
            return yOf (DisplayBuffer::isEmptyMax (v) || DisplayBuffer::isEmptyMin (v) ? 0.0f : -std::abs (v));
        }

        const float v = readMin[(size_t) i];
        return yOf (DisplayBuffer::isEmptyMin (v) ? 0.0f : v);
    };

    // Along the tops from left to right, back along the bottoms. A stretch of the width is
    // closed at its own ends, which lie far enough outside the pixels it is built for.
    path.clear();
    path.preallocateSpace (6 * w + 1);

    if (first == 0)
    {
        path.startNewSubPath (0.5f, centre);

        if (last >= 0)
            path.lineTo (0.5f, top (0));
    }
    else
    {
        path.startNewSubPath ((float) first + 0.5f, top (first));
    }

    for (int k = first + 1; k <= last; ++k)
        path.lineTo ((float) k + 0.5f, top (k));

    for (int k = last; k >= std::max (first, 1); --k)
        path.lineTo ((float) k + 0.5f, bottom (k));

    path.closeSubPath();

    // The gradient drifts through one palette cycle every ten seconds.
    gradient.point1 = { (float) w, half };
    gradient.point2 = { 0.0f, 0.0f };

    for (int k = 0; k < gradientStops; ++k)
    {
        const float position = (float) k / (gradientStops - 1);
        gradient.setColour (k, varrow::palette (position - t / 10.0f, look.theme->paletteType).toJuceColor());
    }
}

void WaveformDisplay::repaintChanged()
{
    const auto look = currentLook();

    if (! shownLook.has_value() || ! (*shownLook == look) || look.theme->usesPalette)
    {
        repaint();
        return;
    }

    int left = look.width, right = -1;

    for (int k = 0; k < look.width; ++k)
    {
        const auto i = (size_t) ((look.firstColumn + k) % look.width);

        if (! same (maxAt ((int) i), shownMax[i]) || ! same (minAt ((int) i), shownMin[i]))
        {
            left = std::min (left, k);
            right = k;
        }
    }

    if (right < 0)
        return;

    const juce::Rectangle<int> changed (left - reach, 0, right - left + 1 + 2 * reach, look.height);
    pendingRepaint = pendingRepaint.getUnion (changed.getIntersection (getLocalBounds()));
    repaint (pendingRepaint);
}

void WaveformDisplay::draw (juce::Graphics& g, const Look& look)
{
    const auto& theme = *look.theme;
    const auto stroke = juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const float fill = look.zoomed ? theme.zoomedFillOpacity : theme.fillOpacity;

    if (theme.usesPalette)
    {
        g.setGradientFill (gradient);
        g.strokePath (path, stroke);
        gradient.multiplyOpacity (fill);
        g.setGradientFill (gradient);
    }
    else
    {
        const auto colour = theme.waveform.toJuceColor();
        g.setColour (colour);
        g.strokePath (path, stroke);
        g.setColour (colour.withAlpha ((juce::uint8) (int) (fill * 255.0f)));
    }

    g.fillPath (path);
}

void WaveformDisplay::paint (juce::Graphics& g)
{
    const float t = view.animationTime();
    const auto look = currentLook();
    const auto clip = g.getClipBounds();
    const bool whole = clip.contains (getLocalBounds());

    // Only the columns whose outline can reach the clip are built: a strip costs its width.
    const int extra = 2 * reach;
    rebuild (t, whole ? 0 : clip.getX() - extra, whole ? look.width - 1 : clip.getRight() - 1 + extra);
    frameTime = t;

    // The renderer shades the first and last pixel column of a clip from what lies beyond it,
    // a level off a paint of the whole. A strip is drawn a column wider on each side into an
    // image of its own and copied, so that its pixels are exactly those of the whole.
    if (whole || ! juce::approximatelyEqual (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
    {
        draw (g, look);
    }
    else
    {
        const auto wider = clip.expanded (1, 0).withLeft (std::max (0, clip.getX() - 1));

        if (strip.getWidth() < look.width + 1 || strip.getHeight() < look.height)
            strip = juce::Image (juce::Image::ARGB, look.width + 1, look.height, false);

        strip.clear (wider);

        {
            juce::Graphics s (strip);
            s.reduceClipRegion (wider);
            draw (s, look);
        }

        g.drawImage (strip, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                     clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight());
    }

    // What the image shows now: every column whose reach lay wholly in the painted pixels.
    // The image is invalidated whole or by repaintChanged's one rectangle, so the clip is
    // one of those two; any other clip is taken to show nothing new.
    if ((int) shownMax.size() < look.width)
    {
        shownMax.resize ((size_t) look.width);
        shownMin.resize ((size_t) look.width);
    }

    const auto record = [&] (int firstPixel, int lastPixel)
    {
        for (int k = std::max (0, firstPixel); k <= std::min (look.width - 1, lastPixel); ++k)
        {
            const auto i = (size_t) ((look.firstColumn + k) % look.width);
            shownMax[i] = readMax[i];
            shownMin[i] = readMin[i];
        }
    };

    if (whole)
    {
        record (0, look.width - 1);
        shownLook = look;
    }
    else if (shownLook.has_value() && *shownLook == look && ! pendingRepaint.isEmpty() && pendingRepaint.expanded (1).contains (clip)
             && clip.getY() <= 0 && clip.getBottom() >= look.height)
    {
        // At the image's own edges there is nothing further for a column to reach.
        record (clip.getX() > 0 ? clip.getX() + reach : 0,
                clip.getRight() < look.width ? clip.getRight() - 1 - reach : look.width - 1);
    }

    pendingRepaint = {};
}
