/*
 * Tests XdndSource on its own, with no X connection. RecordingWire logs each message it is asked
 * to send as a string, and a hand-advanced clock `now` goes into every pointer, status and tick
 * call, so timeouts fall exactly where a test puts them. Each test drives the source through
 * pointer moves, status answers, finished, tick and cancel. It then checks the messages since the
 * last take() together with isDone, wasDropped and targetAccepts.
 */
#include "varrow/platform/XdndSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using varrow::XdndSource;

namespace
{

// Distinct nonzero values used as action atoms. A zero action stands for None in the cases below.
constexpr uint32_t copyAction = 101, moveAction = 102, linkAction = 103, privateAction = 104, askAction = 105;
constexpr uint32_t acceptBit = 1;

/** Records what the source sends, as "enter 7", "position 7 10,20", "leave 7", "drop 7". */
class RecordingWire final : public XdndSource::Wire
{
public:
    // Only t.window is recorded: entering Target { 7, 7, 5 } logs "enter 7".
    void enter (const XdndSource::Target& t) override                 { sent.push_back ("enter " + std::to_string (t.window)); }
    void position (const XdndSource::Target& t, int x, int y) override
    {
        sent.push_back ("position " + std::to_string (t.window) + " " + std::to_string (x) + "," + std::to_string (y));
    }
    void leave (const XdndSource::Target& t) override                 { sent.push_back ("leave " + std::to_string (t.window)); }
    void drop (const XdndSource::Target& t) override                  { sent.push_back ("drop " + std::to_string (t.window)); }

    /** What was sent since the last call. */
    std::vector<std::string> take()   { return std::exchange (sent, {}); }

private:
    // Emptied by each take(), so every check sees only what was sent since the one before.
    std::vector<std::string> sent;
};

using Sent = std::vector<std::string>;

class XdndSourceTest : public ::testing::Test
{
protected:
    // The first value of each Target is the window the wire records. Both values match here, while
    // AProxiedTargetIsAnsweredFromEitherWindow gives them different windows.
    const XdndSource::Target qt { 7, 7, 5 }, gtk { 9, 9, 5 };

    // held false is the button's release. Every call passes the current clock.
    void move (const XdndSource::Target& t, int x, int y, bool held = true)   { source.pointer (t, x, y, held, now); }
    void statusFrom (const XdndSource::Target& t, uint32_t flags, uint32_t action)   { source.status (t.window, flags, action, now); }

    /** Enters the Qt target and has its first position answered. */
    void enterAndAnswer (uint32_t flags, uint32_t action)
    {
        move (qt, 10, 20);
        statusFrom (qt, flags, action);
        wire.take();
    }

    RecordingWire wire;
    XdndSource source { wire };
    int64_t now = 1000;
};

} // namespace

// statusAccepts needs the accept bit and, from version 2 on, a nonzero action. Any of the five
// actions is enough, and extra flag bits do not matter.
TEST (XdndSourceRule, AnyActionAcceptedIsADropNoActionOrNoAcceptBitIsNot)
{
    struct Case { uint32_t flags, action; int version; bool accepts; };

    for (const auto c : { Case { acceptBit, copyAction, 5, true },
                          Case { acceptBit, moveAction, 5, true },        // Qt's answer when Move is offered
                          Case { acceptBit, linkAction, 5, true },
                          Case { acceptBit, privateAction, 5, true },
                          Case { acceptBit, askAction, 5, true },
                          Case { acceptBit | 2, moveAction, 5, true },    // wants positions inside its rectangle
                          Case { acceptBit, 0, 5, false },                // accepted, yet "None" as its action
                          Case { acceptBit, 0, 1, true },                 // before version 2 there was no action
                          Case { 0, copyAction, 5, false },
                          Case { 2, moveAction, 5, false } })
    {
        EXPECT_EQ (XdndSource::statusAccepts (c.flags, c.action, c.version), c.accepts)
            << "flags " << c.flags << " action " << c.action << " version " << c.version;
    }
}

