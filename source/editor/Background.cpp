/*
 * Paints the editor's backdrop from the view's current theme: a full fill, then a one-pixel frame
 * inset five pixels on every side.
 */
#include "Background.h"
#include "varrow/view/TestComponent.h"

Background::Background (const varrow::TestComponent* v) : view (v)
{
    setOpaque (true);
    setBufferedToImage (true);
    setInterceptsMouseClicks (false, false);
}

Background::~Background() = default;

void Background::paint (juce::Graphics& g)
{
    jassert (view != nullptr);
    const auto& theme = view->getTheme();

    g.fillAll (theme.background.toJuceColor());
    g.setColour (theme.frame.toJuceColor());
    // At a width of 200 the frame runs from x 5 to x 195.
    g.drawRect (juce::Rectangle<float> (5.0f, 5.0f, (float) getWidth() - 10.0f, (float) getHeight() - 10.0f), 1.0f);
}
