#include "support/InternAtomLog.h"
#include "support/TestEnvironment.h"
#include "support/XcbTestClient.h"
#include "varrow/platform/X11FileDrag.h"
#include "varrow/platform/XdndSource.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel::test;

namespace
{

/** A window of our own that would take file drops, as an editor of ours does. */
class OwnDropTarget final : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    bool isInterestedInFileDrag (const juce::StringArray&) override   { ++asked; return true; }
    void filesDropped (const juce::StringArray&, int, int) override   { ++dropped; }

    int asked = 0, dropped = 0;
};

class X11FileDragTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (target.isConnected());
        file = juce::File (recordingFolder()).getChildFile ("VA_drag me.wav");
        file.replaceWithText ("RIFF");
        movePointer (20, 20);
    }

    void TearDown() override
    {
        setEscapeKey (false);
        setButton (false);

        if (started)
            waitUntilFinished (6000);
    }

    /** Presses the button away from every window and starts the drag there. */
    bool startDrag()
    {
        setButton (true);
        started = drag.start (juce::StringArray (file.getFullPathName()), [this] { ++finishedCalls; });
        return started;
    }

    bool waitUntilFinished (int milliseconds)
    {
        return waitFor ([this] { return finishedCalls > 0; }, milliseconds);
    }

    /** Dispatches messages until the condition holds, for at most `milliseconds`. */
    template <typename Condition>
    static bool waitFor (Condition condition, int milliseconds)
    {
        for (int waited = 0; ! condition() && waited < milliseconds; waited += 10)
            dispatchMessagesFor (10);

        return condition();
    }

    /** One of our windows, inside another client's window when a parent is given. */
    static void show (OwnDropTarget& editor, juce::Rectangle<int> bounds, xcb_window_t parent = 0)
    {
        editor.setBounds (bounds);
        editor.addToDesktop (0, parent != 0 ? (void*) (juce::pointer_sized_uint) parent : nullptr);
        editor.setVisible (true);
    }

    /** Waits until the window of ours is on the screen where the pointer can meet it. */
    bool waitUntilShown (OwnDropTarget& editor)
    {
        const auto window = (xcb_window_t) (juce::pointer_sized_uint) editor.getPeer()->getNativeHandle();
        return waitFor ([&] { return target.isViewable (window); }, 2000);
    }

    /** Starts the drag and moves it onto the target's window, which then has had XdndEnter
        (kept in `entered`) and the first XdndPosition (in `last`). */
    void dragOntoTheTarget()
    {
        target.showDropWindow (100, 100, 200, 200);
        ASSERT_TRUE (startDrag());
        movePointer (150, 160);

        ASSERT_EQ (nextMessage(), "XdndEnter");
        entered = last;
        ASSERT_EQ (nextMessage(), "XdndPosition");
    }

    /** The next XDND message to the target, by name ("" when none comes within two seconds). */
    std::string nextMessage()
    {
        last = target.nextClientMessage (2000);
        return last ? target.atomName (last->type) : std::string();
    }

    XcbTestClient target;
    varrow::X11FileDrag drag;
    juce::File file;
    std::optional<xcb_client_message_event_t> last, entered;
    int finishedCalls = 0;
    bool started = false;
};

} // namespace

TEST_F (X11FileDragTest, ATargetThatAcceptsWithMoveGetsTheDropAndReadsTheFileUri)
{
    ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());
    EXPECT_EQ (entered->data.data32[1] >> 24, 5u);
    EXPECT_EQ (target.atomName (entered->data.data32[2]), "text/uri-list");

    EXPECT_EQ (last->data.data32[2], (150u << 16) | 160u);
    EXPECT_EQ (target.atomName (last->data.data32[4]), "XdndActionCopy");
    target.reply (*last, "XdndStatus", 1, "XdndActionMove");

    setButton (false);
    ASSERT_EQ (nextMessage(), "XdndDrop");
    EXPECT_EQ (target.convert ("XdndSelection", "text/uri-list", last->data.data32[2]),
               "file://" + recordingFolder().toStdString() + "/VA_drag%20me.wav\r\n");
    EXPECT_EQ (target.convert ("XdndSelection", "text/plain", last->data.data32[2]), file.getFullPathName().toStdString());
    EXPECT_EQ (finishedCalls, 0);

    target.reply (*last, "XdndFinished", 1, "XdndActionMove");
    EXPECT_TRUE (waitUntilFinished (2000));
    EXPECT_TRUE (file.existsAsFile());   // a move is the target's business: we never delete the file
}

