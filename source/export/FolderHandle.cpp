#include "FolderHandle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<FolderHandle> FolderHandle::open (const juce::File& folder, juce::String& error)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
    {
        error = std::strerror (errno);
        return nullptr;
    }

    return std::shared_ptr<FolderHandle> (new FolderHandle (fd, folder));
}

FolderHandle::FolderHandle (int descriptor, juce::File path) : fd (descriptor), openedAs (std::move (path)) {}

FolderHandle::~FolderHandle()
{
    ::close (fd);
}

juce::File FolderHandle::currentPath() const
{
    // The kernel knows where the descriptor's folder is now; a folder that has gone keeps the
    // last path it had (with " (deleted)" after it), which is of no use: then the path it was
    // opened as is told instead.
    char path[4096];
    const auto link = "/proc/self/fd/" + juce::String (fd);
    const auto n = ::readlink (link.toRawUTF8(), path, sizeof (path) - 1);

    if (n <= 0 || check() == State::gone)
        return openedAs;

    path[n] = 0;
    const auto current = juce::String::fromUTF8 (path, (int) n);
    return juce::File::isAbsolutePath (current) ? juce::File (current) : openedAs;
}

FolderHandle::State FolderHandle::check() const
{
    struct stat status {};

    // A removed folder has no links left; an unmounted one answers with an error.
    if (::fstat (fd, &status) != 0 || status.st_nlink == 0)
        return State::gone;

    if (::faccessat (fd, ".", W_OK, AT_EACCESS) != 0)
        return errno == ENOENT || errno == EIO || errno == ENODEV || errno == ESTALE ? State::gone : State::readOnly;

    return State::usable;
}