// A drop after an accepting status does not end the drag. Only the target's finished makes isDone
// true.
TEST_F (XdndSourceTest, ATargetThatAcceptsWithMoveGetsTheDropAndItsFinishedEndsTheDrag)
{
    enterAndAnswer (acceptBit, moveAction);

    move (qt, 10, 20, false);
    EXPECT_EQ (wire.take(), (Sent { "drop 7" }));
    EXPECT_FALSE (source.isDone());

    source.finished (qt.window);
    EXPECT_TRUE (source.isDone());
    EXPECT_TRUE (source.wasDropped());
}

// A refusal means a release sends leave instead of drop, and the drag ends at once without a drop.
TEST_F (XdndSourceTest, ATargetThatRefusesGetsALeaveOnRelease)
{
    enterAndAnswer (0, 0);

    move (qt, 10, 20, false);
    EXPECT_EQ (wire.take(), (Sent { "leave 7" }));
    EXPECT_TRUE (source.isDone());
    EXPECT_FALSE (source.wasDropped());
}

// Only one position may be unanswered at a time. Moves to 11,20 and 12,21 are held, and a tick 500
// later still sends nothing. The status then sends only the latest, 12,21, and 11,20 is never
// sent.
TEST_F (XdndSourceTest, OnePositionIsOutstandingAndTheLatestMoveGoesWhenTheStatusComes)
{
    move (qt, 10, 20);
    EXPECT_EQ (wire.take(), (Sent { "enter 7", "position 7 10,20" }));

    move (qt, 11, 20);
    move (qt, 12, 21);
    source.tick (now += 500);
    EXPECT_EQ (wire.take(), Sent {});

    statusFrom (qt, acceptBit, copyAction);
    EXPECT_EQ (wire.take(), (Sent { "position 7 12,21" }));

    // An answer from a window we are not over changes nothing.
    statusFrom (gtk, acceptBit, copyAction);
    // 12,21 is still unanswered, since gtk's status did not count, so 13,21 is held too.
    move (qt, 13, 21);
    EXPECT_EQ (wire.take(), Sent {});
}

// Changing target sends leave to the old one, then enter and position to the new one, and drops
// the acceptance the old target gave.
TEST_F (XdndSourceTest, MovingToAnotherTargetLeavesTheFirstAndForgetsItsAcceptance)
{
    enterAndAnswer (acceptBit, copyAction);

    move (gtk, 300, 20);
    EXPECT_EQ (wire.take(), (Sent { "leave 7", "enter 9", "position 9 300,20" }));

    // Released before the new target answered, and it never does: a leave, not a drop.
    move (gtk, 300, 20, false);
    // Without an answer from gtk within statusTimeout after the release, the drag gives up with a
    // leave instead of a drop.
    source.tick (now += XdndSource::statusTimeout);
    EXPECT_EQ (wire.take(), (Sent { "leave 9" }));
    EXPECT_TRUE (source.isDone());
}

// Move {} is the pointer over no target. A release there has nothing to leave, so the drag ends
// without sending anything.
TEST_F (XdndSourceTest, MovingOffEveryTargetLeavesAndReleasingThereEndsAtOnce)
{
    enterAndAnswer (acceptBit, copyAction);

    move ({}, 600, 600);
    EXPECT_EQ (wire.take(), (Sent { "leave 7" }));

    move ({}, 600, 600, false);
    EXPECT_EQ (wire.take(), Sent {});
    EXPECT_TRUE (source.isDone());
}

// The release comes 300 after an unanswered position and is held while the source waits. A tick
// 300 later sends nothing, and the status that finally accepts turns the release into a drop.
TEST_F (XdndSourceTest, AReleaseWaitsForALateStatusAndDropsWhenItAccepts)
{
    move (qt, 10, 20);
    wire.take();

    now += 300;
    move (qt, 10, 20, false);
    source.tick (now += 300);
    EXPECT_EQ (wire.take(), Sent {});
    EXPECT_FALSE (source.isDone());

    statusFrom (qt, acceptBit, moveAction);
    EXPECT_EQ (wire.take(), (Sent { "drop 7" }));
}

// 10,20 is the outstanding position. At statusTimeout - 1 nothing happens, and at exactly
// statusTimeout the latest position, 15,25, is sent again.
TEST_F (XdndSourceTest, ATargetThatNeverAnswersIsSentTheLatestPositionAgainAfterTheTimeout)
{
    move (qt, 10, 20);
    move (qt, 15, 25);
    wire.take();

    source.tick (now += XdndSource::statusTimeout - 1);
    EXPECT_EQ (wire.take(), Sent {});
    source.tick (now += 1);
    EXPECT_EQ (wire.take(), (Sent { "position 7 15,25" }));
}

