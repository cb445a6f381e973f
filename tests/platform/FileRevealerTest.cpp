#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "varrow/platform/FileRevealer.h"
#include "varrow/platform/FileUri.h"
#include "varrow/platform/WatchedProgram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace quorvel::test;

namespace
{

/** The real revealer on a private session bus of its own, with stand-ins for the file manager
    (tests/support/file_manager1.py) and for xdg-open. */
class DesktopReveal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearHome();
        home = juce::File ("~");
        snippet = home.getChildFile ("Takes/VA_a b,c.wav");
        ASSERT_TRUE (snippet.create().wasOk());

        // A bus that knows no services but those started here: no real file manager is asked.
        ASSERT_NO_FATAL_FAILURE (bus.start (home, "session", quorvel::test::PrivateBus::sessionPolicy));

        savedBus = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
        privateBus = bus.address;
        useBus (privateBus);
    }

    void TearDown() override
    {
        if (fileManager != nullptr)
        {
            fileManager->kill();
            fileManager->waitForProcessToFinish (10000);   // which reaps it
        }

        useBus (savedBus);
    }

    static void useBus (const juce::String& address)
    {
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.toRawUTF8(), 1);
    }

    /** Puts the stand-in file manager on the bus and waits until it owns its name. */
    void startFileManager()
    {
        const auto ready = home.getChildFile ("ready");
        fileManager = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE (fileManager->start (juce::StringArray { "/usr/bin/python3", QUORVEL_FILE_MANAGER_STAND_IN,
                                                             shown().getFullPathName(), ready.getFullPathName() },
                                         0));

        ASSERT_TRUE (dispatchMessagesUntil ([&ready] { return ready.existsAsFile(); }, 20000))
            << "the stand-in file manager did not take its name on the bus";
    }

    /** Reveals the snippet and runs the message loop until the revealer has seen the last of
        its programs end (it has then reaped them all). */
    juce::StringArray reveal()
    {
        const auto before = children();   // the stand-in file manager
        const auto revealer = varrow::FileRevealer::createDefault();
        juce::StringArray failures;
        revealer->reveal (snippet, [&failures] (const juce::String& cause) { failures.add (cause); });

        EXPECT_TRUE (dispatchMessagesUntil ([&before] { return children() == before; }, 30000))
            << "the revealer's programs did not end";
        return failures;
    }

    juce::File shown() const    { return home.getChildFile ("shown"); }
    juce::File opened() const   { return home.getChildFile ("opened"); }

    juce::File home, snippet;
    quorvel::test::PrivateBus bus;
    juce::String savedBus, privateBus;
    std::unique_ptr<juce::ChildProcess> fileManager;
};

TEST_F (DesktopReveal, TheFileManagerIsAskedToShowTheFile)
{
    startFileManager();
    const StandInPrograms programs (home.getChildFile ("bin"), false);
    programs.add ("xdg-open", opened(), 0);

    EXPECT_TRUE (reveal().isEmpty());

    // The call has been answered before dbus-send ends, so the file manager has written it down.
    EXPECT_EQ (shown().loadFileAsString(), "ShowItems\t" + varrow::FileUri::fromPath (snippet.getFullPathName()) + "\t\n");
    EXPECT_TRUE (varrow::FileUri::fromPath (snippet.getFullPathName()).endsWith ("/Takes/VA_a%20b%2Cc.wav"));
    EXPECT_FALSE (opened().existsAsFile()) << "the folder was opened as well";
}

TEST_F (DesktopReveal, WithoutAFileManagerOnTheBusTheFolderIsOpened)
{
    struct Case
    {
        const char* what;
        juce::String bus;
        bool dbusSendFound;
    };

    for (const auto& c : { Case { "no file manager on the bus", {}, true },
                           Case { "no bus", "unix:path=" + home.getChildFile ("no-bus").getFullPathName(), true },
                           Case { "no dbus-send", {}, false } })
    {
        SCOPED_TRACE (c.what);
        opened().deleteFile();

        useBus (c.bus.isNotEmpty() ? c.bus : privateBus);

        const StandInPrograms programs (home.getChildFile ("bin"), ! c.dbusSendFound);
        programs.add ("xdg-open", opened(), 0);

        EXPECT_TRUE (reveal().isEmpty());
        EXPECT_EQ (opened().loadFileAsString(), snippet.getParentDirectory().getFullPathName());
    }
}

TEST_F (DesktopReveal, WhenTheFolderCannotBeOpenedEitherTheUserIsToldWhy)
{
    const StandInPrograms programs (home.getChildFile ("bin"), false);
    programs.add ("xdg-open", opened(), 3);

    auto failures = reveal();
    ASSERT_EQ (failures.size(), 1);
    EXPECT_EQ (failures[0], "no file manager answered on D-Bus (dbus-send ended with code 1), "
                            "and xdg-open could not open the folder (it ended with code 3)");

    programs.remove ("xdg-open");
    failures = reveal();
    ASSERT_EQ (failures.size(), 1);
    EXPECT_EQ (failures[0], "no file manager answered on D-Bus (dbus-send ended with code 1), and xdg-open could not be started");
}

TEST_F (DesktopReveal, ARevealerGoneWhileXdgOpenStillRunsLeavesNothingUnreaped)
{
    // No file manager on the bus: the folder is opened, by an xdg-open that stays until the
    // test lets it end, long after the revealer has gone.
    const StandInPrograms programs (home.getChildFile ("bin"), false);
    const auto pidRecord = home.getChildFile ("pid");
    const auto release = home.getChildFile ("release");
    programs.addHeld ("xdg-open", pidRecord, release, 0);

    {
        const auto revealer = varrow::FileRevealer::createDefault();
        revealer->reveal (snippet, [] (const juce::String& cause) { FAIL() << cause; });
        ASSERT_TRUE (dispatchMessagesUntil ([&] { return pidRecord.loadFileAsString().trim().isNotEmpty(); }, 30000));
    }

    const auto pid = pidRecord.loadFileAsString().trim().getIntValue();
    EXPECT_FALSE (hasEnded (pid));
    ASSERT_TRUE (release.create().wasOk());

    EXPECT_TRUE (dispatchMessagesUntil ([pid] { return hasEnded (pid) && children().isEmpty(); }))
        << "processes of ours left: " << children().size() << ", unreaped: " << zombieChildren().size();
}

} // namespace
