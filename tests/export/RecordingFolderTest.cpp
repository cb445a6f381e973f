/*
 * Tests how the processor asks for, stores and uses its recording folder. Each case runs in a
 * temporary home whose preferences are written before a processor is built, so construction sees a
 * stored "Recording Path", the value "None", or no key at all. A missing folder or "None" posts
 * the request message; dismissing it opens the chooser, here a fake the test answers by hand. The
 * answer is checked, stored or refused, and reported in one more message. Exports read the stored
 * path again when they run, so another instance's choice or a removed folder takes effect there.
 */
#include "support/TestEnvironment.h"

#include "export/FolderRequestAtFirstEditor.h"
#include "varrow/platform/RecordPathChooser.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel::test;

namespace
{

using Icon = juce::MessageBoxIconType;

// The text every request is expected to carry, whether the request is made at construction, at the
// first editor or by launchRecordPathDialogue().
constexpr const char* requestText = "Quorvel requires a recording directory to save the dragged audio snippets. "
                                    "You can press 'OK' to set it.";

/** Stands in for the folder chooser: records each request and answers when the test says. */
class FakeChooser final : public varrow::RecordPathChooser
{
public:
    // Opens nothing: it counts the request and keeps the callback so the test decides when and
    // with what it is answered. A second browse before an answer replaces the kept callback.
    void browse (std::function<void (const juce::File&)> onChosen) override
    {
        ++requests;
        pending = std::move (onChosen);
    }

    /** Answers the open request with a folder, or with juce::File() for a cancel. */
    void answer (const juce::File& folder)
    {
        // ASSERT_* returns only from answer() itself, so a test that answers a closed chooser
        // fails but carries on.
        ASSERT_TRUE (pending != nullptr) << "the chooser was not open";
        // The callback is taken out before it runs, so the chooser already reads as closed during
        // the call, and a browse made from inside the callback keeps its own callback.
        const auto callback = std::exchange (pending, {});
        callback (folder);
    }

