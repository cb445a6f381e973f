/*
 * Keeps capture files in a per-user folder on memory-backed file systems. Every folder access goes
 * through openFolder(), which refuses other file systems, symbolic links and folders owned by
 * another user. create() builds a file under a hidden name, then locks, allocates, maps, fills and
 * renames it, and hands it to CaptureFile. An exclusive flock marks a running owner. scan() uses
 * non-blocking lock attempts to tell live captures from orphans, then applies its removal rules to
 * the orphans. adopt() re-checks an orphan before mapping it, and discard() removes orphans only
 * when their lock can be taken.
 */
#include "CaptureStore.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace varrow
{

namespace
{

// The only f_type values openFolder() accepts; a root on any other file system is refused as not
// kept in memory.
constexpr long tmpfsMagic = 0x01021994;
constexpr long ramfsMagic = 0x858458f6;
constexpr const char* filePrefix = "capture-";
constexpr const char* fileSuffix = ".ring";
constexpr const char* hiddenPrefix = ".capture-";
constexpr const char* hiddenSuffix = ".part";
// A hidden file counts as abandoned only when it is older than this and unlocked, so one still
// being made is left alone.
constexpr std::int64_t hiddenLifetimeMs = 60 * 1000;   // far longer than making a capture takes

std::string folderName()
{
    // One folder per effective user id, so users never share files.
    return "quorvel-" + std::to_string (geteuid());
}

std::string reason (const char* what)
{
    // Reads errno, so it must be called before any other call that may change it. openFolder()
    // builds the reason before closing rootFd for that reason.
    return std::string (what) + " (" + std::strerror (errno) + ")";
}

/** The user's folder under a root, open; fd -1 and the reason when it cannot be used. */
struct Folder
{
    int fd = -1;
    std::string path, whyNot;
};

// On success the caller owns fd and must close it. path is filled even on failure so that messages
// can name it.
Folder openFolder (const std::string& root, bool make)
{
    Folder folder;
    folder.path = root + "/" + folderName();

    if (root.empty())
    {
        folder.whyNot = "no folder";
        return folder;
    }

    const int rootFd = open (root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (rootFd < 0)
    {
        folder.whyNot = root + ": " + reason ("cannot be opened");
        return folder;
    }

    struct statfs fs {};

    if (fstatfs (rootFd, &fs) != 0 || (fs.f_type != tmpfsMagic && fs.f_type != ramfsMagic))
    {
        close (rootFd);
        folder.whyNot = root + ": not kept in memory";
        return folder;
    }

    // An existing folder is accepted here. Its ownership and mode are checked below whoever made
    // it.
    if (make && mkdirat (rootFd, folderName().c_str(), 0700) != 0 && errno != EEXIST)
    {
        folder.whyNot = folder.path + ": " + reason ("cannot be made");
        close (rootFd);
        return folder;
    }

    // Never through a symbolic link: in a shared folder like /dev/shm anyone may have put one there.
    const int fd = openat (rootFd, folderName().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close (rootFd);

    if (fd < 0)
    {
        folder.whyNot = folder.path + ": " + reason ("cannot be opened");
        return folder;
    }

    struct stat st {};

    // Checked on the opened descriptor, so the folder examined is the one that will be used.
    if (fstat (fd, &st) != 0 || st.st_uid != geteuid())
    {
        close (fd);
        folder.whyNot = folder.path + ": belongs to another user";
        return folder;
    }

    // Group or other permission bits are tightened to 0700 rather than refused. Only a failed
    // fchmod refuses the folder.
    if ((st.st_mode & 077) != 0 && fchmod (fd, 0700) != 0)
    {
        close (fd);
        folder.whyNot = folder.path + ": " + reason ("is open to other users");
        return folder;
    }

    folder.fd = fd;
    return folder;
}

// Eight bytes become 16 lowercase hex digits. Joined with the process id, this makes each new name
// distinct, and O_EXCL in create() fails rather than reuse a name.
std::string randomTag()
{
    unsigned char bytes[8] {};

    if (getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
        for (auto& b : bytes)
            b = (unsigned char) std::rand();

    static const char digits[] = "0123456789abcdef";
    std::string tag;

    for (auto b : bytes)
    {
        tag += digits[b >> 4];
        tag += digits[b & 15];
    }

    return tag;
}

bool hasPrefixAndSuffix (const char* name, const char* prefix, const char* suffix)
{
    const auto n = std::strlen (name), p = std::strlen (prefix), s = std::strlen (suffix);
    // At least one character must lie between prefix and suffix, so "capture-.ring" does not
    // count.
    return n > p + s && std::strncmp (name, prefix, p) == 0 && std::strcmp (name + n - s, suffix) == 0;
}

bool isCaptureName (const char* name)
{
    return hasPrefixAndSuffix (name, filePrefix, fileSuffix);
}

/** Removes a capture that a process died while making: unlocked, and older than making one
    takes (a maker locks its file at once, but a scan may come between its creation and lock). */
void removeIfAbandoned (int folderFd, const char* name, std::int64_t nowMs)
{
    const int fd = openat (folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return;

    struct stat st {};

    // st_mtime is in seconds, hence × 1000. The non-blocking lock succeeds only when no process
    // holds one, and only then is the file unlinked.
    if (fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == geteuid()
        && nowMs - (std::int64_t) st.st_mtime * 1000 > hiddenLifetimeMs && flock (fd, LOCK_EX | LOCK_NB) == 0)
        unlinkat (folderFd, name, 0);

    close (fd);
}

/** What a file in the folder turned out to be. */
struct Inspection
{
    // Defaults to refused, so any return not marked otherwise reports refused with whyRefused set.
    enum class Kind { live, gone, orphan, refused } kind = Kind::refused;
    CaptureHeader::Fields fields;
    std::uint64_t bytes = 0;
    std::string whyRefused;
};

/** Opens a capture file as a regular file of the user's, not through a link; -1 and the
    reason when it is not one. */
int openCaptureFile (int folderFd, const std::string& name, struct stat& st, std::string& whyNot, bool& gone)
{
    // O_NONBLOCK keeps a FIFO or device put under this name from blocking the open. gone is set
    // only when the file no longer exists.
    const int fd = openat (folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    gone = fd < 0 && errno == ENOENT;

    if (fd < 0)
    {
        whyNot = errno == ELOOP ? "a symbolic link" : reason ("cannot be opened");
        return -1;
    }

    if (fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        whyNot = "not a regular file";
    else if (st.st_uid != geteuid())
        whyNot = "belongs to another user";
    else if ((st.st_mode & 077) != 0)
        whyNot = "open to other users";
    else
        return fd;

    close (fd);
    return -1;
}

/** After taking a file's lock: false when its owner removed it meanwhile (a clean end between
    our opening it and locking it). Updates `st`. */
bool stillThere (int fd, struct stat& st)
{
    // A link count of zero means the file was unlinked after we opened it.
    return fstat (fd, &st) == 0 && st.st_nlink > 0;
}

/** Reads and checks the header of an open file of `bytes` bytes. */
std::optional<CaptureHeader::Fields> readHeader (int fd, std::uint64_t bytes, std::string& whyNot)
{
    unsigned char header[CaptureHeader::size];
    const auto got = pread (fd, header, sizeof (header), 0);
    // A failed or empty read gives 0 bytes, which parse() refuses as shorter than its header.
    const auto available = got > 0 ? (std::size_t) got : 0;

    if (auto fields = CaptureHeader::parse (header, available, bytes))
        return fields;

    const char* why = CaptureHeader::whyRefused (header, available, bytes);
    whyNot = why != nullptr ? why : "unreadable";
    return std::nullopt;
}

// Sorts a capture name into gone, live, refused or orphan. Only an orphan carries parsed fields
// and its size.
Inspection inspect (int folderFd, const std::string& name)
{
    Inspection result;
    struct stat st {};
    bool gone = false;
    const int fd = openCaptureFile (folderFd, name, st, result.whyRefused, gone);

    if (fd < 0)
    {
        if (gone)
            result.kind = Inspection::Kind::gone;

        return result;
    }

    // A live process holds its lock for as long as it runs; one that ended cleanly removed it.
    if (flock (fd, LOCK_EX | LOCK_NB) != 0 || ! stillThere (fd, st))
    {
        close (fd);
        result.kind = Inspection::Kind::live;
        return result;
    }

    result.bytes = (std::uint64_t) st.st_size;

    if (auto fields = readHeader (fd, result.bytes, result.whyRefused))
    {
        result.fields = std::move (*fields);
        result.kind = Inspection::Kind::orphan;
    }

    // Closing releases the lock taken above, so an orphan is unheld again after the scan; adopt()
    // must lock it anew.
    close (fd);
    return result;
}

/** Removes a file unless a live process holds it. */
bool removeUnheld (int folderFd, const std::string& name)
{
    const int fd = openat (folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    // Unlinks only while holding the lock. When another process holds it, the lock fails and
    // nothing is removed.
    const bool removed = flock (fd, LOCK_EX | LOCK_NB) == 0 && unlinkat (folderFd, name.c_str(), 0) == 0;
    close (fd);
    return removed;
}

// The position fields change whenever an owner writes, so any mismatch means the file was written
// or replaced since the scan. Labels and anchors are not compared.
bool sameCapture (const CaptureHeader::Fields& a, const CaptureHeader::Fields& b) noexcept
{
    return a.sampleRate == b.sampleRate && a.capacity == b.capacity && a.laps == b.laps
           && a.writeIndex == b.writeIndex && a.createdWallMs == b.createdWallMs && a.processId == b.processId;
}

} // namespace

//==============================================================================
std::vector<std::string> CaptureStore::defaultRoots()
{
    // A set, non-empty QUORVEL_CAPTURE_ROOT replaces every other root.
    if (const char* root = std::getenv ("QUORVEL_CAPTURE_ROOT"); root != nullptr && *root != 0)
        return { root };

    std::vector<std::string> result { "/dev/shm" };

    // Added only when it is an absolute path.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        result.emplace_back (runtime);

    return result;
}

CaptureStore::CaptureStore (std::vector<std::string> rootsToUse)
    : roots (std::move (rootsToUse))
{
}

CaptureStore::Created CaptureStore::create (int capacity, int sampleRate, const Labels& labels, std::int64_t nowMs) const
{
    // Checked only in debug builds. A rate outside the range would produce a header that parse()
    // later refuses.
    jassert (capacity > 0 && sampleRate >= CaptureHeader::minSampleRate && sampleRate <= CaptureHeader::maxSampleRate);

    Created result;
    const auto bytes = CaptureHeader::fileBytesFor (capacity);

    for (const auto& root : roots)
    {
        auto folder = openFolder (root, true);

        if (folder.fd < 0)
        {
            // Reasons from every failed root are joined with "; " so the caller sees them all.
            result.whyNot += (result.whyNot.empty() ? "" : "; ") + folder.whyNot;
            continue;
        }

        // Made under a hidden name, and given its own only once whole and locked: a scan never
        // meets a capture half made. (A crash while making one leaves a hidden file, which a
        // later scan removes.)
        const auto tag = std::to_string (getpid()) + "-" + randomTag();
        const auto name = filePrefix + tag + fileSuffix;
        const auto hidden = hiddenPrefix + tag + hiddenSuffix;
        // O_EXCL with O_NOFOLLOW makes a new file and never opens one already there or follows a
        // link.
        const int fd = openat (folder.fd, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        void* mapping = MAP_FAILED;
        std::string whyNot;

        if (fd < 0)
            whyNot = reason ("cannot be made");
        else if (flock (fd, LOCK_EX | LOCK_NB) != 0)
            whyNot = reason ("cannot be locked");
        else if (const int error = posix_fallocate (fd, 0, (off_t) bytes); error != 0)
            whyNot = error == ENOSPC || error == EFBIG ? "no room for " + std::to_string ((bytes + (1 << 20) - 1) >> 20) + " MB"
                                                       : std::string (std::strerror (error));
        else if (mapping = mmap (nullptr, (std::size_t) bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); mapping == MAP_FAILED)
            whyNot = reason ("cannot be mapped");

        if (whyNot.empty())
        {
            CaptureHeader::Fields fields;
            fields.sampleRate = sampleRate;
            fields.capacity = capacity;
            fields.anchorWallMs = nowMs;
            fields.createdWallMs = nowMs;
            fields.processId = (int) getpid();
            fields.host = labels.host;
            fields.track = labels.track;

            // Writing every page now maps it, so the audio thread never takes a fault on it.
            auto* base = static_cast<unsigned char*> (mapping);
            CaptureHeader::write (fields, base);
            std::memset (base + CaptureHeader::size, 0, (std::size_t) bytes - CaptureHeader::size);

            // The rename makes the finished, locked file appear under its capture name in one
            // step.
            if (renameat (folder.fd, hidden.c_str(), folder.fd, name.c_str()) == 0)
            {
                // The folder descriptor, file descriptor, lock and mapping all pass to
                // CaptureFile, so none is closed here.
                result.file = std::make_unique<CaptureFile> (folder.fd, folder.path, name, fd, mapping, (std::size_t) bytes, fields);
                result.whyNot.clear();
                return result;
            }

            whyNot = reason ("cannot be named");
            // On failure the mapping, hidden file and descriptor are all released before the next
            // root is tried.
            munmap (mapping, (std::size_t) bytes);
        }

        if (fd >= 0)
        {
            unlinkat (folder.fd, hidden.c_str(), 0);
            close (fd);
        }

        close (folder.fd);
        result.whyNot += (result.whyNot.empty() ? "" : "; ") + folder.path + ": " + whyNot;
    }

    // Every failed root adds a reason, so this is reached only when the root list is empty.
    if (result.whyNot.empty())
        result.whyNot = "no memory file system";

    return result;
}

CaptureStore::Scan CaptureStore::scan (std::int64_t nowMs) const
{
    Scan result;

    for (const auto& root : roots)
    {
        auto folder = openFolder (root, false);

        if (folder.fd < 0)
            continue;

        std::vector<Orphan> found;

        // closedir() closes the descriptor it was given, so it gets a duplicate; folder.fd stays
        // open for the lookups and statvfs below.
        if (DIR* dir = fdopendir (fcntl (folder.fd, F_DUPFD_CLOEXEC, 0)))
        {
            while (const auto* entry = readdir (dir))
            {
                // Hidden names start with a dot and never match the capture pattern, so they go on
                // to the continue below.
                if (hasPrefixAndSuffix (entry->d_name, hiddenPrefix, hiddenSuffix))
                    removeIfAbandoned (folder.fd, entry->d_name, nowMs);

                if (! isCaptureName (entry->d_name))
                    continue;

                auto inspection = inspect (folder.fd, entry->d_name);
                const auto path = folder.path + "/" + entry->d_name;

                if (inspection.kind == Inspection::Kind::refused)
                    result.refused.push_back (path + ": " + inspection.whyRefused);
                else if (inspection.kind == Inspection::Kind::orphan)
                    found.push_back ({ root, entry->d_name, std::move (inspection.fields), inspection.bytes });
            }

            closedir (dir);
        }

        // Oldest first, for the rules that remove.
        std::sort (found.begin(), found.end(), [] (const Orphan& a, const Orphan& b)
                   { return a.fields.newestWallMs() < b.fields.newestWallMs(); });

        struct statvfs fs {};
        // A quarter of the file system's total size. It is 0 when statvfs fails, which turns the
        // quota rule off.
        const auto quarter = fstatvfs (folder.fd, &fs) == 0 ? (std::uint64_t) fs.f_blocks * fs.f_frsize / 4 : 0;
        std::uint64_t total = 0;

        for (const auto& orphan : found)
            total += orphan.bytes;

        for (auto& orphan : found)
        {
            const bool empty = orphan.fields.heldSamples() == 0;
            const bool old = nowMs - orphan.fields.newestWallMs() > maxAgeMs;
            // Example: a 100 MB quarter and three 40 MB orphans total 120. The oldest is removed,
            // leaving 80, and the other two are kept.
            const bool overQuota = quarter > 0 && total > quarter;

            // When removal fails because a process took the lock, the orphan stays listed and
            // still counts toward the total.
            if ((empty || old || overQuota) && removeUnheld (folder.fd, orphan.name))
            {
                total -= orphan.bytes;
                result.removed.push_back (folder.path + "/" + orphan.name);
                continue;
            }

            result.orphanBytes += orphan.bytes;
            result.orphans.push_back (std::move (orphan));
        }

        close (folder.fd);
    }

    // The list comes from every root, so it is sorted newest first once more at the end.
    std::sort (result.orphans.begin(), result.orphans.end(), [] (const Orphan& a, const Orphan& b)
               { return a.fields.newestWallMs() > b.fields.newestWallMs(); });
    return result;
}

std::unique_ptr<CaptureFile> CaptureStore::adopt (const Orphan& orphan) const
{
    auto folder = openFolder (orphan.root, false);

    if (folder.fd < 0)
        return nullptr;

    struct stat st {};
    std::string whyNot;
    bool gone = false;
    const int fd = openCaptureFile (folder.fd, orphan.name, st, whyNot, gone);
    std::optional<CaptureHeader::Fields> fields;
    void* mapping = MAP_FAILED;

    // The file is re-checked under a fresh lock, since the scan released its own and the file may
    // have changed since.
    if (fd >= 0 && flock (fd, LOCK_EX | LOCK_NB) == 0 && stillThere (fd, st))
        fields = readHeader (fd, (std::uint64_t) st.st_size, whyNot);

    // MAP_POPULATE faults the pages in now rather than during later writes.
    if (fields && sameCapture (*fields, orphan.fields))
        mapping = mmap (nullptr, (std::size_t) st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);

    // Every failed path closes what it opened and returns null.
    if (mapping == MAP_FAILED)
    {
        if (fd >= 0)
            close (fd);

        close (folder.fd);
        return nullptr;
    }

    // Ours now. Its clock starts again at its first sample, a whole lap behind the write head
    // once it went round, and its newest sample keeps its time.
    auto header = *fields;
    const bool full = header.laps > 0;
    header.anchorWallMs = fields->newestWallMs();
    header.laps = full ? 1 : 0;
    // Keeps the newest sample's time. Example: capacity 480000, full, writeIndex 1000 gives laps 1
    // and anchorClock 481000. The clock is then 480000 + 1000, so newestWallMs() returns
    // anchorWallMs.
    header.anchorClock = (full ? (std::int64_t) header.capacity : 0) + header.writeIndex;
    header.frozen = true;
    header.processId = (int) getpid();
    CaptureHeader::write (header, mapping);

    // The lock stays held through fd, which CaptureFile now owns along with the folder descriptor
    // and mapping.
    return std::make_unique<CaptureFile> (folder.fd, folder.path, orphan.name, fd, mapping, (std::size_t) st.st_size, header);
}

int CaptureStore::discard (const std::vector<Orphan>& orphans) const
{
    int removed = 0;

    for (const auto& orphan : orphans)
    {
        // Each orphan reopens its own root, since orphans may come from different roots.
        auto folder = openFolder (orphan.root, false);

        if (folder.fd < 0)
            continue;

        if (removeUnheld (folder.fd, orphan.name))
            ++removed;

        close (folder.fd);
    }

    return removed;
}

} // namespace varrow
