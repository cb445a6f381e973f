#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace varrow
{
class TestComponent;
struct Theme;
}

/** The round button beside the pause button that starts and stops a take (Keep Recording): a
    red ring while none runs, a red disc while one does. While frozen, when no take can start,
    the ring takes the frame's colour. */
class RecordButton final : public juce::Component
{
public:
    explicit RecordButton (varrow::TestComponent& view);
    ~RecordButton() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    varrow::TestComponent& view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordButton)
};
