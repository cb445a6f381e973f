/*
 * Tests the capture header format and the store that keeps capture ring files in a per-user folder
 * on an in-memory file system. Header tests write Fields with CaptureHeader::write, parse them
 * back, and check the held-sample count and newest time derived from the position. Store tests use
 * a fresh folder under /dev/shm. They create captures, write samples and the position slot through
 * the file's channels, and leave files behind as orphans of this process or of a killed child.
 * They then check how scan lists, refuses or removes them, and how adopt and discard respect the
 * file's holder. A parameterised suite puts one unacceptable file beside a good orphan and expects
 * that file to be refused with a reason and left in place.
 */
#include "varrow/platform/CaptureStore.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using varrow::CaptureHeader;
using varrow::CaptureStore;

// Any fixed wall-clock time: the store knows only the times it is given and those in the files.
constexpr std::int64_t now = 1'800'000'000'000;
// One day in milliseconds, for note times days before `now`.
constexpr std::int64_t dayMs = 24LL * 60 * 60 * 1000;

// Compares the statfs type against two fixed magic values; a path statfs cannot examine counts as
// not in memory.
bool isMemoryFileSystem (const std::string& path)
{
    struct statfs fs {};
    return statfs (path.c_str(), &fs) == 0 && (fs.f_type == 0x01021994 || fs.f_type == 0x858458f6);
}

/** A fresh folder of the test's own under `parent`; "" when it cannot be made. */
std::string makeTemporaryFolder (const std::string& parent)
{
    // mkdtemp replaces the X's in place and makes the folder with mode 0700.
    std::string path = parent + "/quorvel-capture-test-XXXXXX";
    return mkdtemp (path.data()) != nullptr ? path : std::string();
}

// Sorted so listings compare as plain vectors; a folder that cannot be opened gives an empty list.
std::vector<std::string> namesIn (const std::string& folder)
{
    std::vector<std::string> names;

    if (DIR* dir = opendir (folder.c_str()))
    {
        while (const auto* entry = readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);

        closedir (dir);
    }

    std::sort (names.begin(), names.end());
    return names;
}

// lstat rather than stat, so a symbolic link counts as existing even when its target is gone.
bool exists (const std::string& path)
{
    struct stat st {};
    return lstat (path.c_str(), &st) == 0;
}

// Reads the whole file with one pread of its fstat size. A failed open, stat or short read gives
// an empty vector.
std::vector<unsigned char> readWhole (const std::string& path)
{
    std::vector<unsigned char> bytes;
    const int fd = open (path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};

    if (fd >= 0 && fstat (fd, &st) == 0)
    {
        bytes.resize ((std::size_t) st.st_size);

        if (pread (fd, bytes.data(), bytes.size(), 0) != (ssize_t) bytes.size())
            bytes.clear();
    }

    if (fd >= 0)
        close (fd);

    return bytes;
}

// memcpy sidesteps alignment and aliasing rules; `offset + 4` must not exceed the byte count.
float floatAt (const std::vector<unsigned char>& bytes, std::uint64_t offset)
{
    float value = 0;
    std::memcpy (&value, bytes.data() + offset, sizeof (value));
    return value;
}

/** A distinct, non-zero sample for every channel and slot. */
float sampleAt (int channel, int index)
{
    // Channel 0 is positive and channel 1 negative, so swapped channels show. The index + 1 keeps
    // every value away from the zeros of a fresh file; for example, sampleAt (1, 4) is -0.01.
    return (float) (index + 1) * (channel == 0 ? 0.001f : -0.002f);
}

// Values that a parse accepts for a file of fileBytesFor (capacity). The anchor clock 2 * capacity
// marks the start of the third lap, before the current position of two laps plus capacity / 3.
CaptureHeader::Fields someFields (int capacity)
{
    CaptureHeader::Fields f;
    f.sampleRate = 48000;
    f.capacity = capacity;
    f.laps = 2;
    f.writeIndex = capacity / 3;
    f.frozen = true;
    f.anchorWallMs = now - 1000;
    f.anchorClock = 2LL * capacity;
    f.createdWallMs = now - 60000;
    f.processId = 4242;
    f.host = "Ardour";
    f.track = "Vocals";
    return f;
}

// The buffer starts as 0xee rather than zero, so a byte that write does not set is not silently
// zero.
std::vector<unsigned char> headerBytes (const CaptureHeader::Fields& f)
{
    std::vector<unsigned char> bytes (CaptureHeader::size, 0xee);
    CaptureHeader::write (f, bytes.data());
    return bytes;
}

// Makes every field comparable in one EXPECT_EQ, so a mismatch prints both full sets.
auto asTuple (const CaptureHeader::Fields& f)
{
    return std::make_tuple (f.sampleRate, f.capacity, f.laps, f.writeIndex, f.frozen, f.anchorWallMs, f.anchorClock,
                            f.createdWallMs, f.processId, f.host, f.track);
}

