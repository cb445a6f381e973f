#include "TakePartFile.h"
#include "FinalName.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{

const juce::String takeInfix (".take-");
const juce::String partExtension (".part");
const juce::String stagingExtension (".new");

juce::String randomTag()
{
    return juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
}

/** An exclusive lock on the file, held while the returned descriptor stays open; -1 when
    another holds it (or the file cannot be opened). */
int lockExclusively (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return -1;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

} // namespace

std::unique_ptr<TakePartFile> TakePartFile::create (const juce::File& folder, const juce::String& baseName,
                                                    const WavWriter::Format& format, juce::String& error)
{
    // Made under a name recovery never looks at, locked, and only then given the part-file's
    // name: no recovery can take a file between its making and its locking.
    const auto stem = "." + baseName + takeInfix + randomTag();
    const auto staging = folder.getChildFile (stem + stagingExtension);
    const auto part = folder.getChildFile (stem + partExtension);

    auto writer = WavWriter::create (staging, format, error);

    if (writer == nullptr)
        return nullptr;

    writer->leaveWritebackToTheSystem();

    const int fd = lockExclusively (staging);

    if (fd < 0 || FinalName::renameWithoutReplacing (staging, part) != 0)
    {
        error = std::strerror (errno);

        if (fd >= 0)
            ::close (fd);

        writer.reset();
        staging.deleteFile();
        return nullptr;
    }

    return std::unique_ptr<TakePartFile> (new TakePartFile (folder, baseName, part, fd, std::move (writer)));
}

TakePartFile::TakePartFile (juce::File f, juce::String base, juce::File p, int fd, std::unique_ptr<WavWriter> w)
    : folder (std::move (f)), baseName (std::move (base)), part (std::move (p)), lockFd (fd), wavWriter (std::move (w))
{
}

TakePartFile::~TakePartFile()
{
    wavWriter.reset();

    if (lockFd >= 0)
        ::close (lockFd);
}

juce::File TakePartFile::finish (juce::String& error)
{
    if (! wavWriter->close())
    {
        error = wavWriter->failure();
        return {};
    }

    // Named while still locked: a recovery elsewhere cannot take it meanwhile.
    return FinalName::give (part, folder, baseName, error);
}

juce::String TakePartFile::baseNameOf (const juce::File& partFile)
{
    const auto name = partFile.getFileName();

    if (! name.startsWithChar ('.') || ! name.endsWith (partExtension) || ! name.contains (takeInfix))
        return {};

    return name.substring (1, name.lastIndexOf (takeInfix));
}

TakePartFile::Recovery TakePartFile::recoverAll (const juce::File& folder)
{
    Recovery recovery;

    for (const auto& part : folder.findChildFiles (juce::File::findFiles, false, "." + juce::String ("*") + partExtension))
    {
        const auto base = baseNameOf (part);

        if (base.isEmpty())
            continue;

        const int fd = lockExclusively (part);

        if (fd < 0)
            continue;   // a live writer holds it, or it went meanwhile

        juce::String error;
        auto writer = WavWriter::reopen (part, error);

        if (writer != nullptr && writer->framesWritten() == 0)
        {
            // Killed before anything was recorded: there is nothing to keep.
            writer.reset();
            part.deleteFile();
        }
        else if (writer != nullptr && writer->close())
        {
            if (const auto named = FinalName::give (part, folder, base, error); named != juce::File())
                recovery.finished.add (named);
        }
        else if (error.isEmpty() && writer != nullptr)
        {
            error = writer->failure();
        }

        if (error.isNotEmpty())
            recovery.failed.add (part.getFileName() + ": " + error);

        ::close (fd);
    }

    return recovery;
}
