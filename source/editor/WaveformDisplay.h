#pragma once

#include "varrow/view/RGB.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

class AudioPluginAudioProcessor;

namespace varrow
{
class TestComponent;
struct Theme;
}

/** The waveform itself: an outline and a translucent fill through the display columns, in
    the theme's colour or its animated palette. Buffered to an image and brought up to date at
    the target frame rate; the view above it draws everything that moves faster.

    The image remembers which column values it shows. A frame repaints only the pixels of the
    columns that changed since they were drawn (at rest, the few behind the write head), and
    all of it when anything else it is drawn from changed (theme, gain, zoom, rotation, size)
    or while the palette animates it. */
class WaveformDisplay final : public juce::Component
{
public:
    WaveformDisplay (AudioPluginAudioProcessor& processor, const varrow::TestComponent& view);

    void paint (juce::Graphics& g) override;

    /** Rebuilds the whole outline from the display columns and sets the gradient's colours for
        animation time t. Reuses the path's storage: once it has grown to the width, a
        rebuild allocates nothing. */
    void rebuild (float t);

    /** One frame: repaints what of the image differs from what it would show now. Asks for one
        rectangle, grown with any asked for since the last paint, so that the image is always
        brought up to date in one piece. */
    void repaintChanged();

    /** The waveform's outline as last built. */
    const juce::Path& getPath() const noexcept   { return path; }

    /** The animation time the image was last drawn at: the palette's clock for what is drawn
        in step with it. */
    float getFrameTime() const noexcept          { return frameTime; }

    /** Pixels either side of a column that its value can reach: the outline's segments to the
        neighbouring columns, the stroke and its mitred joints (at most three stroke widths). */
    static constexpr int reach = 4;

private:
    /** Everything the picture is drawn from besides the column values. */
    struct Look
    {
        const varrow::Theme* theme;
        bool zoomed, mirrored;
        double gain;
        int firstColumn, width, height;

        bool operator== (const Look& other) const noexcept;
    };

    Look currentLook() const noexcept;
    void rebuild (float t, int firstPixel, int lastPixel);
    void draw (juce::Graphics& g, const Look& look);   // the outline and fill as last built
    float maxAt (int column) const noexcept;
    float minAt (int column) const noexcept;

    AudioPluginAudioProcessor& processor;
    const varrow::TestComponent& view;
    juce::Path path;
    juce::ColourGradient gradient;
    float frameTime = 0.0f;

    std::vector<float> readMax, readMin;     // by column, as the last build read them
    std::vector<float> shownMax, shownMin;   // by column, as the image shows them
    std::optional<Look> shownLook;           // set by a paint of the whole image
    juce::Rectangle<int> pendingRepaint;     // asked for since the last paint
    juce::Image strip;                       // where a strip of the image is drawn first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
};
