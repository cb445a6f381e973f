/*
 * Tests for locating the manual page and opening it through xdg-open. `findPageFrom` is checked
 * against plug-in and program paths: installed for one user, under an installation prefix, or
 * beside the standalone program. The `XdgOpenTest` fixture puts its own xdg-open in a folder of a
 * `TemporaryTree`. `open` is then driven through the real message loop, checking the failure
 * callback and that no child process is left unreaped, even after the opener has been destroyed.
 */
#include "varrow/platform/ManualOpener.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>


namespace
{

/** A folder tree of the test's own, removed afterwards. */
struct TemporaryTree
{
    TemporaryTree()    { root.createDirectory(); }
    ~TemporaryTree()   { root.deleteRecursively(); }

    // Creates the parent folders first, so a path of any depth can be given; the default content
    // only makes the file exist.
    juce::File file (const juce::String& path, const juce::String& content = "x") const
    {
        const auto f = root.getChildFile (path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (content);
        return f;
    }

    // Initialised before the constructor body runs, so the constructor can turn this unique
    // temporary path into a folder.
    const juce::File root = juce::File::createTempFile ("manual-tree");
};

TEST (ManualOpener, PlugInsInstalledForOneUserFindTheManualInTheUsersDataFolder)
{
    quorvel::test::clearHome();
    const auto plugIn = juce::File ("~/.clap/Quorvel.clap");
    const auto forUser = juce::File ("~/.local/share/doc/quorvel/manual.html");
    ASSERT_TRUE (plugIn.create().wasOk());
    ASSERT_TRUE (forUser.create().wasOk());

    EXPECT_EQ (varrow::ManualOpener::findPageFrom (plugIn), forUser);
    // A VST3's library sits three folders deep inside its bundle, yet it must lead to the same
    // per-user manual as the CLAP file.
    EXPECT_EQ (varrow::ManualOpener::findPageFrom (juce::File ("~/.vst3/Quorvel.vst3/Contents/x86_64-linux/Quorvel.so")), forUser);
    quorvel::test::clearHome();
}

TEST (ManualOpener, FindsTheManualBesideTheProgramOrUnderItsInstallationPrefix)
{
    const TemporaryTree tree;
    const auto program = tree.file ("build/Standalone/Quorvel");
    const auto clap = tree.file ("prefix/lib/clap/Quorvel.clap");
    const auto vst3 = tree.file ("prefix/lib/vst3/Quorvel.vst3/Contents/x86_64-linux/Quorvel.so");
    const auto installed = tree.file ("prefix/share/doc/quorvel/manual.html");
    // This file is in the folder above the program's, so it is not beside it and must never be
    // found.
    const auto stray = tree.file ("build/manual.html");   // not beside the program: never taken

    EXPECT_EQ (varrow::ManualOpener::findPageFrom (clap), installed);
    EXPECT_EQ (varrow::ManualOpener::findPageFrom (vst3), installed);

    const auto found = varrow::ManualOpener::findPageFrom (program);
    EXPECT_NE (found, stray);

    // The program's lookup can also reach system-wide prefixes, so the result can only be required
    // to be absent when neither of them holds a manual.
    if (! juce::File ("/usr/share/doc/quorvel/manual.html").existsAsFile()
        && ! juce::File ("/usr/local/share/doc/quorvel/manual.html").existsAsFile())
    {
        EXPECT_FALSE (found.existsAsFile()) << found.getFullPathName();
    }

    // Once a manual sits in the program's own folder, it is found instead.
    const auto beside = tree.file ("build/Standalone/manual.html");
    EXPECT_EQ (varrow::ManualOpener::findPageFrom (program), beside);
}

/** The real opener with a stand-in xdg-open alone on the search path. */
class XdgOpenTest : public ::testing::Test
{
protected:
    /** An xdg-open that records its argument and ends with the given code. */
    void fakeXdgOpen (int exitCode) const
    {
        programs.add ("xdg-open", tree.root.getChildFile ("opened"), exitCode);
    }

    /** Opens the page and runs the message loop until the opener has seen xdg-open end (it
        has then reaped it). */
    juce::StringArray openAndWait (varrow::ManualOpener& opener, const juce::File& page)
    {
        juce::StringArray failures;
        opener.open (page, [&failures] (const juce::String& cause) { failures.add (cause); });

        // Stops as soon as a failure is reported, or once no child process remains, meaning
        // xdg-open has ended and been reaped.
        EXPECT_TRUE (quorvel::test::dispatchMessagesUntil ([&failures]
                                                           { return ! failures.isEmpty() || quorvel::test::children().isEmpty(); }));
        return failures;
    }

    TemporaryTree tree;
    const quorvel::test::StandInPrograms programs { tree.root.getChildFile ("bin"), true };
};

TEST_F (XdgOpenTest, OpensThePageAndStaysQuietWhenXdgOpenSucceeds)
{
    fakeXdgOpen (0);
    const auto page = tree.file ("manual.html");
    const auto opener = varrow::ManualOpener::createDefault();

    EXPECT_TRUE (openAndWait (*opener, page).isEmpty());
    EXPECT_EQ (tree.root.getChildFile ("opened").loadFileAsString(), page.getFullPathName());
}

TEST_F (XdgOpenTest, ReportsWhyThePageCouldNotBeOpened)
{
    const auto page = tree.file ("manual.html");

    {
        fakeXdgOpen (3);
        const auto opener = varrow::ManualOpener::createDefault();
        const auto failures = openAndWait (*opener, page);
        ASSERT_EQ (failures.size(), 1);
        // The cause names both the exit code and what code 3 means.
        EXPECT_EQ (failures[0], "xdg-open ended with code 3 (no program to open web pages with was found)");
    }

    {
        // With xdg-open gone from the only folder on the search path, the process cannot be
        // started at all.
        programs.remove ("xdg-open");
        const auto opener = varrow::ManualOpener::createDefault();
        const auto failures = openAndWait (*opener, page);
        ASSERT_EQ (failures.size(), 1);
        EXPECT_EQ (failures[0], "xdg-open could not be started");
    }
}

TEST_F (XdgOpenTest, AnOpenerGoneWhileXdgOpenStillRunsLeavesNothingUnreaped)
{
    // A browser may keep xdg-open waiting until it closes, long after the plug-in has gone.
    const auto pidRecord = tree.root.getChildFile ("pid");
    const auto release = tree.root.getChildFile ("release");
    // This xdg-open writes its pid to `pidRecord` and keeps running until `release` exists.
    programs.addHeld ("xdg-open", pidRecord, release, 0);

    {
        // The opener is destroyed at the end of this block, while xdg-open is still held.
        const auto opener = varrow::ManualOpener::createDefault();
        opener->open (tree.file ("manual.html"), [] (const juce::String& cause) { FAIL() << cause; });
        ASSERT_TRUE (quorvel::test::dispatchMessagesUntil ([&] { return pidRecord.loadFileAsString().trim().isNotEmpty(); }));
    }

    const auto pid = pidRecord.loadFileAsString().trim().getIntValue();
    // The child has outlived its opener.
    EXPECT_FALSE (quorvel::test::hasEnded (pid));
    ASSERT_TRUE (release.create().wasOk());

    // After release, the child must end and be reaped even though no opener is left to do it.
    EXPECT_TRUE (quorvel::test::dispatchMessagesUntil ([pid]
                                                       { return quorvel::test::hasEnded (pid) && quorvel::test::children().isEmpty(); }))
        << "processes of ours left: " << quorvel::test::children().size()
        << ", unreaped: " << quorvel::test::zombieChildren().size();
}

} // namespace