/** A file of `fileBytes` bytes starting with `start`, written with plain calls. */
bool writeFile (const std::string& path, const std::vector<unsigned char>& start, std::uint64_t fileBytes, mode_t mode = 0600)
{
    // O_EXCL and O_NOFOLLOW make the call fail on an existing path or a link.
    const int fd = open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);

    if (fd < 0)
        return false;

    // At most `fileBytes` of `start` is written, and ftruncate then sets the exact size. The
    // "Truncated" row uses this to keep only 100 header bytes.
    const auto n = std::min<std::uint64_t> (start.size(), fileBytes);
    // fchmod sets the exact mode, because the mode given to open is reduced by the umask;
    // "OpenToOthers" needs its 0644.
    const bool ok = pwrite (fd, start.data(), n, 0) == (ssize_t) n && ftruncate (fd, (off_t) fileBytes) == 0
                    && fchmod (fd, mode) == 0;
    close (fd);
    return ok;
}

/** A child process that is killed and reaped when the test ends early. */
struct ChildGuard
{
    // A pid of -1 or less means nothing is left to kill. Zero is the child's own copy of the
    // guard, which never reaches the destructor because the child pauses or calls _exit.
    pid_t pid = -1;

    // Runs when a fatal assertion returns early, so no child outlives the test.
    ~ChildGuard()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** Kills it now and waits for it to go. */
    void kill9()
    {
        // A failing ASSERT here returns only from kill9, and the test goes on.
        ASSERT_EQ (kill (pid, SIGKILL), 0);
        ASSERT_EQ (waitpid (pid, nullptr, 0), pid);
        // Cleared so the destructor does not signal a pid that may have been reused.
        pid = -1;
    }
};

/** What a forked child wrote to its end of a pipe up to its exit. */
std::string readToEnd (int fd)
{
    // Reads until end of file and retries reads interrupted by a signal. It keeps what it has on
    // any other error, so the write end must be closed in this process, or it never returns.
    std::string text;
    char buffer[256];

    for (ssize_t n; (n = read (fd, buffer, sizeof (buffer))) != 0;)
    {
        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            break;

        text.append (buffer, (std::size_t) n);
    }

    return text;
}

//==============================================================================
TEST (CaptureHeader, WrittenFieldsReadBackWithLabelsCutAtACharacterBoundary)
{
    // Labels come back cut to at most 127 bytes, never in the middle of a UTF-8 sequence. For
    // example, 126 a's followed by a two-byte é is 128 bytes, and cutting at 127 would split the
    // é, so only the 126 a's remain.
    struct Case { std::string host, track, expectedHost, expectedTrack; };
    const std::string a124 (124, 'a'), a125 (125, 'a'), a126 (126, 'a'), a127 (127, 'a');

    for (const auto& c : { Case { "", "", "", "" },
                           Case { "Bitwig Studio", "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb8", "Bitwig Studio",
                                  "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb8" },
                           Case { a127, std::string (300, 'b'), a127, std::string (127, 'b') },
                           Case { a126 + "\xc3\xa9" "x", a127 + "\xc3\xa9", a126, a127 },
                           Case { a125 + "\xe6\x97\xa5", a126 + "\xe6\x97\xa5", a125, a126 },
                           Case { a124 + "\xf0\x9f\x8e\xb8" "b", a125 + "\xf0\x9f\x8e\xb8", a124, a125 } })
    {
        auto fields = someFields (96000);
        fields.host = c.host;
        fields.track = c.track;
        const auto bytes = headerBytes (fields);
        // The parse is given the file size the capacity needs, although only the header bytes are
        // at hand.
        const auto parsed = CaptureHeader::parse (bytes.data(), bytes.size(), CaptureHeader::fileBytesFor (96000));

        // On failure, whyRefused supplies the reason for the message.
        ASSERT_TRUE (parsed.has_value()) << CaptureHeader::whyRefused (bytes.data(), bytes.size(), CaptureHeader::fileBytesFor (96000));
        fields.host = c.expectedHost;
        fields.track = c.expectedTrack;
        EXPECT_EQ (asTuple (*parsed), asTuple (fields)) << c.host;
    }
}

TEST (CaptureHeader, HeldSamplesAndNewestSampleTimeFollowThePosition)
{
    struct Case { std::uint32_t laps; int index; std::int64_t anchorWall, anchorClock, held, newest; };
    constexpr int capacity = 96000;   // two seconds at 48 kHz
    constexpr std::int64_t wall = now;

    // Worked example of the third case: the position is 2 laps plus index 24000. That is 24000
    // samples, or 500 ms at 48 kHz, past an anchor clock of 2 * capacity. Since a lap is complete,
    // the ring holds the full capacity.
    for (const auto& c : { Case { 0, 0, wall, 0, 0, wall },
                           Case { 0, 48000, wall, 0, 48000, wall + 1000 },
                           Case { 2, 24000, wall, 2LL * capacity, capacity, wall + 500 },
                           // noted at this very position: its time is the note's
                           Case { 5, 7, wall, 5LL * capacity + 7, capacity, wall },
                           // a note from ahead of the position (a damaged file) moves nothing back
                           Case { 1, 0, wall, 3LL * capacity, capacity, wall },
                           // a day at most since the note, whatever the position says
                           Case { 0xffffffffu, capacity - 1, wall, 0, capacity, wall + dayMs },
                           // never before 1970
                           Case { 0, 10, -5 * dayMs, 0, 10, 0 } })
    {
        auto f = someFields (capacity);
        f.laps = c.laps;
        f.writeIndex = c.index;
        f.anchorWallMs = c.anchorWall;
        f.anchorClock = c.anchorClock;
        EXPECT_EQ (f.heldSamples(), c.held) << c.laps << " laps, index " << c.index;
        EXPECT_EQ (f.newestWallMs(), c.newest) << c.laps << " laps, index " << c.index;
    }
}