TEST_F (X11FileDragTest, ATargetThatNeverAnswersGetsALeaveAndTheDragStillEnds)
{
    ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());

    setButton (false);
    EXPECT_EQ (nextMessage(), "XdndLeave");
    EXPECT_TRUE (waitUntilFinished (3000));
}

TEST_F (X11FileDragTest, ADropThatIsNeverFinishedStillEndsTheDragForTheView)
{
    ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());
    target.reply (*last, "XdndStatus", 1, "XdndActionCopy");
    setButton (false);
    ASSERT_EQ (nextMessage(), "XdndDrop");

    EXPECT_TRUE (waitUntilFinished (6000));
}

TEST_F (X11FileDragTest, OurOwnWindowIsNoDropTarget)
{
    OwnDropTarget editor;
    show (editor, { 100, 100, 200, 200 });
    ASSERT_TRUE (waitUntilShown (editor));

    ASSERT_TRUE (startDrag());
    for (int x = 120; x <= 200; x += 20)
    {
        movePointer (x, 160);
        dispatchMessagesFor (50);
    }

    setButton (false);
    EXPECT_TRUE (waitUntilFinished (3000));
    dispatchMessagesFor (200);
    EXPECT_EQ (editor.asked, 0);
    EXPECT_EQ (editor.dropped, 0);
}

TEST_F (X11FileDragTest, NoDragStartsWithoutAButtonHeld)
{
    EXPECT_FALSE (drag.start (juce::StringArray (file.getFullPathName()), [this] { ++finishedCalls; }));
    dispatchMessagesFor (50);
    EXPECT_EQ (finishedCalls, 0);
}

TEST_F (X11FileDragTest, ReleasingOverOurEditorInsideAHostWindowThatTakesDropsGivesTheDragUp)
{
    // The host's window at 100..300 takes drops; our editor lies in its right half.
    target.showDropWindow (100, 100, 200, 200);
    OwnDropTarget editor;
    show (editor, { 100, 0, 100, 200 }, target.window());
    ASSERT_TRUE (waitUntilShown (editor));

    ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());
    target.reply (*last, "XdndStatus", 1, "XdndActionCopy");

    movePointer (250, 160);
    EXPECT_EQ (nextMessage(), "XdndLeave");

    setButton (false);
    EXPECT_TRUE (waitUntilFinished (3000));
    EXPECT_EQ (target.nextClientMessage (100), std::nullopt);   // no drop
    dispatchMessagesFor (50);
    EXPECT_EQ (editor.asked, 0);
    EXPECT_EQ (editor.dropped, 0);
}

TEST_F (X11FileDragTest, OverTheDesktopTheProxyOfTheRootWindowTakesTheDrop)
{
    target.proxyTheRootWindow();
    ASSERT_TRUE (startDrag());   // at (20, 20), over no window

    ASSERT_EQ (nextMessage(), "XdndEnter");
    EXPECT_EQ (last->window, target.rootWindow());
    ASSERT_EQ (nextMessage(), "XdndPosition");
    EXPECT_EQ (last->window, target.rootWindow());
    target.reply (*last, "XdndStatus", 1, "XdndActionCopy");

    setButton (false);
    ASSERT_EQ (nextMessage(), "XdndDrop");
    EXPECT_EQ (last->window, target.rootWindow());
    EXPECT_EQ (target.convert ("XdndSelection", "text/plain", last->data.data32[2]), file.getFullPathName().toStdString());

    target.reply (*last, "XdndFinished", 1, "XdndActionCopy");
    EXPECT_TRUE (waitUntilFinished (2000));
}

TEST_F (X11FileDragTest, EscapeGivesTheDragUpAndTheTargetGetsALeave)
{
    ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());
    target.reply (*last, "XdndStatus", 1, "XdndActionCopy");

    setEscapeKey (true);
    EXPECT_EQ (nextMessage(), "XdndLeave");
    EXPECT_TRUE (waitUntilFinished (2000));
    setEscapeKey (false);

    setButton (false);
    EXPECT_EQ (target.nextClientMessage (100), std::nullopt);   // no drop
}

