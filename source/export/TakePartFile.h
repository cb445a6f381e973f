#pragma once

#include "WavWriter.h"

#include <memory>

/** The file of a take while it is being recorded: a hidden part-file in the recording folder,
    ".<name>.take-<random>.part", written through a WavWriter and locked (flock) for as long as
    its writer lives, so that a recovery in this or another process never touches it. Finishing
    it gives it its name, <name>.wav, without replacing anything.

    A part-file that a killed process left behind is no longer locked: recoverAll() finishes it
    from its size and names it as its writer would have.
*/
class TakePartFile
{
public:
    /** A new part-file for a take that will be named `baseName` (without extension). Null, with
        the cause in `error`, when it cannot be made. */
    static std::unique_ptr<TakePartFile> create (const juce::File& folder, const juce::String& baseName,
                                                 const WavWriter::Format& format, juce::String& error);

    /** Unfinished: closes the part-file and leaves it where it is, for recovery. */
    ~TakePartFile();

    WavWriter& writer() noexcept                { return *wavWriter; }
    const juce::File& partFile() const noexcept { return part; }

    /** The final header, then the name: the finished file, or none with the cause in `error`
        (the part-file then stays, finished as far as it could be). */
    juce::File finish (juce::String& error);

    struct Recovery
    {
        juce::Array<juce::File> finished;   // named and complete
        juce::StringArray failed;           // "<part-file>: <cause>"
    };

    /** Finishes and names every part-file in `folder` that no writer holds. */
    static Recovery recoverAll (const juce::File& folder);

    /** The take's name a part-file stands for, or empty when it is no part-file. */
    static juce::String baseNameOf (const juce::File& partFile);

    TakePartFile (const TakePartFile&) = delete;
    TakePartFile& operator= (const TakePartFile&) = delete;

private:
    TakePartFile (juce::File folder, juce::String baseName, juce::File part, int lockFd, std::unique_ptr<WavWriter>);

    const juce::File folder;
    const juce::String baseName;
    const juce::File part;
    int lockFd = -1;
    std::unique_ptr<WavWriter> wavWriter;
};