//==============================================================================
class CaptureStoreTest : public ::testing::Test
{
protected:
    // Every store test relies on root existing on a memory file system; otherwise each fails here.
    void SetUp() override
    {
        ASSERT_FALSE (root.empty());
        ASSERT_TRUE (isMemoryFileSystem (root));
    }

    // Removes the test's root and any second folder a test recorded in `elsewhere`.
    void TearDown() override
    {
        for (const auto& path : { root, elsewhere })
            if (! path.empty())
                juce::File (path).deleteRecursively();
    }

    // The folder the store uses under root, named by effective user id.
    std::string folderPath() const   { return root + "/quorvel-" + std::to_string (geteuid()); }

    /** A capture of this store left behind with this position and note, as a process that
        dies leaves its capture; returns its name. */
    std::string leaveOrphan (int capacity, std::uint32_t laps, int index, std::int64_t notedAt) const
    {
        // Labels are left empty, and the capture is created at the same time it is noted.
        auto created = store.create (capacity, 48000, {}, notedAt);

        if (created.file == nullptr)
            return {};

        // Fills only the slots that hold samples: all of them once a lap is complete, otherwise
        // the first `index`.
        for (int i = 0; i < std::min (capacity, laps > 0 ? capacity : index); ++i)
            for (int c = 0; c < 2; ++c)
                created.file->channel (c)[i] = sampleAt (c, i);

        // The position packs the laps into the high 32 bits and the index into the low 32. For
        // example, 3 << 32 | 17 is read back later as laps 3, writeIndex 17.
        created.file->positionSlot()->store ((std::uint64_t) laps << 32 | (std::uint32_t) index);
        created.file->noteTime (notedAt, false);
        // With this flag, destroying the file object at the return leaves the file on disk; only
        // its name is returned.
        created.file->keepAsOrphan (true);
        return created.file->getName();
    }

    // Made when the fixture is constructed; an empty string means mkdtemp failed, which SetUp
    // reports.
    const std::string root = makeTemporaryFolder ("/dev/shm");
    const CaptureStore store { { root } };
    std::string elsewhere;   // a second folder a test may make, removed too
};

