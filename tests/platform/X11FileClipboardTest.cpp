/*
 * Checks that X11FileClipboard hands a copied file to other X clients through the CLIPBOARD
 * selection. Each test copies a file made by fileNamed and has a separate XcbTestClient convert
 * targets, one at a time or in a MULTIPLE request. ClipboardManagerStandIn owns CLIPBOARD_MANAGER
 * on its own thread, so the tests can see whether destroying the clipboard hands its data over.
 * The other tests cover taking the selection back, refusing a copy when no event descriptor can be
 * made, and the settings menu's copyLastSnippet reaching another client.
 */
#include "support/EventFdFault.h"
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"
#include "support/XcbTestClient.h"
#include "varrow/view/SettingsMenu.h"
#include "varrow/platform/X11FileClipboard.h"
#include "varrow/platform/XSelectionServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

using quorvel::test::XcbTestClient;

namespace
{

// Creates the file in the recording folder with the text "RIFF", so every copy names a file that
// exists. The name is read as UTF-8 bytes, so non-ASCII names reach the clipboard byte for byte as
// the test wrote them.
juce::File fileNamed (const char* utf8Name)
{
    const auto file = juce::File (quorvel::test::recordingFolder()).getChildFile (juce::CharPointer_UTF8 (utf8Name));
    file.replaceWithText ("RIFF");
    return file;
}

/** The recording folder's path, which holds no character a URI must escape. */
std::string folder()   { return quorvel::test::recordingFolder().toStdString(); }

/** A desktop's clipboard manager, on a thread of its own (the clipboard hands over while the
    test's thread waits for it): it owns CLIPBOARD_MANAGER; asked to SAVE_TARGETS, it reads the
    targets listed in the request's property from the clipboard's owner with one MULTIPLE
    request, takes the clipboard, answers, and serves what it saved from then on. */
class ClipboardManagerStandIn
{
public:
    // CLIPBOARD_MANAGER is taken before the thread starts, so it is already owned when a test's
    // clipboard is destroyed.
    ClipboardManagerStandIn()
    {
        client.takeSelection ("CLIPBOARD_MANAGER");
        thread = std::thread ([this] { run(); });
    }

    // The loop checks stopping after each wait of at most 20 ms, so join returns soon after the
    // flag is set.
    ~ClipboardManagerStandIn()
    {
        stopping = true;
        thread.join();
    }

    // Read from the test's thread while run() increments the count on its own thread, hence the
    // atomic.
    int saves() const noexcept   { return saveCount.load(); }

private:
    void run()
    {
        while (! stopping)
        {
            // A short timeout instead of a blocking wait, so the loop comes back to check
            // stopping.
            const auto request = client.nextSelectionRequest (20);

            if (! request)
                continue;

            const auto selection = client.atomName (request->selection), target = client.atomName (request->target);

            // A target that was never saved, or any other selection, is refused with no type and
            // no data.
            if (selection == "CLIPBOARD_MANAGER" && target == "SAVE_TARGETS")
                save (*request);
            else if (selection == "CLIPBOARD" && saved.count (target) != 0)
                client.answer (*request, target.c_str(), saved[target]);   // each type is named as its target
            else
                client.answer (*request, nullptr, {});
        }
    }

    // The requestor's property holds the targets to keep as 32-bit atoms. They are all fetched
    // from the current owner in one MULTIPLE request, and only those that returned data are
    // stored.
    void save (const xcb_selection_request_event_t& request)
    {
        std::vector<std::string> targets;

        for (const auto atom : client.property32 (request.requestor, request.property))
            targets.push_back (client.atomName (atom));

        const auto data = client.convertMultiple ("CLIPBOARD", targets);

        for (size_t i = 0; i < data.size(); ++i)
            if (data[i])
                saved[targets[i]] = *data[i];

        // CLIPBOARD is taken only after the conversion, so the MULTIPLE request above still went
        // to the previous owner rather than to this client.
        client.takeSelection ("CLIPBOARD");
        // A reply of type NULL tells the requestor that SAVE_TARGETS is done.
        client.answer (request, "NULL", {});
        ++saveCount;
    }

    quorvel::test::XcbTestClient client;
    // Written only by save() and read only by run(), both on the manager's thread.
    std::map<std::string, std::string> saved;   // by target
    std::atomic<bool> stopping { false };
    std::atomic<int> saveCount { 0 };
    std::thread thread;
};

} // namespace

// Copies through the platform's clipboard and checks every form. The URI list ends in CRLF. The
// copied-files form is "copy\n" and the URI, with no trailing newline. The text forms give the
// path without escapes, and a target not offered gives nullopt.
TEST (X11FileClipboard, AnotherClientPastesTheFileAsAUriListAsGnomesCopiedFilesAndAsItsPath)
{
    XcbTestClient fileManager;
    ASSERT_TRUE (fileManager.isConnected());

    ASSERT_TRUE (varrow::FileClipboard::platform().copy (fileNamed ("VA_1 caf\xc3\xa9's \"take\" 100%.wav")));

    // Space, apostrophe, quote and percent become %20, %27, %22 and %25, and each byte of the
    // two-byte UTF-8 sequence is escaped as %C3%A9.
    const auto uri = "file://" + folder() + "/VA_1%20caf%C3%A9%27s%20%22take%22%20100%25.wav";
    const auto path = folder() + "/VA_1 caf\xc3\xa9's \"take\" 100%.wav";

    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/uri-list"), uri + "\r\n");
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "x-special/gnome-copied-files"), "copy\n" + uri);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "UTF8_STRING"), path);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/plain;charset=utf-8"), path);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/plain"), path);
    // STRING is Latin-1, so the two UTF-8 bytes become the single byte \xe9 and the rest of the
    // path is unchanged.
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "STRING"), folder() + "/VA_1 caf\xe9's \"take\" 100%.wav");   // Latin-1
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "image/png"), std::nullopt);

    const auto targets = fileManager.targets ("CLIPBOARD");

    for (const auto* t : { "TARGETS", "TIMESTAMP", "MULTIPLE", "text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING",
                           "text/plain;charset=utf-8", "text/plain", "STRING" })
        EXPECT_NE (std::find (targets.begin(), targets.end(), t), targets.end()) << t;
}