TEST_F (X11FileDragTest, TheDragSaysWhetherTheTargetUnderThePointerAcceptsIt)
{
    ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());
    EXPECT_FALSE (drag.targetAccepts());   // no answer yet

    target.reply (*last, "XdndStatus", 1, "XdndActionCopy");
    EXPECT_TRUE (waitFor ([this] { return drag.targetAccepts(); }, 2000));

    movePointer (160, 160);
    ASSERT_EQ (nextMessage(), "XdndPosition");
    target.reply (*last, "XdndStatus", 0, nullptr);
    EXPECT_TRUE (waitFor ([this] { return ! drag.targetAccepts(); }, 2000));

    movePointer (170, 160);
    ASSERT_EQ (nextMessage(), "XdndPosition");
    target.reply (*last, "XdndStatus", 1, "XdndActionCopy");
    EXPECT_TRUE (waitFor ([this] { return drag.targetAccepts(); }, 2000));

    movePointer (20, 20);   // off every target
    ASSERT_EQ (nextMessage(), "XdndLeave");
    EXPECT_TRUE (waitFor ([this] { return ! drag.targetAccepts(); }, 2000));
}

TEST_F (X11FileDragTest, ALostConnectionStillEndsTheDragForTheView)
{
    // Killed while the button is held, and after the drop while the target's XdndFinished is
    // awaited: either way the view hears of it sooner than any of the drag's timeouts.
    for (const bool dropped : { false, true })
    {
        SCOPED_TRACE (dropped ? "after the drop" : "while held");
        finishedCalls = 0;
        movePointer (20, 20);
        ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());

        if (dropped)
        {
            target.reply (*last, "XdndStatus", 1, "XdndActionCopy");
            setButton (false);
            ASSERT_EQ (nextMessage(), "XdndDrop");
        }

        target.killClientOf (entered->data.data32[0]);
        EXPECT_TRUE (waitUntilFinished ((int) varrow::XdndSource::statusTimeout / 2));
        setButton (false);
    }
}

TEST_F (X11FileDragTest, ATargetOnTheFrameworkGetsTheDataWhateverTimeItAsksWith)
{
    // The framework's X11 target asks for the data when XdndEnter and XdndPosition come, with
    // their third word as the time: the first type's atom, or the pointer's coordinates
    // (x << 16 | y). At x = 0 both are older than the drag on any server up a second or so.
    target.showDropWindow (0, 100, 200, 200);
    const auto uriListAtom = target.atom ("text/uri-list");
    ASSERT_TRUE (waitFor ([&] { return target.serverTime() > std::max<uint32_t> (uriListAtom, 160) + 1; }, 5000));

    ASSERT_TRUE (startDrag());
    movePointer (0, 160);
    ASSERT_EQ (nextMessage(), "XdndEnter");
    entered = last;
    ASSERT_EQ (nextMessage(), "XdndPosition");

    const auto dragTime = last->data.data32[3];
    const auto uri = "file://" + recordingFolder().toStdString() + "/VA_drag%20me.wav\r\n";

    for (const auto* message : { &*entered, &*last })
    {
        const auto wrongTime = message->data.data32[2];
        ASSERT_LT (wrongTime, dragTime);
        EXPECT_EQ (target.convert ("XdndSelection", "text/uri-list", wrongTime), uri) << target.atomName (message->type);
    }
}

TEST_F (X11FileDragTest, TheAtomsOfADragAreLookedUpOncePerProcessInOneBatch)
{
    InternAtomLog log;

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        finishedCalls = 0;
        movePointer (20, 20);
        ASSERT_NO_FATAL_FAILURE (dragOntoTheTarget());
        target.reply (*last, "XdndStatus", 0, nullptr);
        setButton (false);
        ASSERT_EQ (nextMessage(), "XdndLeave");
        ASSERT_TRUE (waitUntilFinished (3000));

        // Those of this test's client left out; only the first drag of the process looks any
        // up, and it sends every request before it waits for a reply.
        const auto calls = log.take (target.connection());
        const auto firstReply = std::find_if (calls.begin(), calls.end(), [] (const auto& c) { return c.isReply; });
        EXPECT_TRUE (std::none_of (firstReply, calls.end(), [] (const auto& c) { return ! c.isReply; }))
            << "drag " << attempt + 1 << ": an InternAtom request after a reply was awaited";

        if (attempt == 1)
        {
            EXPECT_TRUE (calls.empty()) << "the second drag looked " << calls.size() / 2 << " atoms up again";
        }
    }
}