TEST_F (CaptureStoreTest, CreatedFileIsPrivateZeroedAndWrittenThroughByItsChannels)
{
    // 3000 floats are 12000 bytes, not a whole page; the file size must still equal fileBytesFor
    // (capacity).
    constexpr int capacity = 3000;   // not a whole page of samples: the channels are padded

    // Made by the store, or already there and open to others (then closed to them).
    for (const bool folderWasOpen : { false, true })
    {
        // The second pass pre-makes the folder open to others, and create must tighten it to 0700.
        if (folderWasOpen)
        {
            ASSERT_EQ (mkdir (folderPath().c_str(), 0755), 0);
            // chmod is needed because mkdir's mode is reduced by the umask.
            ASSERT_EQ (chmod (folderPath().c_str(), 0755), 0);
        }

        auto created = store.create (capacity, 44100, { "Reaper", "Drums \xe2\x80\x93 room" }, now);
        ASSERT_NE (created.file, nullptr) << created.whyNot;
        EXPECT_EQ (created.whyNot, "");
        auto& file = *created.file;
        const auto path = folderPath() + "/" + file.getName();

        struct stat st {};
        ASSERT_EQ (lstat (folderPath().c_str(), &st), 0);
        EXPECT_TRUE (S_ISDIR (st.st_mode));
        EXPECT_EQ (st.st_mode & 07777, 0700u);
        EXPECT_EQ (st.st_uid, geteuid());
        EXPECT_EQ (file.getFolder(), folderPath());

        ASSERT_EQ (lstat (path.c_str(), &st), 0);
        EXPECT_TRUE (S_ISREG (st.st_mode));
        EXPECT_EQ (st.st_mode & 07777, 0600u);
        EXPECT_EQ ((std::uint64_t) st.st_size, CaptureHeader::fileBytesFor (capacity));
        // The name must begin with "capture-", this process id and a dash.
        EXPECT_EQ (file.getName().rfind ("capture-" + std::to_string (getpid()) + "-", 0), 0u) << file.getName();

        auto bytes = readWhole (path);
        ASSERT_EQ (bytes.size(), CaptureHeader::fileBytesFor (capacity));
        // Every byte after the header starts as zero.
        EXPECT_TRUE (std::all_of (bytes.begin() + CaptureHeader::size, bytes.end(), [] (auto b) { return b == 0; }));

        auto header = CaptureHeader::parse (bytes.data(), bytes.size(), bytes.size());
        ASSERT_TRUE (header.has_value()) << CaptureHeader::whyRefused (bytes.data(), bytes.size(), bytes.size());
        EXPECT_EQ (std::make_tuple (header->sampleRate, header->capacity, header->laps, header->writeIndex, header->frozen,
                                    header->createdWallMs, header->processId, header->host, header->track),
                   std::make_tuple (44100, capacity, 0u, 0, false, now, (int) getpid(), std::string ("Reaper"),
                                    std::string ("Drums \xe2\x80\x93 room")));
        EXPECT_EQ (file.capacity(), capacity);
        EXPECT_EQ (file.sampleRate(), 44100);

        // Samples, position and time land in the file itself.
        for (int i = 0; i < capacity; ++i)
            for (int c = 0; c < 2; ++c)
                file.channel (c)[i] = sampleAt (c, i);

        // Position: 3 full laps and index 17.
        file.positionSlot()->store ((std::uint64_t) 3 << 32 | 17);
        file.noteTime (now + 5000, true);

        bytes = readWhole (path);
        ASSERT_EQ (bytes.size(), CaptureHeader::fileBytesFor (capacity));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < capacity; ++i)
                ASSERT_EQ (floatAt (bytes, CaptureHeader::channelOffset (capacity, c) + (std::uint64_t) i * sizeof (float)),
                           sampleAt (c, i)) << "channel " << c << ", sample " << i;

        header = CaptureHeader::parse (bytes.data(), bytes.size(), bytes.size());
        ASSERT_TRUE (header.has_value());
        // Noting the time records the current position as the anchor clock: 3 * 3000 + 17 = 9017.
        EXPECT_EQ (std::make_tuple (header->laps, header->writeIndex, header->frozen, header->anchorWallMs, header->anchorClock),
                   std::make_tuple (3u, 17, true, now + 5000, 3LL * capacity + 17));

        // Dropping the object deletes the unkept file. The emptied folder then removes with rmdir,
        // and the next pass can create it afresh.
        created.file.reset();
        EXPECT_FALSE (exists (path));
        ASSERT_EQ (rmdir (folderPath().c_str()), 0);
    }
}

TEST_F (CaptureStoreTest, FileGoesWithItsObjectUnlessKeptAsAnOrphan)
{
    for (const bool keep : { false, true })
    {
        auto created = store.create (4800, 48000, {}, now);
        ASSERT_NE (created.file, nullptr) << created.whyNot;
        const auto name = created.file->getName();
        created.file->positionSlot()->store (100);
        created.file->noteTime (now, false);

        // While it lives it is nobody's orphan.
        const auto live = CaptureStore ({ root }).scan (now);
        EXPECT_TRUE (live.orphans.empty());
        EXPECT_TRUE (live.refused.empty());

        created.file->keepAsOrphan (keep);
        created.file.reset();
        EXPECT_EQ (exists (folderPath() + "/" + name), keep);

        const auto after = store.scan (now);
        ASSERT_EQ (after.orphans.size(), keep ? 1u : 0u);

        if (keep)
        {
            EXPECT_EQ (after.orphans[0].name, name);
            EXPECT_EQ (after.orphans[0].fields.processId, (int) getpid());
            // discard returns how many files it removed.
            EXPECT_EQ (store.discard (after.orphans), 1);
        }

        EXPECT_TRUE (namesIn (folderPath()).empty());
    }
}

