#pragma once

#include "PartFile.h"

#include <memory>

/** Writes a snippet as a WAV file without metadata, safely: the samples go into a part-file in
    the target folder (see PartFile), which gets its final name only once everything was written
    and read back; a name already taken is never overwritten. After any failure, or when given
    up, no file is left behind.

    @code
    SnippetFileWriter file (folder, "VA_...", format);

    if (auto* stream = file.stream())
        stream->write (channels, numSamples);   // as often as needed

    const auto result = file.finish();          // or, on giving up, just let it go
    @endcode
*/
class SnippetFileWriter
{
public:
    using Format = WavWriter::Format;

    struct Result
    {
        juce::File file;       // the written file, when it succeeded
        juce::String error;    // why it failed, as a plain phrase ("No space left on device")

        bool succeeded() const noexcept { return error.isEmpty(); }
    };

    /** Creates the part-file for a snippet that is to be named <baseName>.wav in `folder`. */
    SnippetFileWriter (const juce::File& folder, const juce::String& baseName, const Format& format);

    /** Removes the part-file, unless finish() gave it its name. */
    ~SnippetFileWriter();

    /** Where the samples go; null when the part-file could not be created (failure() says why). */
    WavWriter* stream() const noexcept   { return part != nullptr ? &part->writer() : nullptr; }

    /** Why the file could not be created or written, or empty. */
    juce::String failure() const;

    /** Completes the file, reads it back and names it <baseName>.wav, or _2, _3, ... when taken. */
    Result finish();

    SnippetFileWriter (const SnippetFileWriter&) = delete;
    SnippetFileWriter& operator= (const SnippetFileWriter&) = delete;

private:
    static juce::String checkWrittenFile (const juce::File& file, juce::int64 numFrames, const Format& format);

    const Format format;
    juce::String creationError;
    std::unique_ptr<PartFile> part;
};