    // Tests expect 0 while the request message is still open and 1 once it has been dismissed.
    int requests = 0;
    std::function<void (const juce::File&)> pending;
};

// The processor owns the fake from here on; the returned reference is good only while that
// processor lives and keeps this chooser.
FakeChooser& installFakeChooser (AudioPluginAudioProcessor& processor)
{
    auto chooser = std::make_unique<FakeChooser>();
    auto& fake = *chooser;
    processor.recordPathChooser = std::move (chooser);
    return fake;
}

// The home that clearHome() empties, so folders made under it are removed between cases.
juce::File homeFolder()   { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

juce::Array<juce::File> snippetsIn (const juce::File& folder, bool recursive = false)
{
    // Finished snippets are the VA_*.wav files; the recursive search at the end of the file checks
    // the whole home for any written anywhere.
    return folder.findChildFiles (juce::File::findFiles, recursive, "VA_*.wav");
}

/** A folder this process cannot create files in. Root ignores permission bits, but not the
    kernel's /proc/sys; anyone else gets a read-only folder of their own. */
class UnwritableFolder
{
public:
    UnwritableFolder()
    {
        // For root the folder is not created or chmodded, and owned stays false, so the destructor
        // leaves /proc/sys alone.
        if (geteuid() == 0)
        {
            folder = juce::File ("/proc/sys");
            return;
        }

        folder = homeFolder().getChildFile ("Locked");
        folder.createDirectory();
        // 0555 lets the folder be listed and entered but not written, which is what the chooser's
        // answer must refuse.
        chmod (folder.getFullPathName().toRawUTF8(), 0555);
        owned = true;
    }

    ~UnwritableFolder()
    {
        if (owned)
        {
            // Write access comes back first so deleteRecursively() can remove whatever is inside.
            chmod (folder.getFullPathName().toRawUTF8(), 0755);
            folder.deleteRecursively();
        }
    }

    juce::File folder;

private:
    bool owned = false;
};

/** Each test starts in an empty home. */
class RecordingFolder : public ::testing::Test
{
protected:
    // Tests with several cases call clearHome() again per case, since SetUp runs once per TEST_F.
    void SetUp() override   { clearHome(); }

    /** A processor made with these preferences; std::nullopt leaves the key out. */
    static std::unique_ptr<ProcessorUnderTest> makeProcessor (std::optional<juce::String> storedPath)
    {
        // Written before construction because the processor reads the stored path as it is built,
        // which decides whether it asks at once.
        if (storedPath.has_value())
            writePreferences ({ { "Recording Path", *storedPath } });

        return std::make_unique<ProcessorUnderTest>();
    }

    /** Prepares the processor at 48 kHz and records a few blocks of sound, then selects them. */
    static void recordSoundAndSelectIt (AudioPluginAudioProcessor& processor)
    {
        // Eight blocks of 512 at 48 kHz: 4096 frames of 0.5 on both channels.
        processor.prepareToPlay (48000.0, 512);

        for (int b = 0; b < 8; ++b)
        {
            auto block = makeBlock (2, 512, [] (int, int) { return 0.5f; });
            processBlock (processor, block);
        }

        // The selection is a fraction of the ring's capacity: starting at 0 with length 4096 /
        // capacity, it spans exactly the 4096 frames just written.
        const auto capacity = (float) processor.captureBuffer->capacity;
        processor.selectionStart = 0.0f;
        processor.selectionLength = 4096.0f / capacity;
    }
};

} // namespace

//==============================================================================
TEST_F (RecordingFolder, ConstructionAsksForTheFolderOnlyWhenNoneIsStored)
{
    // nothing leaves the key out, none stores the string "None", folder stores an existing path;
    // only the last counts as set.
    enum class Stored { nothing, none, folder };
    struct Case { const char* what; Stored stored; bool asks; };
    const Case cases[] { { "no preference yet", Stored::nothing, true },
                         { "\"None\" stored", Stored::none, true },
                         { "a folder stored", Stored::folder, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case needs preferences of its own; without this the previous case's stored path
        // would carry over.
        clearHome();
        const auto p = makeProcessor (c.stored == Stored::nothing ? std::nullopt
                                      : c.stored == Stored::none  ? std::optional<juce::String> ("None")
                                                                  : std::optional<juce::String> (recordingFolder()));

        // recordingPathSet is true exactly in the cases where no request is expected.
        EXPECT_EQ ((*p)->recordingPathSet, ! c.asks);

        if (c.asks)
        {
            ASSERT_EQ (p->messages->size(), 1u);
            EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Set Recording Directory", requestText));
        }
        else
        {
            EXPECT_TRUE (p->messages->empty());
        }
    }
}

TEST_F (RecordingFolder, WhereWindowsCannotBeServedTheFirstEditorAsksForTheFolder)
{
    // The FolderRequestAtFirstEditor exists only while the lambda runs, so only processors built
    // inside it defer their request; the one built at the end, after it is gone, asks at once.
    const auto deferredProcessor = []
    {
        const FolderRequestAtFirstEditor deferred;
        return std::make_unique<ProcessorUnderTest>();
    };

    const auto p = deferredProcessor();
    EXPECT_FALSE ((*p)->recordingPathSet);
    EXPECT_TRUE (p->messages->empty());

    // The request is posted here, by the first editor, not at construction.
    std::unique_ptr<juce::AudioProcessorEditor> editor ((*p)->createEditor());
    ASSERT_EQ (p->messages->size(), 1u);
    EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Set Recording Directory", requestText));

    // Once only.
    editor.reset ((*p)->createEditor());
    // A second editor of the same processor adds no message.
    EXPECT_EQ (p->messages->size(), 1u);
    editor.reset();

    // A folder chosen meanwhile (in another instance) leaves nothing to ask.
    const auto later = deferredProcessor();
    // Stored after the processor was built but before its editor: the editor reads the preference
    // again and finds nothing to ask.
    writePreferences ({ { "Recording Path", recordingFolder() } });
    editor.reset ((*later)->createEditor());
    EXPECT_TRUE (later->messages->empty());
    editor.reset();

    // Processors made afterwards ask at once again.
    clearHome();
    EXPECT_EQ (ProcessorUnderTest().messages->size(), 1u);
}

TEST_F (RecordingFolder, DismissingTheRequestOpensTheChooserWhoseFolderIsTaken)
{
    const auto p = makeProcessor (std::nullopt);
    auto& chooser = installFakeChooser (**p);
    ASSERT_EQ (p->messages->size(), 1u);
    // Construction posts the message only; the chooser waits for it to be dismissed.
    EXPECT_EQ (chooser.requests, 0);   // the message comes first

    p->messages->front().dismiss();
    EXPECT_EQ (chooser.requests, 1);

    const auto chosen = homeFolder().getChildFile ("Chosen");
    ASSERT_TRUE (chosen.createDirectory());
    chooser.answer (chosen);

    // On success the full path is stored, the flag set, and a second message follows the request.
    EXPECT_EQ (storedPreference ("Recording Path"), chosen.getFullPathName());
    EXPECT_TRUE ((*p)->recordingPathSet);
    ASSERT_EQ (p->messages->size(), 2u);
    EXPECT_EQ (p->messages->back().title, "Recording Directory - Success");
}

TEST_F (RecordingFolder, ARequestDismissedAfterItsProcessorIsGoneOpensNothing)
{
    // A host can remove the plug-in while the request is still on screen.
    auto p = makeProcessor (std::nullopt);
    ASSERT_EQ (p->messages->size(), 1u);
    // The message list is shared, so this copy outlives the processor being reset.
    const auto messages = p->messages;
    p->processor.reset();

    // Nothing opens and no message is added once the processor is gone.
    messages->front().dismiss();   // must not reach the destroyed processor
    EXPECT_EQ (messages->size(), 1u);
}

TEST_F (RecordingFolder, TheRequestCanBeMadeAgainWithAFolderStored)
{
    const auto p = makeProcessor (recordingFolder());
    auto& chooser = installFakeChooser (**p);

    (*p)->launchRecordPathDialogue();
    ASSERT_EQ (p->messages->size(), 1u);
    EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Set Recording Directory", requestText));
    EXPECT_EQ (chooser.requests, 0);

    p->messages->front().dismiss();
    EXPECT_EQ (chooser.requests, 1);
}

TEST_F (RecordingFolder, TheChoosersAnswerIsStoredOrRefusedWithTheReason)
{
    // cancel answers with juce::File(), as a closed dialog does; missingFolder with a path that
    // does not exist.
    enum class Answer { writableFolder, unwritableFolder, cancel, missingFolder };

    // In the texts, $CHOSEN is the chosen folder and $STORED the one stored before.
    struct Case
    {
        const char* what;
        bool folderStored;
        Answer answer;
        Icon icon;
        const char* title;
        const char* text;
        bool takesTheChoice;
    };

    const char* const success = "Recording directory has been successfully set to:\n$CHOSEN\n\n"
                                "You can change this folder later through the settings (Right Click/Downwards Arrow) of Quorvel.";
    const char* const noPermission = "Quorvel does not have enough permissions to save files into the selected directory. \n"
                                     "Please make sure that you haven't selected a directory that is used for system files, "
                                     "or is being protected.";
    const char* const invalidWithoutFolder = "Recording directory is not selected or is invalid. "
                                             "You can set it again through the settings (Right Click/Downwards Arrow) of Quorvel.";
    const char* const invalidKeepingFolder = "Invalid directory selected, Quorvel will keep using the old recording path:\n$STORED";

    const Case cases[] {
        { "a first folder", false, Answer::writableFolder, Icon::InfoIcon, "Recording Directory - Success", success, true },
        { "a folder replacing the stored one", true, Answer::writableFolder, Icon::InfoIcon, "Recording Directory - Success", success, true },
        { "no write access, none stored", false, Answer::unwritableFolder, Icon::InfoIcon, "Recording Directory - Error", noPermission, false },
        { "no write access, one stored", true, Answer::unwritableFolder, Icon::InfoIcon, "Recording Directory - Error", noPermission, false },
        { "cancelled, none stored", false, Answer::cancel, Icon::WarningIcon, "Invalid Recording Directory", invalidWithoutFolder, false },
        { "missing, none stored", false, Answer::missingFolder, Icon::WarningIcon, "Invalid Recording Directory", invalidWithoutFolder, false },
        { "cancelled, one stored", true, Answer::cancel, Icon::WarningIcon, "Invalid Recording Directory", invalidKeepingFolder, false },
        { "missing, one stored", true, Answer::missingFolder, Icon::WarningIcon, "Invalid Recording Directory", invalidKeepingFolder, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearHome();

        // "None" is stored literally; it is also what $STORED becomes in the texts and what the
        // preference must still hold after a refused answer.
        const juce::String before = c.folderStored ? recordingFolder() : juce::String ("None");
        const auto p = makeProcessor (before);
        auto& chooser = installFakeChooser (**p);
        const bool pathSetBefore = (*p)->recordingPathSet;
        ASSERT_EQ (pathSetBefore, c.folderStored);
        // Drops the construction-time request so only the message about the answer is counted.
        p->messages->clear();

        // Made and removed within each case, so a read-only folder never outlives it.
        const UnwritableFolder unwritable;
        const auto writable = homeFolder().getChildFile ("Chosen");
        ASSERT_TRUE (writable.createDirectory());

        const auto chosen = [&]
        {
            switch (c.answer)
            {
                case Answer::writableFolder:   return writable;
                case Answer::unwritableFolder: return unwritable.folder;
                case Answer::missingFolder:    return homeFolder().getChildFile ("Nowhere");
                case Answer::cancel:           break;
            }

            return juce::File();
        }();

        (*p)->browseForRecordingPath();
        ASSERT_EQ (chooser.requests, 1);
        chooser.answer (chosen);

        // Placeholders become real paths, so the expected text matches the chosen and stored
        // folders of this case.
        const auto text = juce::String (c.text).replace ("$CHOSEN", chosen.getFullPathName()).replace ("$STORED", before);
        ASSERT_EQ (p->messages->size(), 1u);
        EXPECT_TRUE (isMessage (p->messages->front(), c.icon, c.title, text));
        // The preference changes only when the answer is taken; otherwise it stays as before,
        // "None" included.
        EXPECT_EQ (storedPreference ("Recording Path"), c.takesTheChoice ? chosen.getFullPathName() : before);
        // A refused answer never clears a folder that was set before, nor sets one that was not.
        EXPECT_EQ ((*p)->recordingPathSet, c.takesTheChoice || pathSetBefore);
    }
}

TEST_F (RecordingFolder, AFolderChosenInOneInstanceTakesTheNextExportOfAnother)
{
    const auto oldFolder = juce::File (recordingFolder());
    writePreferences ({ { "Recording Path", oldFolder.getFullPathName() } });
    // Both instances read the same preferences; the exporter was built with the old folder and
    // must follow the change without being rebuilt.
    ProcessorUnderTest chooserInstance, exporter;
    recordSoundAndSelectIt (*exporter);

    const auto chosen = homeFolder().getChildFile ("Chosen");
    ASSERT_TRUE (chosen.createDirectory());
    auto& chooser = installFakeChooser (*chooserInstance);
    chooserInstance->browseForRecordingPath();
    chooser.answer (chosen);
    ASSERT_EQ (storedPreference ("Recording Path"), chosen.getFullPathName());

    exporter->saveCropRegionToFile (false, false);
    exporter->waitForExport();

    exporter->waitForExport();

    // One snippet in the newly chosen folder and none in the folder the exporter was built with.
    EXPECT_EQ (snippetsIn (chosen).size(), 1);
    EXPECT_EQ (snippetsIn (oldFolder).size(), 0);
    EXPECT_TRUE (exporter->recordingPathSet);
    EXPECT_TRUE (exporter.messages->empty());
}

TEST_F (RecordingFolder, AnExportWithoutAUsableFolderWritesNothing)
{
    struct Case
    {
        const char* what;
        bool folderStillThere;   // false: the stored folder was removed
        bool errorShown;
    };

    const Case cases[] { { "\"None\" stored meanwhile", true, false },
                         { "the stored folder was removed", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearHome();

        const auto folder = homeFolder().getChildFile ("Gone");
        ASSERT_TRUE (folder.createDirectory());
        const auto p = makeProcessor (folder.getFullPathName());
        ASSERT_TRUE ((*p)->recordingPathSet);
        recordSoundAndSelectIt (**p);

        // Two ways the folder becomes unusable after construction: another instance stores "None",
        // leaving the folder on disk, or the folder itself is deleted.
        if (c.folderStillThere)
            writePreferences ({ { "Recording Path", "None" } });
        else
            ASSERT_TRUE (folder.deleteRecursively());

        // Kept so the check below shows the failed export leaves the stored value untouched.
        const auto storedBefore = storedPreference ("Recording Path");
        (*p)->saveCropRegionToFile (false, false);
        (*p)->waitForExport();

        // In both cases the export clears the flag, writes no snippet anywhere under home and
        // offers nothing to drag.
        EXPECT_FALSE ((*p)->recordingPathSet);
        EXPECT_EQ (storedPreference ("Recording Path"), storedBefore);
        EXPECT_EQ (snippetsIn (homeFolder(), true).size(), 0);
        EXPECT_FALSE ((*p)->fileReadyForDrag);

        // Only the removed folder is reported; a "None" stored meanwhile fails silently.
        if (c.errorShown)
        {
            ASSERT_EQ (p->messages->size(), 1u);
            EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Recording Directory - Error",
                                    "It appears that the recording directory used for placing files has been relocated. "
                                    "Please select a new path through settings."));
        }
        else
        {
            EXPECT_TRUE (p->messages->empty());
        }
    }
}