TEST_F (CaptureStoreTest, CaptureOfAKilledProcessIsAnOrphanThatOneInstanceAtATimeAdopts)
{
    constexpr int capacity = 4800, rate = 22050, index = 1234;
    int ready[2];
    // The child signals through this pipe once its capture is written.
    ASSERT_EQ (pipe (ready), 0);

    // The writer is a process of its own, with its own store on the same root, killed while
    // it holds its capture.
    ChildGuard child { fork() };
    ASSERT_GE (child.pid, 0);

    // The child never returns into the test framework; it pauses until it is killed.
    if (child.pid == 0)
    {
        close (ready[0]);
        const CaptureStore own ({ root });
        auto created = own.create (capacity, rate, { "Child host", "Child track" }, now);
        char ok = 'n';

        if (created.file != nullptr)
        {
            for (int i = 0; i < capacity; ++i)
                for (int c = 0; c < 2; ++c)
                    created.file->channel (c)[i] = sampleAt (c, i);

            created.file->positionSlot()->store ((std::uint64_t) 1 << 32 | index);
            created.file->noteTime (now + 2000, false);
            ok = 'y';
        }

        // 'y' is sent only when the capture was made and filled.
        [[maybe_unused]] const auto written = write (ready[1], &ok, 1);

        for (;;)
            pause();
    }

    close (ready[1]);
    char ok = 0;
    // Blocks until the child has written its one byte.
    ASSERT_EQ (read (ready[0], &ok, 1), 1);
    close (ready[0]);
    ASSERT_EQ (ok, 'y');

    // While the child lives, its capture is neither an orphan nor refused, and it is not removed.
    const auto whileAlive = store.scan (now + 3000);
    EXPECT_TRUE (whileAlive.orphans.empty());
    EXPECT_TRUE (whileAlive.refused.empty());
    EXPECT_TRUE (whileAlive.removed.empty());
    ASSERT_EQ (namesIn (folderPath()).size(), 1u);

    const int childPid = child.pid;
    // SIGKILL gives the child no chance to clean up, so its file stays exactly as written.
    child.kill9();

    const auto found = store.scan (now + 3000);
    EXPECT_TRUE (found.refused.empty());
    ASSERT_EQ (found.orphans.size(), 1u);
    const auto& orphan = found.orphans[0];
    EXPECT_EQ (orphan.root, root);
    EXPECT_EQ (orphan.name, namesIn (folderPath())[0]);
    EXPECT_EQ (orphan.bytes, CaptureHeader::fileBytesFor (capacity));
    EXPECT_EQ (found.orphanBytes, orphan.bytes);
    EXPECT_EQ (std::make_tuple (orphan.fields.processId, orphan.fields.sampleRate, orphan.fields.capacity, orphan.fields.laps,
                                orphan.fields.writeIndex, orphan.fields.frozen, orphan.fields.host, orphan.fields.track),
               std::make_tuple (childPid, rate, capacity, 1u, index, false, std::string ("Child host"), std::string ("Child track")));
    // The note was taken at the current position (1 lap plus 1234), so the newest sample's time is
    // the note's own, now + 2000.
    EXPECT_EQ (orphan.fields.newestWallMs(), now + 2000);

    const auto holdsChildsSamples = [] (varrow::CaptureFile& file)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < capacity; ++i)
                if (file.channel (c)[i] != sampleAt (c, i))
                    return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << file.channel (c)[i];

        return ::testing::AssertionSuccess();
    };

    auto first = store.adopt (orphan);
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (holdsChildsSamples (*first));
    EXPECT_EQ (first->positionSlot()->load(), (std::uint64_t) 1 << 32 | index);
    EXPECT_EQ (first->sampleRate(), rate);

    // Another instance gets nothing while the first holds it.
    const CaptureStore other ({ root });
    EXPECT_EQ (other.adopt (orphan), nullptr);
    // While adopted, the file is not listed as an orphan to any other store.
    EXPECT_TRUE (other.scan (now + 3000).orphans.empty());

    // Handed back, it is an orphan of ours, frozen, its newest sample still from when the child
    // wrote it; the other instance adopts it, and then this one cannot.
    first->keepAsOrphan (true);
    // Handing it back marks it frozen and makes this process its recorded holder.
    first.reset();
    const auto again = other.scan (now + 3000);
    ASSERT_EQ (again.orphans.size(), 1u);
    EXPECT_EQ (again.orphans[0].fields.processId, (int) getpid());
    EXPECT_TRUE (again.orphans[0].fields.frozen);
    EXPECT_EQ (again.orphans[0].fields.newestWallMs(), now + 2000);

    auto second = other.adopt (again.orphans[0]);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (holdsChildsSamples (*second));
    // While the other store holds it, this store can neither adopt nor discard it.
    EXPECT_EQ (store.adopt (again.orphans[0]), nullptr);
    EXPECT_EQ (store.discard (again.orphans), 0);

    // Released without keeping, the adopted file is deleted, which leaves the folder empty.
    second.reset();
    EXPECT_TRUE (namesIn (folderPath()).empty());
}