// Without finished, the drag is done at finishedTimeout after the drop, not one unit sooner, and
// still counts as dropped.
TEST_F (XdndSourceTest, ADropWithoutFinishedCountsAsDoneAfterTheTimeout)
{
    enterAndAnswer (acceptBit, copyAction);
    move (qt, 10, 20, false);
    wire.take();

    source.tick (now += XdndSource::finishedTimeout - 1);
    EXPECT_FALSE (source.isDone());
    source.tick (now += 1);
    EXPECT_TRUE (source.isDone());
    EXPECT_TRUE (source.wasDropped());
}

// After the release, later moves, a new target and a status all send nothing.
TEST_F (XdndSourceTest, APositionAfterTheReleaseIsNeverSent)
{
    enterAndAnswer (acceptBit, copyAction);
    move (qt, 10, 20, false);
    wire.take();

    move (qt, 50, 50);
    move (gtk, 300, 20);
    statusFrom (qt, 0, 0);
    EXPECT_EQ (wire.take(), Sent {});
}

// The status comes from 70 and is still accepted, while the drop and finished use window 7.
TEST_F (XdndSourceTest, AProxiedTargetIsAnsweredFromEitherWindow)
{
    const XdndSource::Target proxied { 7, 70, 5 };
    move (proxied, 10, 20);
    wire.take();

    source.status (70, acceptBit, copyAction, now);
    move (proxied, 10, 20, false);
    EXPECT_EQ (wire.take(), (Sent { "drop 7" }));

    source.finished (7);
    EXPECT_TRUE (source.isDone());
}

// cancel sends leave at once and ends the drag without a drop. The release and timeout after it
// send nothing.
TEST_F (XdndSourceTest, CancellingLeavesTheTargetAndEndsWithoutADrop)
{
    enterAndAnswer (acceptBit, copyAction);

    source.cancel();
    EXPECT_EQ (wire.take(), (Sent { "leave 7" }));
    EXPECT_TRUE (source.isDone());
    EXPECT_FALSE (source.wasDropped());

    // The release that follows sends nothing more.
    move (qt, 10, 20, false);
    source.tick (now += XdndSource::statusTimeout);
    EXPECT_EQ (wire.take(), Sent {});
}

// After a drop, cancel sends nothing and does not end the drag. The drag still waits for finished
// and stays dropped.
TEST_F (XdndSourceTest, CancellingAfterTheDropLeavesTheDropMade)
{
    enterAndAnswer (acceptBit, copyAction);
    move (qt, 10, 20, false);
    EXPECT_EQ (wire.take(), (Sent { "drop 7" }));

    source.cancel();
    EXPECT_EQ (wire.take(), Sent {});
    EXPECT_FALSE (source.isDone());
    source.finished (qt.window);
    EXPECT_TRUE (source.wasDropped());
}

// targetAccepts follows the latest status for the target under the pointer. It becomes false when
// a new target is entered and after the release.
TEST_F (XdndSourceTest, TheTargetAcceptsFromAnAcceptingStatusUntilTheNextRefusalTheNextTargetOrTheRelease)
{
    EXPECT_FALSE (source.targetAccepts());
    move (qt, 10, 20);
    EXPECT_FALSE (source.targetAccepts());   // no answer yet

    statusFrom (qt, acceptBit, moveAction);
    EXPECT_TRUE (source.targetAccepts());

    move (qt, 12, 20);
    statusFrom (qt, 0, 0);
    EXPECT_FALSE (source.targetAccepts());

    move (qt, 14, 20);
    statusFrom (qt, acceptBit, copyAction);
    EXPECT_TRUE (source.targetAccepts());

    move (gtk, 300, 20);
    EXPECT_FALSE (source.targetAccepts());
    statusFrom (gtk, acceptBit, copyAction);
    EXPECT_TRUE (source.targetAccepts());

    move (gtk, 300, 20, false);
    EXPECT_FALSE (source.targetAccepts());
}
