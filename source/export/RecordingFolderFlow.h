#pragma once

#include "state/PreferencesStore.h"
#include "varrow/platform/InstanceCalls.h"
#include "varrow/platform/RecordPathChooser.h"
#include "varrow/platform/UserMessages.h"

#include <memory>

/** The recording folder every snippet is written into: asking the user for it (a message,
    then the folder chooser), taking the chooser's answer, and finding the folder again before
    each export. Message thread, but for requestAtStart(), which may come from the thread a host
    constructs an instance on.

    Whether a usable folder is known is the processor's `recordingPathSet`, which this flow
    keeps up to date; the chooser is the processor's `recordPathChooser`, which tests replace.
    What it posts, and the callbacks it hands to the message and the chooser, are the
    processor's calls: none runs once the processor has begun to go.
*/
class RecordingFolderFlow
{
public:
    RecordingFolderFlow (const varrow::InstanceCalls& calls, const PreferencesStore& preferences, varrow::UserMessages& messages,
                     std::unique_ptr<varrow::RecordPathChooser>& chooser, bool& isSet, const juce::String& productName);
    ~RecordingFolderFlow();

    /** The first start's request: shown at once on the message thread, posted to it from any
        other, or kept for the first editor while a FolderRequestAtFirstEditor lives here. */
    void requestAtStart();

    /** Shows a request kept for the first editor, unless a folder was chosen meanwhile. */
    void requestForFirstEditor();

    /** Asks for the folder: a message first, then the chooser, whichever way the message is
        closed. */
    void launchRequest();

    /** Opens the folder chooser. */
    void browse();

    /** The chooser's answer: a writable folder is stored, anything else is refused with the
        reason. */
    void chosen (const juce::File& result);

    /** The folder to write a snippet into, read afresh: none when no folder is set, or after
        telling the user that it has gone. */
    juce::File forExport();

    RecordingFolderFlow (const RecordingFolderFlow&) = delete;
    RecordingFolderFlow& operator= (const RecordingFolderFlow&) = delete;

private:
    const varrow::InstanceCalls& calls;
    const PreferencesStore& preferences;
    varrow::UserMessages& messages;
    std::unique_ptr<varrow::RecordPathChooser>& chooser;
    bool& isSet;
    const juce::String productName;
    bool requestWaiting = false;   // for the first editor
};