TEST_F (CaptureStoreTest, ScanRemovesEmptyAndWeekOldOrphansAndDiscardSparesLiveCaptures)
{
    struct Case { const char* what; std::uint32_t laps; int index; std::int64_t notedAt; bool removed; };
    // Orphans holding nothing are removed, and so are those noted 8 days ago; those noted 6 days
    // ago or recently are kept.
    const Case cases[] { { "holding nothing", 0, 0, now, true },
                         { "8 days old", 0, 100, now - 8 * dayMs, true },
                         { "a lap, 8 days old", 3, 0, now - 8 * dayMs, true },
                         { "6 days old", 0, 100, now - 6 * dayMs, false },
                         { "recent, gone round", 1, 0, now - 1000, false } };
    std::set<std::string> kept, removed;

    for (const auto& c : cases)
    {
        const auto name = leaveOrphan (4800, c.laps, c.index, c.notedAt);
        ASSERT_FALSE (name.empty()) << c.what;
        (c.removed ? removed : kept).insert (folderPath() + "/" + name);
    }

    // A live capture in the same folder, to show that scan and discard leave it alone.
    auto live = store.create (4800, 48000, {}, now);
    ASSERT_NE (live.file, nullptr) << live.whyNot;

    const auto scan = store.scan (now);
    EXPECT_EQ (std::set<std::string> (scan.removed.begin(), scan.removed.end()), removed);
    EXPECT_TRUE (scan.refused.empty());

    std::set<std::string> listed;
    for (const auto& orphan : scan.orphans)
        listed.insert (folderPath() + "/" + orphan.name);

    EXPECT_EQ (listed, kept);
    ASSERT_EQ (scan.orphans.size(), 2u);
    // The recent orphan must come before the one noted 6 days ago.
    EXPECT_GT (scan.orphans[0].fields.newestWallMs(), scan.orphans[1].fields.newestWallMs()) << "newest first";

    for (const auto& path : removed)
        EXPECT_FALSE (exists (path)) << path;

    // Discarding the orphans and, by mistake, the live capture takes the orphans alone.
    auto toDiscard = scan.orphans;
    // An entry naming the live capture, with empty fields and zero bytes.
    toDiscard.push_back ({ root, live.file->getName(), {}, 0 });
    // Only the two orphans are removed; the live capture stays.
    EXPECT_EQ (store.discard (toDiscard), 2);
    EXPECT_EQ (namesIn (folderPath()), std::vector<std::string> { live.file->getName() });
}

TEST_F (CaptureStoreTest, NoFileWhereTheFileSystemRefusesTheSizeOrIsNotInMemory)
{
    // A file size limit: the file system refuses the room, and nothing is left behind.
    {
        int report[2];
        ASSERT_EQ (pipe (report), 0);
        ChildGuard child { fork() };
        ASSERT_GE (child.pid, 0);

        if (child.pid == 0)
        {
            close (report[0]);
            // Ignoring SIGXFSZ makes writing past the limit fail with an error instead of killing
            // the child.
            signal (SIGXFSZ, SIG_IGN);
            // A 64 KiB size limit, below the at least 2 * 48000 * 4 bytes of channels that a
            // capacity of 48000 needs.
            const rlimit limit { 64 * 1024, 64 * 1024 };
            // If no limit can be set, the reason "(no limit set)" fails the prefix check below.
            auto created = setrlimit (RLIMIT_FSIZE, &limit) == 0 ? store.create (48000, 48000, {}, now)
                                                                  : CaptureStore::Created { nullptr, "(no limit set)" };
            std::string text = created.file != nullptr ? "made " + created.file->getName() : "refused: " + created.whyNot;
            created.file.reset();
            [[maybe_unused]] const auto written = write (report[1], text.data(), text.size());
            // _exit leaves without running the test framework's exit handlers in the child.
            _exit (0);
        }

        close (report[1]);
        const auto text = readToEnd (report[0]);
        close (report[0]);
        ASSERT_EQ (waitpid (child.pid, nullptr, 0), child.pid);
        // The child is already reaped, so the guard is cleared.
        child.pid = -1;

        // The reason starts with the folder path and ": ", and the size check requires text after
        // that.
        EXPECT_EQ (text.rfind ("refused: " + folderPath() + ": ", 0), 0u) << text;
        EXPECT_GT (text.size(), std::string ("refused: " + folderPath() + ": ").size()) << text;
        EXPECT_TRUE (namesIn (folderPath()).empty());
    }

    // A folder on a disk: refused alone, passed over for the next root.
    std::string disk;

    // Takes the first of /tmp and /var/tmp that is not in memory and where a folder can be made.
    for (const char* parent : { "/tmp", "/var/tmp" })
    {
        if (! isMemoryFileSystem (parent))
            disk = makeTemporaryFolder (parent);

        if (! disk.empty())
            break;
    }

    if (disk.empty())
        GTEST_SKIP() << "no folder on a disk to try";

    elsewhere = disk;

    // A disk-only store must refuse, name the disk folder in its reason, and leave nothing behind.
    auto refused = CaptureStore ({ disk }).create (4800, 48000, {}, now);
    EXPECT_EQ (refused.file, nullptr);
    EXPECT_NE (refused.whyNot.find (disk), std::string::npos) << refused.whyNot;
    EXPECT_TRUE (namesIn (disk).empty());

    // Roots are tried in order: the disk folder is refused and the memory root is used.
    auto fallback = CaptureStore ({ disk, root }).create (4800, 48000, {}, now);
    ASSERT_NE (fallback.file, nullptr) << fallback.whyNot;
    EXPECT_EQ (fallback.file->getFolder(), folderPath());
    EXPECT_TRUE (namesIn (disk).empty());
    EXPECT_TRUE (CaptureStore ({ disk }).scan (now).orphans.empty());
}

