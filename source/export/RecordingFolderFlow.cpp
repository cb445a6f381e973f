/*
 * Asks the user for the recording folder, stores a folder the user chose and the system lets it
 * write, and checks that folder again before each export. A request goes from launchRequest() (a
 * message) to browse() (the chooser) to chosen(), each handed on as a guarded callback. The shared
 * `isSet` flag is raised when a folder is stored or found again, and lowered when forExport()
 * finds none. A request made while a FolderRequestAtFirstEditor is active is only flagged, and
 * requestForFirstEditor() shows it later.
 */
#include "RecordingFolderFlow.h"
#include "FolderRequestAtFirstEditor.h"

#include <unistd.h>

RecordingFolderFlow::RecordingFolderFlow (const varrow::InstanceCalls& callsToUse, const PreferencesStore& preferencesToUse,
                                  varrow::UserMessages& messagesToUse, std::unique_ptr<varrow::RecordPathChooser>& chooserToUse,
                                  bool& isSetFlag, const juce::String& name)
    : calls (callsToUse), preferences (preferencesToUse), messages (messagesToUse), chooser (chooserToUse), isSet (isSetFlag), productName (name)
{
}

RecordingFolderFlow::~RecordingFolderFlow() = default;

void RecordingFolderFlow::requestAtStart()
{
    // Only the flag is set here; nothing is shown until requestForFirstEditor() runs.
    if (FolderRequestAtFirstEditor::isActive())
    {
        requestWaiting = true;
    }
    else if (juce::MessageManager::existsAndIsCurrentThread())
    {
        launchRequest();
    }
    else
    {
        // Hosts may construct us on a thread of their own (the VST3 and LV2 wrappers run the
        // framework's message loop on another): windows are only made on the message thread.
        calls.post ([this] { launchRequest(); });
    }
}

void RecordingFolderFlow::requestForFirstEditor()
{
    // std::exchange clears the flag, so a kept request is shown at most once; it is dropped when a
    // folder was stored in the meantime.
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::exchange (requestWaiting, false) && preferences.recordingPath() == PreferencesStore::noRecordingFolder)
        launchRequest();
}

void RecordingFolderFlow::launchRequest()
{
    // browse() is the message's callback, so the chooser opens only after the message is closed.
    JUCE_ASSERT_MESSAGE_THREAD

    messages.show (juce::MessageBoxIconType::InfoIcon, "Set Recording Directory",
                   productName + " requires a recording directory to save the dragged audio snippets. "
                                 "You can press 'OK' to set it.",
                   calls.guard ([this] { browse(); }));
}

void RecordingFolderFlow::browse()
{
    JUCE_ASSERT_MESSAGE_THREAD
    chooser->browse (calls.guard ([this] (const juce::File& result) { chosen (result); }));
}

// An empty File or a path that is not a directory skips the write checks and gets the warning
// further down.
void RecordingFolderFlow::chosen (const juce::File& result)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (result != juce::File() && result.isDirectory())
    {
        // The framework takes the superuser to write anywhere; the system is asked as well, so a
        // read-only file system or a folder of /proc is refused even then.
        if (result.hasWriteAccess() && ::access (result.getFullPathName().toRawUTF8(), W_OK) == 0)
        {
            preferences.save ("Recording Path", result.getFullPathName());
            // `isSet` is raised only after the path has been saved.
            isSet = true;
            messages.show (juce::MessageBoxIconType::InfoIcon, "Recording Directory - Success",
                           "Recording directory has been successfully set to:\n" + result.getFullPathName()
                               + "\n\nYou can change this folder later through the settings (Right Click/Downwards Arrow) of Quorvel.");
        }
        else
        {
            messages.show (juce::MessageBoxIconType::InfoIcon, "Recording Directory - Error",
                           "Quorvel does not have enough permissions to save files into the selected directory. \n"
                           "Please make sure that you haven't selected a directory that is used for system files, or is being protected.");
        }

        // Returning here keeps the invalid-directory warning from following either the success
        // message or the permission error.
        return;
    }

    // The stored path is left unchanged, and the text says whether an earlier folder is still in
    // use.
    const auto stored = preferences.recordingPath();
    const auto text = stored == PreferencesStore::noRecordingFolder
                        ? juce::String ("Recording directory is not selected or is invalid. You can set it again through the settings (Right Click/Downwards Arrow) of Quorvel.")
                        : "Invalid directory selected, " + productName + " will keep using the old recording path:\n" + stored;

    messages.show (juce::MessageBoxIconType::WarningIcon, "Invalid Recording Directory", text);
}

juce::File RecordingFolderFlow::forExport()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto path = preferences.recordingPath();

    // When no folder is set, the flag is lowered without any message.
    if (path == PreferencesStore::noRecordingFolder)
    {
        isSet = false;
        return {};
    }

    // A relative stored path gives an empty File, which fails isDirectory() and is reported as a
    // relocated folder.
    const auto folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    if (! folder.isDirectory())
    {
        messages.show (juce::MessageBoxIconType::InfoIcon, "Recording Directory - Error",
                       "It appears that the recording directory used for placing files has been relocated. "
                       "Please select a new path through settings.");
        isSet = false;
        return {};
    }

    // Raised each time the folder is found, so the flag recovers after an earlier failure.
    isSet = true;
    return folder;
}
