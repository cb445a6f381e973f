// The framework's own cost at rest, for editor_cpu.sh to measure beside the standalone program:
// a window of the program's default size (1000 x 89) that draws a plain background and does
// nothing else. Titled as the program, so that the same harness finds its window.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::test
{
void ignoreXErrors();
}

namespace
{

class IdleWindow final : public juce::DocumentWindow
{
public:
    IdleWindow() : DocumentWindow ("Quorvel", juce::Colour (0xff242424), DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new Content(), true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override   { juce::MessageManager::getInstance()->stopDispatchLoop(); }

private:
    struct Content final : public juce::Component
    {
        Content()                                { setSize (1000, 89); setOpaque (true); }
        void paint (juce::Graphics& g) override  { g.fillAll (juce::Colour (0xff242424)); }
    };
};

} // namespace

int main()
{
    // Without a window manager the framework meets harmless X errors, as the program does.
    quorvel::test::ignoreXErrors();
    const juce::ScopedJuceInitialiser_GUI framework;
    const IdleWindow window;
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