TEST_F (CaptureStoreTest, UserFolderThatIsALinkOrAnotherUsersIsNeitherWrittenNorRead)
{
    struct Case { const char* what; bool needsRoot; };

    for (const auto& c : { Case { "a symbolic link", false }, Case { "another user's", true } })
    {
        // Handing a folder to another user needs root, so that case is skipped otherwise.
        if (c.needsRoot && geteuid() != 0)
            continue;   // only root can give a folder away

        // A folder that would pass in every other way, holding an orphan that would too.
        const auto target = root + "/target";
        ASSERT_EQ (mkdir (target.c_str(), 0700), 0);
        const auto fields = someFields (1000);
        // A capture file whose header and size would pass on their own.
        ASSERT_TRUE (writeFile (target + "/capture-1-a.ring", headerBytes (fields), CaptureHeader::fileBytesFor (1000)));

        if (c.needsRoot)
        {
            // The folder goes to another user id, then is moved to the user's folder path.
            ASSERT_EQ (chown (target.c_str(), 65534, 65534), 0);
            ASSERT_EQ (rename (target.c_str(), folderPath().c_str()), 0);
        }
        else
        {
            ASSERT_EQ (symlink (target.c_str(), folderPath().c_str()), 0);
        }

        // Listed through the link or the foreign folder, so the checks below can show that nothing
        // was added or removed.
        const auto folderContents = namesIn (folderPath());
        const auto created = store.create (1000, 48000, {}, now);
        EXPECT_EQ (created.file, nullptr) << c.what;
        EXPECT_NE (created.whyNot, "") << c.what;
        EXPECT_EQ (namesIn (folderPath()), folderContents) << c.what;

        const auto scan = store.scan (now);
        EXPECT_TRUE (scan.orphans.empty()) << c.what;
        EXPECT_TRUE (scan.removed.empty()) << c.what;
        // Even an entry naming that valid-looking file is not discarded.
        EXPECT_EQ (store.discard ({ { root, "capture-1-a.ring", fields, CaptureHeader::fileBytesFor (1000) } }), 0) << c.what;
        EXPECT_EQ (namesIn (folderPath()), folderContents) << c.what;

        // Both removals are tried, since the folder path is a link in one case and a real folder
        // in the other.
        juce::File (target).deleteRecursively();
        juce::File (folderPath()).deleteRecursively();
        unlink (folderPath().c_str());
    }
}

//==============================================================================
// A file in the user's folder that is not a capture this program could have written: each is
// refused with a reason, and the scan goes on to find the good orphan beside it.
struct HostileFile
{
    const char* name;
    // The expected start of the refusal, which scan puts after the path and ": ".
    const char* reason;
    bool needsRoot;
    // Creates the file at `path`; `root` gives room for a target outside the user's folder.
    std::function<bool (const std::string& path, const std::string& root)> make;
};

// Makes the test framework print a row by its name rather than by its bytes.
void PrintTo (const HostileFile& h, std::ostream* os)   { *os << h.name; }

// `f` is taken by value, so the caller's fields stay unchanged.
std::vector<unsigned char> changed (CaptureHeader::Fields f, const std::function<void (CaptureHeader::Fields&)>& change)
{
    change (f);
    return headerBytes (f);
}

// Overwrites four bytes at `offset` in host byte order.
std::vector<unsigned char> withWord (std::vector<unsigned char> bytes, std::size_t offset, std::uint32_t value)
{
    std::memcpy (bytes.data() + offset, &value, sizeof (value));
    return bytes;
}

/** The header with its host label filling its whole field, no zero byte to end it. */
std::vector<unsigned char> unterminatedHost()
{
    // A label exactly maxLabelBytes long; the byte after it is then overwritten too, so the label
    // has no ending zero.
    auto f = someFields (1000);
    f.host = std::string (CaptureHeader::maxLabelBytes, 'H');
    auto bytes = headerBytes (f);
    // Finds where the label starts in the written header.
    const auto at = std::search (bytes.begin(), bytes.end(), f.host.begin(), f.host.end());
    at[(std::ptrdiff_t) f.host.size()] = 'H';
    return bytes;
}

const std::uint64_t goodBytes = CaptureHeader::fileBytesFor (1000);

