/*
 * Supplies the view tests with a fixture, fake input and painting helpers. SetUp writes a fresh
 * preferences file, makes a processor prepared at 48 kHz for blocks of 512, and builds a view over
 * it that uses the test's fake pointer, clock, drag and menus. The mouse helpers keep the fake
 * pointer's position and keys in step with the events they deliver, and they run the view's timer
 * work by hand. keys, mouseAt and paintAlone turn short spellings, coordinates and components into
 * modifier flags, mouse events and images.
 */
#include "support/ViewTestSupport.h"

namespace quorvel::test
{

RenderCounter& countRenders (juce::Component& component)
{
    // setCachedComponentImage hands the counter to the component, which deletes it, so the
    // returned reference is good only while the component lives and keeps this cache.
    auto* counter = new RenderCounter();
    component.setCachedComponentImage (counter);
    return *counter;
}

void FakeTakes::installIn (varrow::TestComponent& view)
{
    // The lambdas capture this: the first flips progress.running and counts a toggle, and the
    // other two report the current state, so the FakeTakes must outlive the view's use of them.
    view.takes = { [this] { ++toggles; progress.running = ! progress.running; },
                   [this] { return progress.running; },
                   [this] { return progress; } };
}

juce::ModifierKeys keys (const char* spelling)
{
    int flags = 0;

    // Each letter adds one flag and any other character is skipped, so "LS" gives left button plus
    // shift and "" gives no modifiers.
    for (const char* c = spelling; *c != 0; ++c)
    {
        switch (*c)
        {
            case 'L': flags |= juce::ModifierKeys::leftButtonModifier; break;
            case 'M': flags |= juce::ModifierKeys::middleButtonModifier; break;
            case 'R': flags |= juce::ModifierKeys::rightButtonModifier; break;
            case 'S': flags |= juce::ModifierKeys::shiftModifier; break;
            case 'C': flags |= juce::ModifierKeys::ctrlModifier; break;
            case 'A': flags |= juce::ModifierKeys::altModifier; break;
            default:  break;
        }
    }

    return juce::ModifierKeys (flags);
}

juce::MouseEvent mouseAt (juce::Component& component, int x, int y, juce::ModifierKeys mods)
{
    const auto position = juce::Point<float> ((float) x, (float) y);
    // Pressure 1, no rotation or tilt, the component as both event and originating component, the
    // same point and time for the mouse-down position, one click and no drag: each event looks
    // like a fresh single click at (x, y).
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, juce::Time::getCurrentTime(),
                             position, juce::Time::getCurrentTime(), 1, false);
}

juce::Image paintAlone (juce::Component& component)
{
    // A cleared ARGB image of the component's size; paint is called directly, so children and any
    // cached image are not involved.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paint (g);
    return image;
}

ViewFixture::ViewFixture (bool isStandalone) : standalone (isStandalone) {}

void ViewFixture::SetUp()
{
    view.reset();   // a view works on its processor until it is gone
    // Home is cleared and preferences written before the processor is made, so it starts over a
    // home holding only these two preferences.
    clearHome();
    writePreferences ({ { "Recording Path", recordingFolder() }, { "OpenGL", "0" } });
    p = std::make_unique<ProcessorUnderTest> (standalone);
    (*p)->prepareToPlay (48000.0, 512);

    // The two plain components serve as the pause and settings buttons; each fake is then
    // installed before the bounds are set.
    view = std::make_unique<varrow::TestComponent> (**p, pauseButton, settingsButton);
    view->setPointerSource (pointer);
    view->setClock (clock);
    view->setExternalDrag (drag);
    view->setMenuPresenter (menus);
    view->setBounds (0, 0, 1000, 89);
    // The first paint lays the view out, one block of audio then runs, and the second paint draws
    // the view after that block.
    paintView();
    runAudio (1);
    paintView();
}

int ViewFixture::snippetsWritten()
{
    // Counts only files matching VA_*.wav directly inside the recording folder; subfolders are not
    // searched.
    return juce::File (recordingFolder()).getNumberOfChildFiles (juce::File::findFiles, "VA_*.wav");
}

void ViewFixture::runAudio (int blocks, float value, int blockSize)
{
    for (int b = 0; b < blocks; ++b)
    {
        // Every sample of both channels holds value, so the defaults give blocks of 512 samples at
        // 0.5.
        auto block = makeBlock (2, blockSize, [value] (int, int) { return value; });
        processBlock (**p, block);
    }
}

void ViewFixture::paintView()
{
    paintAlone (*view);
}

void ViewFixture::press (int x, int y, const char* spelling)
{
    // The editor's tick runs all the time, so it has seen the pointer arrive here.
    pointer.position = { x, y };
    tick();
    // The keys are set only after the tick, so that tick sees the new position with the previous
    // keys, while mouseDown and later queries see keys matching the event.
    pointer.keys = keys (spelling);
    view->mouseDown (mouseAt (*view, x, y, pointer.keys));
}

void ViewFixture::release (int x, int y, const char* spelling)
{
    pointer.position = { x, y };
    view->mouseUp (mouseAt (*view, x, y, keys (spelling)));
    // Keys are cleared after mouseUp, so later ticks see no button held; no tick runs on release.
    pointer.keys = {};
}

void ViewFixture::moveTo (int x, int y)
{
    pointer.position = { x, y };
    tick();
}

void ViewFixture::tick()
{
    // Calling timerTasks directly lets a test decide exactly when the view's periodic work runs.
    view->timerTasks();
}

} // namespace quorvel::test
