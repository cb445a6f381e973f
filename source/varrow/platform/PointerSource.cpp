#include "PointerSource.h"

namespace varrow
{

namespace
{

class DesktopPointer final : public PointerSource
{
public:
    juce::Point<int> positionRelativeTo (const juce::Component& component) const override
    {
        // Asking the X server is a round trip on every tick (the framework's mouse source asks
        // it too). While the pointer is over none of our windows and no button is held, which
        // the mouse events tell, any point outside the component serves as well.
        const auto mouse = juce::Desktop::getInstance().getMainMouseSource();

        if (mouse.getComponentUnderMouse() == nullptr && ! mouse.isDragging())
            return { -1, -1 };

        return component.getMouseXYRelative();
    }

    juce::ModifierKeys modifiers() const override
    {
        return juce::ModifierKeys::getCurrentModifiersRealtime();
    }
};

} // namespace

PointerSource& PointerSource::desktop()
{
    static DesktopPointer pointer;
    return pointer;
}

} // namespace varrow