const HostileFile hostileFiles[] {
    { "Truncated", "shorter than its header", false,
      [] (auto& path, auto&) { return writeFile (path, headerBytes (someFields (1000)), 100); } },
    { "Empty", "shorter than its header", false,
      [] (auto& path, auto&) { return writeFile (path, {}, 0); } },
    { "WrongSizeForCapacity", "of the wrong size for its length", false,
      [] (auto& path, auto&) { return writeFile (path, headerBytes (someFields (1000)), goodBytes + 4096); } },
    { "HugeCapacity", "of the wrong size for its length", false,
      [] (auto& path, auto&) { return writeFile (path, changed (someFields (1000), [] (auto& f) { f.capacity = 0x7fffffff; f.writeIndex = 0; }), goodBytes); } },
    { "NegativeCapacity", "of an impossible length", false,
      [] (auto& path, auto&) { return writeFile (path, changed (someFields (1000), [] (auto& f) { f.capacity = -1; }), goodBytes); } },
    { "NoSampleRate", "of an impossible sample rate", false,
      [] (auto& path, auto&) { return writeFile (path, changed (someFields (1000), [] (auto& f) { f.sampleRate = 0; }), goodBytes); } },
    { "BadMagic", "not a capture file", false,
      [] (auto& path, auto&) { auto b = headerBytes (someFields (1000)); b[3] ^= 0x20; return writeFile (path, b, goodBytes); } },
    { "OtherVersion", "of another version", false,
      [] (auto& path, auto&) { return writeFile (path, withWord (headerBytes (someFields (1000)), 8, 2), goodBytes); } },
    { "IndexAtCapacity", "with its write position outside it", false,
      [] (auto& path, auto&) { return writeFile (path, changed (someFields (1000), [] (auto& f) { f.writeIndex = 1000; }), goodBytes); } },
    { "NoProcess", "with a damaged header", false,
      [] (auto& path, auto&) { return writeFile (path, changed (someFields (1000), [] (auto& f) { f.processId = 0; }), goodBytes); } },
    { "UnterminatedLabel", "with a damaged name", false,
      [] (auto& path, auto&) { return writeFile (path, unterminatedHost(), goodBytes); } },
    { "LabelNotUtf8", "with a damaged name", false,
      [] (auto& path, auto&) { return writeFile (path, changed (someFields (1000), [] (auto& f) { f.track = "a\xff\xfe"; }), goodBytes); } },
    { "OpenToOthers", "open to other users", false,
      [] (auto& path, auto&) { return writeFile (path, headerBytes (someFields (1000)), goodBytes, 0644); } },
    { "SymbolicLink", "a symbolic link", false,
      [] (auto& path, auto& root)
      {
          // to a file that would pass, outside the folder
          return writeFile (root + "/outside.ring", headerBytes (someFields (1000)), goodBytes)
                 && symlink ((root + "/outside.ring").c_str(), path.c_str()) == 0;
      } },
    { "Fifo", "not a regular file", false,
      [] (auto& path, auto&) { return mkfifo (path.c_str(), 0600) == 0; } },
    { "Folder", "cannot be opened", false,
      [] (auto& path, auto&) { return mkdir (path.c_str(), 0700) == 0; } },
    { "AnotherUsers", "belongs to another user", true,
      [] (auto& path, auto&) { return writeFile (path, headerBytes (someFields (1000)), goodBytes) && chown (path.c_str(), 65534, 65534) == 0; } },
};

class HostileCaptureFile : public CaptureStoreTest, public ::testing::WithParamInterface<HostileFile>
{
};

TEST_P (HostileCaptureFile, IsRefusedAndLeftAloneWhileTheScanGoesOn)
{
    const auto& hostile = GetParam();

    if (hostile.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can give a file away";

    // The folder is private, so the hostile file alone is at fault.
    ASSERT_EQ (mkdir (folderPath().c_str(), 0700), 0);
    const auto path = folderPath() + "/capture-x.ring";
    // On failure, errno shows why the file could not be made.
    ASSERT_TRUE (hostile.make (path, root)) << std::strerror (errno);

    auto good = someFields (1000);
    // Process id 77 tells the good orphan apart from the header the hostile rows use.
    good.processId = 77;
    ASSERT_TRUE (writeFile (folderPath() + "/capture-good.ring", headerBytes (good), goodBytes));

    // On a thread, so that a scan stuck on the file (a FIFO opened for reading) fails the test
    // instead of hanging it: a writer opened here lets it go.
    auto scanning = std::async (std::launch::async, [this] { return store.scan (now); });

    // If the scan is still running after 60 seconds, opening the FIFO's write end without blocking
    // releases a scan stuck opening it for reading.
    if (scanning.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the scan blocked";
        close (open (path.c_str(), O_WRONLY | O_NONBLOCK));
    }

    // get waits for the scan, however long it takes.
    const auto scan = scanning.get();
    ASSERT_EQ (scan.refused.size(), 1u);
    // The refusal must start with the file's path, ": " and the row's reason.
    EXPECT_EQ (scan.refused[0].rfind (path + ": " + hostile.reason, 0), 0u) << scan.refused[0];
    ASSERT_EQ (scan.orphans.size(), 1u);
    EXPECT_EQ (scan.orphans[0].name, "capture-good.ring");
    EXPECT_EQ (asTuple (scan.orphans[0].fields), asTuple (good));
    EXPECT_TRUE (scan.removed.empty());
    EXPECT_TRUE (exists (path));
    // Nor does an adoption open it, whatever its header claims.
    EXPECT_EQ (store.adopt ({ root, "capture-x.ring", someFields (1000), goodBytes }), nullptr);
    // Neither the scan nor the adoption removed or replaced the hostile file.
    EXPECT_TRUE (exists (path));
}

// Instances are named after each row's name.
INSTANTIATE_TEST_SUITE_P (CaptureStore, HostileCaptureFile, ::testing::ValuesIn (hostileFiles),
                          [] (const ::testing::TestParamInfo<HostileFile>& row) { return std::string (row.param.name); });

} // namespace
