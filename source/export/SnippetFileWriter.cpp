#include "SnippetFileWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

SnippetFileWriter::SnippetFileWriter (const juce::File& folder, const juce::String& baseName, const Format& formatToUse)
    : format (formatToUse)
{
    if (auto handle = FolderHandle::open (folder, creationError))
        part = PartFile::create (std::move (handle), baseName, PartFile::Kind::snippet, format, creationError);
}

SnippetFileWriter::~SnippetFileWriter()
{
    if (part != nullptr)
        part->discard();
}

juce::String SnippetFileWriter::failure() const
{
    return part != nullptr ? part->writer().failure() : creationError;
}

SnippetFileWriter::Result SnippetFileWriter::finish()
{
    if (part == nullptr)
        return { {}, creationError };

    auto& writer = part->writer();
    const auto frames = writer.framesWritten();

    // The final header, the file closed, while it can still be asked. A snippet is not synced:
    // waiting for the journal at the end of an export can hold up the audio thread.
    if (! writer.close (false))
        return { {}, writer.failure() };

    if (const auto error = checkWrittenFile (part->partFile(), frames, format); error.isNotEmpty())
        return { {}, error };

    juce::String error;
    const auto named = part->finish (false, error);

    if (named == juce::File())
        return { {}, error };

    part.reset();
    return { named, {} };
}

juce::String SnippetFileWriter::checkWrittenFile (const juce::File& file, juce::int64 numFrames, const Format& format)
{
    // Read back what the file system holds: a header that did not reach it shows here.
    auto stream = std::make_unique<juce::FileInputStream> (file);

    // A file that cannot be opened again (a mask that left it write-only, removal, no
    // descriptor left) fails the export; the reader must never get a null stream.
    if (stream->failedToOpen())
        return stream->getStatus().getErrorMessage();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr || reader->lengthInSamples != numFrames || (int) reader->numChannels != format.numChannels
        || (int) reader->bitsPerSample != format.bitsPerSample)
        return "the written file could not be read back complete";

    // The samples the header announces must all be there: the file ends after them.
    const auto dataBytes = numFrames * format.numChannels * (format.bitsPerSample / 8);

    if (file.getSize() < dataBytes + WavWriter::headerBytes)
        return "the written file could not be read back complete";

    return {};
}
