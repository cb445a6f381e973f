/*
 * Draws the pause button's face and dot from the view's theme and frozen state, and pauses the
 * view on any click.
 */
#include "PlayButton.h"
#include "AudioPluginAudioProcessor.h"
#include "varrow/view/TestComponent.h"

PlayButton::PlayButton (varrow::TestComponent& v) : view (v) {}
PlayButton::~PlayButton() = default;

juce::Colour PlayButton::dotColour (const varrow::Theme& theme, bool frozen) noexcept
{
    if (! frozen)
        return juce::Colour (0xff873234);

    // Lighter on dark themes, darker on light ones; each channel wraps within a byte.
    const int shift = theme.light ? -20 : 10;
    // On a light theme a red of 5 gives (5 - 20 + 256) % 256 = 241; on a dark theme 250 gives (250
    // + 10 + 256) % 256 = 4.
    const auto channel = [shift] (int v) { return (juce::uint8) ((v + shift + 256) % 256); };
    return juce::Colour (channel (theme.background.r), channel (theme.background.g), channel (theme.background.b));
}

void PlayButton::paint (juce::Graphics& g)
{
    const auto& theme = view.getTheme();
    const auto w = (float) getWidth(), h = (float) getHeight();

    theme.paintButtonFace (g, getLocalBounds());
    g.setColour (dotColour (theme, view.isFrozen()));
    // A 20 px button gets an 8 px dot.
    g.fillEllipse (6.0f, 6.0f, w - 12.0f, h - 12.0f);
}

void PlayButton::mouseDown (const juce::MouseEvent&)
{
    view.pause();
    // Repainted at once so the dot follows the new frozen state.
    repaint();
}