// A character outside Latin-1 leaves the path without a STRING form. The conversion is refused
// rather than approximated.
TEST (X11FileClipboard, APathBeyondLatin1HasNoStringForm)
{
    XcbTestClient fileManager;
    varrow::X11FileClipboard clipboard;
    ASSERT_TRUE (clipboard.copy (fileNamed ("VA_\xe6\x97\xa5.wav")));

    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "UTF8_STRING"), folder() + "/VA_\xe6\x97\xa5.wav");
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "STRING"), std::nullopt);
}

// After another client takes CLIPBOARD, the next copy must take ownership again before the file
// manager can read the new file.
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

// A MULTIPLE reply gives its results in the order asked. image/png and a nested MULTIPLE each get
// nullopt, and an ASCII path's STRING equals its UTF-8 form.
TEST (X11FileClipboard, AMultipleRequestGetsEveryTargetOfferedAndNoneOfTheOthers)
{
    XcbTestClient fileManager;
    varrow::X11FileClipboard clipboard;
    ASSERT_TRUE (clipboard.copy (fileNamed ("VA_many.wav")));

    const auto path = folder() + "/VA_many.wav";
    const auto data = fileManager.convertMultiple ("CLIPBOARD", { "text/uri-list", "image/png", "UTF8_STRING", "MULTIPLE", "STRING" });

    ASSERT_EQ (data.size(), 5u);
    EXPECT_EQ (data[0], "file://" + path + "\r\n");
    EXPECT_EQ (data[1], std::nullopt);
    EXPECT_EQ (data[2], path);
    EXPECT_EQ (data[3], std::nullopt);   // never nested
    EXPECT_EQ (data[4], path);
}

// Destroying the clipboard while it owns CLIPBOARD asks the manager to save its targets. The
// manager then answers later requests with the same data, after exactly one save.
TEST (X11FileClipboard, AClipboardManagerKeepsTheFileForPastingOnceTheClipboardHasGone)
{
    XcbTestClient fileManager;
    ClipboardManagerStandIn manager;

    {
        varrow::X11FileClipboard clipboard;
        ASSERT_TRUE (clipboard.copy (fileNamed ("VA_kept.wav")));
    }

    EXPECT_EQ (manager.saves(), 1);
    const auto uri = "file://" + folder() + "/VA_kept.wav";
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/uri-list"), uri + "\r\n");
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "x-special/gnome-copied-files"), "copy\n" + uri);
    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "UTF8_STRING"), folder() + "/VA_kept.wav");
}

// Once another program owns CLIPBOARD, destroying the clipboard does not ask the manager to save,
// so there are no saves and ownership stays with the other program.
TEST (X11FileClipboard, AClipboardAnotherProgramHasTakenIsNotHandedToTheManager)
{
    XcbTestClient otherProgram;
    ClipboardManagerStandIn manager;

    {
        varrow::X11FileClipboard clipboard;
        ASSERT_TRUE (clipboard.copy (fileNamed ("VA_replaced.wav")));
        otherProgram.takeSelection ("CLIPBOARD");
    }

    EXPECT_EQ (manager.saves(), 0);
    EXPECT_EQ (otherProgram.ownerOf ("CLIPBOARD"), otherProgram.window());
}

TEST (X11FileClipboard, WithoutAWakeUpDescriptorNothingIsServedSoNothingWaitsForeverToClose)
{
    auto clipboard = std::make_unique<varrow::X11FileClipboard>();
    bool copied = false;

    {
        // While noEventFd is in scope, both the direct connect and the clipboard's copy have to
        // fail.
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

// Records audio, selects from 0.25 for 0.125 of the view, and presses 's' to export a snippet.
// Choosing copyLastSnippet from the context menu must then put that file's URI on CLIPBOARD.
TEST_F (X11FileClipboardMenu, CopyLastSnippetPutsTheSnippetOnTheClipboardForAnotherClient)
{
    XcbTestClient fileManager;
    ASSERT_TRUE (fileManager.isConnected());

    runAudio (100);
    (*p)->selectionStart = 0.25f;
    (*p)->selectionLength = 0.125f;
    view->keyPressed (juce::KeyPress ('s'));
    (*p)->waitForExport();
    const auto snippet = (*p)->lastSnippetFile;
    ASSERT_TRUE (snippet.existsAsFile());

    view->showContextMenu();
    ASSERT_TRUE (menus.choose != nullptr);
    menus.choose (varrow::SettingsMenu::copyLastSnippet);

    EXPECT_EQ (fileManager.convert ("CLIPBOARD", "text/uri-list"), "file://" + folder() + "/" + snippet.getFileName().toStdString() + "\r\n");
    // An empty message list means the view reported no failure while copying.
    EXPECT_TRUE (p->messages->empty());
}
