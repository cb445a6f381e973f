#include "PartFile.h"
#include "SnippetFileName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const juce::String partExtension (".part");
const juce::String stagingExtension (".new");
const juce::String setAsideExtension (".unreadable");

juce::String infixOf (PartFile::Kind kind)
{
    return kind == PartFile::Kind::take ? ".take-" : ".snippet-";
}

/** A random tag for a part-file's name, from the system: safe on any thread, unlike a shared
    generator. */
juce::String randomTag()
{
    std::uint64_t bits = 0;

    if (::getrandom (&bits, sizeof (bits), GRND_NONBLOCK) != (ssize_t) sizeof (bits))
        bits = (std::uint64_t) juce::Time::getHighResolutionTicks() ^ ((std::uint64_t) ::gettid() << 32);

    return juce::String::toHexString ((juce::int64) bits);
}

/** An exclusive lock on the file `name` in the folder, held while the returned descriptor stays
    open; -1 when another holds it, or the file cannot be opened. The descriptor is opened for
    writing: network file systems grant exclusive locks only on such descriptors. */
int lockExclusively (int folderFd, const juce::String& name)
{
    const int fd = ::openat (folderFd, name.toRawUTF8(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);

    if (fd < 0)
        return -1;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

/** Renames without ever replacing an existing file: 0, or the errno of the failure (EEXIST
    when `to` exists). */
int renameWithoutReplacing (int folderFd, const juce::String& from, const juce::String& to)
{
    const auto* source = from.toRawUTF8();
    const auto* target = to.toRawUTF8();

    if (::renameat2 (folderFd, source, folderFd, target, RENAME_NOREPLACE) == 0)
        return 0;

    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;

    // File systems without an atomic no-replace rename: a hard link fails on an existing name.
    if (::linkat (folderFd, source, folderFd, target, 0) == 0)
    {
        ::unlinkat (folderFd, source, 0);
        return 0;
    }

    if (errno == EEXIST)
        return EEXIST;

    // Neither (FAT file systems): look first, then rename.
    struct stat status {};

    if (::fstatat (folderFd, target, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;

    return ::renameat (folderFd, source, folderFd, target) == 0 ? 0 : errno;
}

std::int64_t sizeOf (int folderFd, const juce::String& name)
{
    struct stat status {};
    return ::fstatat (folderFd, name.toRawUTF8(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? (std::int64_t) status.st_size : -1;
}

/** A staging file lives for the moment between its making and its locking; one older than this
    was left by a process that died in that moment. A younger one may be another writer's, not
    yet locked: it is left alone. */
constexpr int staleStagingSeconds = 600;

bool isStale (int folderFd, const juce::String& name)
{
    struct stat status {};
    return ::fstatat (folderFd, name.toRawUTF8(), &status, AT_SYMLINK_NOFOLLOW) == 0
           && ::time (nullptr) - status.st_mtime > staleStagingSeconds;
}

} // namespace

//==============================================================================
std::unique_ptr<PartFile> PartFile::create (std::shared_ptr<const FolderHandle> folder, const juce::String& baseName,
                                            Kind kind, const WavWriter::Format& format, juce::String& error)
{
    jassert (folder != nullptr);

    // Made under a name recovery never finishes (and leaves alone while it is young), locked, and
    // only then given the part-file's name: no recovery can take a file between its making and its
    // locking.
    const auto stem = "." + baseName + infixOf (kind) + randomTag();
    const auto staging = stem + stagingExtension;
    const auto part = stem + partExtension;
    const int dir = folder->descriptor();

    auto writer = WavWriter::createAt (dir, staging, format, error);

    if (writer == nullptr)
        return nullptr;

    if (kind == Kind::take)
        writer->leaveWritebackToTheSystem();

    const int fd = lockExclusively (dir, staging);
    const int failure = fd < 0 ? errno : renameWithoutReplacing (dir, staging, part);

    if (failure != 0)
    {
        error = std::strerror (failure);

        if (fd >= 0)
            ::close (fd);

        writer.reset();
        ::unlinkat (dir, staging.toRawUTF8(), 0);
        return nullptr;
    }

    return std::unique_ptr<PartFile> (new PartFile (std::move (folder), baseName, part, fd, std::move (writer)));
}

PartFile::PartFile (std::shared_ptr<const FolderHandle> f, juce::String b, juce::String p, int fd, std::unique_ptr<WavWriter> w)
    : folderHandle (std::move (f)), base (std::move (b)), part (std::move (p)), lockFd (fd), wavWriter (std::move (w))
{
}

PartFile::~PartFile()
{
    wavWriter.reset();

    if (lockFd >= 0)
        ::close (lockFd);
}

juce::File PartFile::partFile() const
{
    return folderHandle->child (part);
}

bool PartFile::isGone() const
{
    struct stat status {};
    return lockFd < 0 || ::fstat (lockFd, &status) != 0 || status.st_nlink == 0;
}

juce::File PartFile::finish (bool syncToDisk, juce::String& error)
{
    if (! wavWriter->close (syncToDisk))
    {
        error = wavWriter->failure();
        return {};
    }

    // Named while still locked: a recovery elsewhere cannot take it meanwhile.
    const auto named = giveFinalName (*folderHandle, part, base, error);

    if (named.isEmpty())
        return {};

    part = {};
    return folderHandle->child (named);
}

void PartFile::discard()
{
    wavWriter->close (false);

    if (part.isNotEmpty())
        ::unlinkat (folderHandle->descriptor(), part.toRawUTF8(), 0);

    part = {};
}

std::unique_ptr<PartFile> PartFile::moveTo (std::unique_ptr<PartFile>& from, std::shared_ptr<const FolderHandle> folder,
                                            juce::String& error)
{
    jassert (from != nullptr);
    auto& old = *from;
    auto moved = create (std::move (folder), old.base, Kind::take, old.wavWriter->getFormat(), error);

    if (moved == nullptr)
        return nullptr;

    if (! moved->wavWriter->appendFramesOf (*old.wavWriter) || ! moved->wavWriter->updateHeader())
    {
        error = moved->wavWriter->failure();
        moved->discard();
        return nullptr;
    }

    // The old part-file goes; where its folder keeps it (read-only), it is emptied instead, so that
    // no recovery finishes a second copy of the take.
    if (::unlinkat (old.folderHandle->descriptor(), old.part.toRawUTF8(), 0) != 0)
        old.wavWriter->truncate (0);

    old.part = {};
    from.reset();
    return moved;
}

//==============================================================================
juce::String PartFile::giveFinalName (const FolderHandle& folder, const juce::String& file, const juce::String& baseName,
                                      juce::String& error)
{
    for (int attempt = 1; attempt <= 1000; ++attempt)
    {
        const auto target = SnippetFileName::withAttempt (baseName, attempt);
        const int failure = renameWithoutReplacing (folder.descriptor(), file, target);

        if (failure == 0)
            return target;

        if (failure != EEXIST)
        {
            error = std::strerror (failure);
            return {};
        }
    }

    error = "every name for it is taken";
    return {};
}

juce::String PartFile::baseNameOf (const juce::String& name)
{
    if (! name.startsWithChar ('.') || ! name.endsWith (partExtension))
        return {};

    for (const auto kind : { Kind::take, Kind::snippet })
        if (const int at = name.lastIndexOf (infixOf (kind)); at > 1)
            return name.substring (1, at);

    return {};
}

PartFile::Recovery PartFile::recoverAll (const juce::File& folderPath)
{
    Recovery recovery;
    juce::String error;
    const auto folder = FolderHandle::open (folderPath, error);

    if (folder == nullptr)
        return recovery;

    const int dir = folder->descriptor();

    for (const auto& entry : folderPath.findChildFiles (juce::File::findFiles, false, ".*", juce::File::FollowSymlinks::no))
    {
        const auto name = entry.getFileName();
        const auto stagingOf = name.endsWith (stagingExtension) ? name.dropLastCharacters (stagingExtension.length()) + partExtension
                                                                 : juce::String();
        const auto base = baseNameOf (stagingOf.isNotEmpty() ? stagingOf : name);

        if (base.isEmpty() || (stagingOf.isNotEmpty() && ! isStale (dir, name)))
            continue;

        const int fd = lockExclusively (dir, name);

        if (fd < 0)
            continue;   // a live writer holds it, or it went meanwhile, or it is not ours to write

        const auto size = sizeOf (dir, name);
        error = {};

        if (stagingOf.isNotEmpty() || size == 0)
        {
            // A killed process's staging file, or a part-file with nothing in it: nothing to keep.
            ::unlinkat (dir, name.toRawUTF8(), 0);
        }
        else if (auto writer = WavWriter::reopenAt (dir, name, error); writer != nullptr && writer->framesWritten() == 0)
        {
            // Killed before anything was recorded.
            writer.reset();
            ::unlinkat (dir, name.toRawUTF8(), 0);
        }
        else if (writer != nullptr && writer->close())
        {
            if (const auto named = giveFinalName (*folder, name, base, error); named.isNotEmpty())
                recovery.finished.add (folder->child (named));
        }
        else if (error.isEmpty() && writer != nullptr)
        {
            error = writer->failure();
        }

        if (error.isNotEmpty())
        {
            // Set aside under a name recovery does not look at, so that it is told once, not at
            // every start.
            const auto aside = name.dropLastCharacters (partExtension.length()) + setAsideExtension;
            const bool setAside = renameWithoutReplacing (dir, name, aside) == 0;
            recovery.failed.add (name + ": " + error + (setAside ? "; it is kept as " + aside : juce::String()));
        }

        ::close (fd);
    }

    return recovery;
}
