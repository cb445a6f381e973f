#pragma once

#include "FolderHandle.h"
#include "WavWriter.h"

#include <memory>

/** Every file Quorvel writes into a folder (a snippet, a take) goes there the same way: as a
    hidden part-file, ".<name>.<kind>-<random>.part", written through a WavWriter and locked for
    as long as it lives, then named <name>.wav (or <name>_2.wav, ...) without ever replacing
    another file. Everything is done relative to the folder's descriptor, so a file follows its
    folder when the folder is moved.

    The lock is an exclusive flock on a descriptor opened for writing (network file systems
    refuse an exclusive lock on one opened only for reading), so that a recovery, in this
    process or another, never touches a part-file whose writer lives. A part-file a killed
    process left behind is no longer locked: recoverAll() finishes it from its size and names it
    as its writer would have.

    @code
    auto part = PartFile::create (folder, "VA_...", PartFile::Kind::snippet, format, error);
    part->writer().write (channels, numFrames);   // as often as needed
    const auto file = part->finish (false, error);  // or part->discard() to leave nothing
    @endcode
*/
class PartFile
{
public:
    enum class Kind { snippet, take };

    /** A new, locked part-file for a file to be named `baseName` (without extension). Null,
        with the cause in `error`, when it cannot be made. */
    static std::unique_ptr<PartFile> create (std::shared_ptr<const FolderHandle> folder, const juce::String& baseName,
                                             Kind kind, const WavWriter::Format& format, juce::String& error);

    /** Unfinished and not discarded: closes the part-file and leaves it for recovery. */
    ~PartFile();

    WavWriter& writer() noexcept   { return *wavWriter; }
    const juce::String& baseName() const noexcept   { return base; }
    const FolderHandle& folder() const noexcept    { return *folderHandle; }

    /** The part-file where it is now. */
    juce::File partFile() const;

    /** True when the part-file itself has been removed (or its folder with it). */
    bool isGone() const;

    /** The final header, the file closed (and synced when asked), then its name: the finished
        file, or none with the cause in `error` (the part-file then stays, locked until this
        object goes). */
    juce::File finish (bool syncToDisk, juce::String& error);

    /** Removes the part-file: nothing of it is left. */
    void discard();

    /** Starts a part-file in `folder` holding what this one holds so far (header and frames),
        for a folder that has gone or can no longer be written. This one is then emptied
        (removed where the folder allows it) and dropped. Null, with the cause in `error`, when
        it cannot be done; this one is then left as it was. */
    static std::unique_ptr<PartFile> moveTo (std::unique_ptr<PartFile>& from, std::shared_ptr<const FolderHandle> folder,
                                             juce::String& error);

    struct Recovery
    {
        juce::Array<juce::File> finished;   // named and complete
        juce::StringArray failed;           // "<part-file>: <cause>", each set aside
    };

    /** Finishes and names every part-file in `folder` that no writer holds; removes staging
        files a killed process left (those older than a few minutes); sets aside, once, part-files
        that cannot be finished. */
    static Recovery recoverAll (const juce::File& folder);

    /** The name a part-file stands for, or empty when it is no part-file. */
    static juce::String baseNameOf (const juce::String& partFileName);

    /** Names `file` (a finished file in the folder) <baseName>.wav, or _2, _3, ... when taken,
        never replacing another file. The new name, or empty with the cause in `error`. */
    static juce::String giveFinalName (const FolderHandle& folder, const juce::String& file, const juce::String& baseName,
                                       juce::String& error);

    PartFile (const PartFile&) = delete;
    PartFile& operator= (const PartFile&) = delete;

private:
    PartFile (std::shared_ptr<const FolderHandle>, juce::String baseName, juce::String partName, int lockFd,
              std::unique_ptr<WavWriter>);

    const std::shared_ptr<const FolderHandle> folderHandle;
    const juce::String base;
    juce::String part;   // the part-file's name in the folder
    int lockFd = -1;
    std::unique_ptr<WavWriter> wavWriter;
};
