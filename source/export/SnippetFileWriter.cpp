#include "SnippetFileWriter.h"
#include "FinalName.h"

#include <juce_audio_formats/juce_audio_formats.h>


// The temporary file's name is random, and WavWriter creates it only where no file is.
SnippetFileWriter::SnippetFileWriter (const juce::File& folderToUse, const juce::String& name, const Format& formatToUse)
    : folder (folderToUse),
      temporary (folder.getChildFile ("." + name + ".part-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))),
      baseName (name),
      format (formatToUse),
      writer (WavWriter::create (temporary, format, creationError))
{
}

SnippetFileWriter::~SnippetFileWriter()
{
    if (writer != nullptr)
        writer->close (false);

    if (writer != nullptr && ! named)
        temporary.deleteFile();
}

juce::String SnippetFileWriter::failure() const
{
    return writer != nullptr ? writer->failure() : creationError;
}

SnippetFileWriter::Result SnippetFileWriter::finish()
{
    if (writer == nullptr)
        return { {}, creationError };

    // The final header, the file closed, while it can still be asked. A snippet is not synced:
    // waiting for the journal at the end of an export can hold up the audio thread.
    if (! writer->close (false))
        return { {}, writer->failure() };

    if (const auto error = checkWrittenFile (temporary, writer->framesWritten(), format); error.isNotEmpty())
        return { {}, error };

    auto result = giveFinalName (temporary, folder, baseName);
    named = result.succeeded();
    return result;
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

SnippetFileWriter::Result SnippetFileWriter::giveFinalName (const juce::File& file, const juce::File& folder,
                                                            const juce::String& baseName)
{
    juce::String error;
    const auto named = FinalName::give (file, folder, baseName, error);
    return { named, error };
}
