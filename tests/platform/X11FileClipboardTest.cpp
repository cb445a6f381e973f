#include "support/EventFdFault.h"
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"
#include "support/XcbTestClient.h"
#include "varrow/view/SettingsMenu.h"
#include "varrow/platform/X11FileClipboard.h"
#include "varrow/platform/XSelectionServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using quorvel::test::XcbTestClient;

namespace
{

juce::File fileNamed (const char* utf8Name)
{
    const auto file = juce::File (quorvel::test::recordingFolder()).getChildFile (juce::CharPointer_UTF8 (utf8Name));
    file.replaceWithText ("RIFF");
    return file;
}

/** The recording folder's path, which holds no character a URI must escape. */
std::string folder()   { return quorvel::test::recordingFolder().toStdString(); }

} // namespace

TEST (X11FileClipboard, AnotherClientPastesTheFileAsAUriListAsGnomesCopiedFilesAndAsItsPath)
{
    XcbTestClient fileManager;
    ASSERT_TRUE (fileManager.isConnected());

    ASSERT_TRUE (varrow::FileClipboard::platform().copy (fileNamed ("VA_1 caf\xc3\xa9's \"take\" 100%.wav")));

    const auto uri = "file://" + folder() + "/VA_1%20caf%C3%A9%27s%20%22take%22%20100%25.wav";
    const auto path = folder() + "/VA_1 caf\xc3\xa9's \"take\" 100%.wav";

    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/uri-list"), uri + "\r\n");
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "x-special/gnome-copied-files"), "copy\n" + uri);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "UTF8_STRING"), path);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/plain;charset=utf-8"), path);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/plain"), path);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "STRING"), folder() + "/VA_1 caf\xe9's \"take\" 100%.wav");   // Latin-1
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "image/png"), std::nullopt);

    const auto targets = fileManager.targets ("CLIPBOARD");

    for (const auto* t : { "TARGETS", "TIMESTAMP", "text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING",
                           "text/plain;charset=utf-8", "text/plain", "STRING" })
        EXPECT_NE (std::find (targets.begin(), targets.end(), t), targets.end()) << t;
}

TEST (X11FileClipboard, APathBeyondLatin1HasNoStringForm)
{
    XcbTestClient fileManager;
    varrow::X11FileClipboard clipboard;
    ASSERT_TRUE (clipboard.copy (fileNamed ("VA_\xe6\x97\xa5.wav")));

    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "UTF8_STRING"), folder() + "/VA_\xe6\x97\xa5.wav");
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "STRING"), std::nullopt);
}

TEST (X11FileClipboard, ACopyAfterAnotherClientTookTheClipboardTakesItBack)
{
    XcbTestClient fileManager, otherProgram;
    varrow::X11FileClipboard clipboard;

    ASSERT_TRUE (clipboard.copy (fileNamed ("VA_first.wav")));
    otherProgram.takeSelection ("CLIPBOARD");

    ASSERT_TRUE (clipboard.copy (fileNamed ("VA_second.wav")));
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/uri-list"), "file://" + folder() + "/VA_second.wav\r\n");

    // And a second copy replaces the first at once.
    ASSERT_TRUE (clipboard.copy (fileNamed ("VA_third.wav")));
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/uri-list"), "file://" + folder() + "/VA_third.wav\r\n");
}

TEST (X11FileClipboard, WithoutAWakeUpDescriptorNothingIsServedSoNothingWaitsForeverToClose)
{
    auto clipboard = std::make_unique<varrow::X11FileClipboard>();
    bool copied = false;

    {
        const quorvel::test::EventFdFault noEventFd;
        EXPECT_EQ (varrow::XSelectionServer::connect(), nullptr);
        copied = clipboard->copy (fileNamed ("VA_unserved.wav"));
    }

    EXPECT_FALSE (copied);

    // A thread that nothing can wake would keep its destructor waiting for ever.
    if (copied)
        (void) clipboard.release();
}

/** The settings menu of a view that uses the real clipboard. */
class X11FileClipboardMenu : public quorvel::test::ViewFixture {};

TEST_F (X11FileClipboardMenu, CopyLastSnippetPutsTheSnippetOnTheClipboardForAnotherClient)
{
    XcbTestClient fileManager;
    ASSERT_TRUE (fileManager.isConnected());

    runAudio (100);
    (*p)->selectionStart = 0.25f;
    (*p)->selectionLength = 0.125f;
    view->keyPressed (juce::KeyPress ('s'));
    const auto snippet = (*p)->lastSnippetFile;
    ASSERT_TRUE (snippet.existsAsFile());

    view->showContextMenu();
    ASSERT_TRUE (menus.choose != nullptr);
    menus.choose (varrow::SettingsMenu::copyLastSnippet);

    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/uri-list"), "file://" + folder() + "/" + snippet.getFileName().toStdString() + "\r\n");
    EXPECT_TRUE (p->messages->empty());
}
