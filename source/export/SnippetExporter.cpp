#include "SnippetExporter.h"

SnippetExporter::SnippetExporter (varrow::UserMessages& messagesToUse, const juce::String& name)
    : messages (messagesToUse), productName (name), buffer (2, SnippetExport::samplesPerCopy)
{
    // Touched here, once: memory first touched during an export can hold up the audio thread
    // on some systems. It holds a chunk, whatever the length of the ring.
    buffer.clear();
}

juce::File SnippetExporter::write (const juce::File& folder, juce::Time time, const SnippetExport::Copy& copyFromRing,
                                   const SnippetExport::Snapshot& since, const SnippetRegion& region,
                                   const SnippetExport::Options& options)
{
    JUCE_ASSERT_MESSAGE_THREAD

    SnippetFileWriter::Result written;

    try
    {
        written = SnippetExport::write (folder, time, copyFromRing, since, region, options, buffer);
    }
    catch (const std::bad_alloc&)
    {
        written.error = "there is not enough memory for it";
    }

    if (! written.succeeded())
    {
        showError (folder, written.error);
        return {};
    }

    return written.file;
}

void SnippetExporter::showError (const juce::File& folder, const juce::String& cause)
{
    const auto reason = cause.substring (0, 1).toLowerCase() + cause.substring (1);
    messages.show (juce::MessageBoxIconType::InfoIcon, "Export - Error",
                   productName + " could not save the snippet into " + folder.getFullPathName() + ": " + reason + ".");
}
