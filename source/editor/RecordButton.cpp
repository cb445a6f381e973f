/*
 * Paints a round button from the view's theme and recording state, and toggles the view's Keep
 * Recording on each click.
 */
#include "RecordButton.h"
#include "varrow/view/TestComponent.h"

RecordButton::RecordButton (varrow::TestComponent& v) : view (v) {}
RecordButton::~RecordButton() = default;

void RecordButton::paint (juce::Graphics& g)
{
    const auto& theme = view.getTheme();
    const auto bounds = getLocalBounds().toFloat();

    // The pause button's face and frame, round.
    g.setColour (theme.background.toJuceColor());
    g.fillEllipse (bounds);
    g.setColour (theme.frame.toJuceColor());
    g.drawEllipse (bounds.reduced (0.5f), 1.0f);

    // While a take runs, a filled red disc replaces the inner ring, and returning here keeps the
    // ring from being drawn over it.
    if (view.isKeepRecording())
    {
        g.setColour (varrow::TakeOverlay::red);
        g.fillEllipse (bounds.reduced (5.0f));
        return;
    }

    // No take running: a ring, red unless the view is frozen.
    g.setColour (view.isFrozen() ? theme.frame.toJuceColor() : varrow::TakeOverlay::red);
    g.drawEllipse (bounds.reduced (6.0f), 1.5f);
}

void RecordButton::mouseDown (const juce::MouseEvent&)
{
    view.toggleKeepRecording();
    repaint();
}
