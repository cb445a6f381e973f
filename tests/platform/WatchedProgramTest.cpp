#include "support/TestEnvironment.h"
#include "varrow/platform/WatchedProgram.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace quorvel::test;

namespace
{

/** A program held until the test releases it, as a browser keeps xdg-open waiting. */
class HeldProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearHome();
        const auto home = juce::File ("~");
        programs = std::make_unique<StandInPrograms> (home.getChildFile ("bin"), true);
        programs->addHeld ("held", pidRecord, release, 3);
        programs->addHeld ("quick", home.getChildFile ("quick-pid"), home, 0);   // released from the start
    }

    /** Waits until the held program has written its process id, and returns it. */
    int heldPid() const
    {
        EXPECT_TRUE (dispatchMessagesUntil ([this] { return pidRecord.loadFileAsString().trim().isNotEmpty(); }))
            << "the held program did not start";
        // Called only after the wait above, so the id is read from a file the program has written.
        return pidRecord.loadFileAsString().trim().getIntValue();
    }

    /** Lets the held program end, and waits until it has and no process of ours is left unreaped. */
    static void releaseAndExpectNoZombie (int pid, const juce::File& releaseFile)
    {
        ASSERT_TRUE (releaseFile.create().wasOk());
        // Waits until the program has ended and this process has no zombie child.
        const auto settled = dispatchMessagesUntil ([pid] { return hasEnded (pid) && zombieChildren().isEmpty(); });
        EXPECT_TRUE (hasEnded (pid));
        EXPECT_TRUE (settled) << "processes of ours left unreaped: " << zombieChildren().size();
    }

    const juce::File pidRecord = juce::File ("~/held-pid");
    const juce::File release = juce::File ("~/release");
    std::unique_ptr<StandInPrograms> programs;
};

TEST_F (HeldProgram, ARunThatEndsReportsItsCodeAndLeavesNothingUnreaped)
{
    struct Case { const char* what; bool killed; int code; };

    // The held program ends with 3; one killed by SIGTERM is reported as 128 + SIGTERM, 143 on
    // Linux.
    for (const auto c : { Case { "ends by itself", false, 3 }, Case { "killed", true, 128 + SIGTERM } })
    {
        SCOPED_TRACE (c.what);
        pidRecord.deleteFile();
        release.deleteFile();

        varrow::WatchedProgram program;
        juce::Array<int> codes;
        ASSERT_TRUE (program.start ({ "held" }, [&codes] (int code) { codes.add (code); }));
        const auto pid = heldPid();

        if (c.killed)
            ::kill (pid, SIGTERM);
        else
            ASSERT_TRUE (release.create().wasOk());

        ASSERT_TRUE (dispatchMessagesUntil ([&codes] { return ! codes.isEmpty(); }));
        EXPECT_EQ (codes, juce::Array<int> { c.code });
        EXPECT_TRUE (zombieChildren().isEmpty());
        // After the report this process has no child at all, not just no zombie.
        EXPECT_TRUE (children().isEmpty());
    }
}

TEST_F (HeldProgram, AProgramLeftRunningIsNeverLeftUnreaped)
{
    enum class Left { patienceOver, watcherGone, anotherStarted };

    for (const auto left : { Left::patienceOver, Left::watcherGone, Left::anotherStarted })
    {
        SCOPED_TRACE ((int) left);
        pidRecord.deleteFile();
        release.deleteFile();

        // Built with 500; in the patienceOver case the test then waits until this process has no
        // child while the program is still running.
        auto program = std::make_unique<varrow::WatchedProgram> (500);
        bool reported = false;
        ASSERT_TRUE (program->start ({ "held" }, [&reported] (int) { reported = true; }));
        const auto pid = heldPid();

        switch (left)
        {
            case Left::patienceOver:
                // Watching ends: this process then has no child left, and the program runs on.
                EXPECT_TRUE (dispatchMessagesUntil ([] { return children().isEmpty(); }));
                break;

            case Left::watcherGone:
                program.reset();
                break;

            case Left::anotherStarted:
            {
                int quickCode = -1;
                // Starting another program on the same watcher; quick ends with 0.
                ASSERT_TRUE (program->start ({ "quick" }, [&quickCode] (int code) { quickCode = code; }));
                EXPECT_TRUE (dispatchMessagesUntil ([&quickCode] { return quickCode == 0; }));
                break;
            }
        }

        // In every case the held program is still running, and releasing it must not leave a
        // zombie.
        EXPECT_FALSE (hasEnded (pid));
        releaseAndExpectNoZombie (pid, release);
        // The callback of a program that was left never runs.
        EXPECT_FALSE (reported);
    }
}

TEST_F (HeldProgram, AProgramNotOnTheSearchPathIsNotStarted)
{
    varrow::WatchedProgram program;
    // start returns false, and the callback must never be called.
    EXPECT_FALSE (program.start ({ "no-such-program" }, [] (int) { FAIL(); }));
    EXPECT_TRUE (children().isEmpty());
}

} // namespace
