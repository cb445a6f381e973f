#pragma once

#include "SnippetExport.h"
#include "varrow/platform/UserMessages.h"

/** Takes a region of the capture to a WAV file in the recording folder, and tells the user
    when it cannot: the export's buffer, its memory and its messages. Message thread.

    Which region, and how it is written, is the caller's: the processor works them out from the
    view's selection or the take, and from the export options.
*/
class SnippetExporter
{
public:
    SnippetExporter (varrow::UserMessages& messages, const juce::String& productName);

    /** Writes the region, as the ring held it at `since`, into `folder`, named from `time`.
        The written file, or none after the user has been told why. */
    juce::File write (const juce::File& folder, juce::Time time, const SnippetExport::Copy& copyFromRing,
                      const SnippetExport::Snapshot& since, const SnippetRegion& region,
                      const SnippetExport::Options& options);

    /** Tells the user that nothing could be saved into `folder`, and why. */
    void showError (const juce::File& folder, const juce::String& cause);

    SnippetExporter (const SnippetExporter&) = delete;
    SnippetExporter& operator= (const SnippetExporter&) = delete;

private:
    varrow::UserMessages& messages;
    const juce::String productName;
    juce::AudioBuffer<float> buffer;   // one chunk of a region on its way into the file
};
