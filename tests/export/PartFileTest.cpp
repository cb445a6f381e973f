#include "support/TestEnvironment.h"
#include "support/WavFile.h"

#include "export/PartFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace quorvel::test;

namespace
{

// Network file systems (NFS) grant an exclusive lock only on a descriptor opened for writing: on
// one opened for reading alone, flock() fails with EBADF. While this is set, the flock() below
// behaves so for the whole program.
std::atomic<bool> lockLikeNfs { false };

} // namespace

extern "C" int flock (int fd, int operation)
{
    using Flock = int (*) (int, int);
    static const auto real = reinterpret_cast<Flock> (::dlsym (RTLD_NEXT, "flock"));

    if (lockLikeNfs.load() && (operation & LOCK_EX) != 0 && (::fcntl (fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
    {
        errno = EBADF;
        return -1;
    }

    return real (fd, operation);
}

namespace
{

class PartFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearHome();
        folder = juce::File (recordingFolder());
        juce::String error;
        handle = FolderHandle::open (folder, error);
        ASSERT_NE (handle, nullptr) << error;
    }

    void TearDown() override   { lockLikeNfs = false; }

    /** A part-file of a take holding `frames` frames of 0.5, left unfinished as a killed
        process leaves it. */
    juce::File leaveUnfinished (const juce::String& name, int frames)
    {
        juce::String error;
        auto part = PartFile::create (handle, name, PartFile::Kind::take, { 8000.0, 1, 32 }, error);
        EXPECT_NE (part, nullptr) << error;

        if (part == nullptr)
            return {};

        std::vector<float> samples ((size_t) frames, 0.5f);
        const float* channels[] { samples.data() };
        EXPECT_TRUE (part->writer().write (channels, frames));
        const auto file = part->partFile();
        part.reset();   // its lock goes with it, as with a killed process
        return file;
    }

    juce::Array<juce::File> hidden() const   { return folder.findChildFiles (juce::File::findFiles, false, ".*"); }

    juce::File folder;
    std::shared_ptr<FolderHandle> handle;
};

TEST_F (PartFiles, WorkWhereExclusiveLocksNeedADescriptorOpenForWriting)
{
    lockLikeNfs = true;

    // Made, locked and named; left unfinished, recovered and named by another start.
    juce::String error;
    auto part = PartFile::create (handle, "VA_a", PartFile::Kind::snippet, { 8000.0, 2, 32 }, error);
    ASSERT_NE (part, nullptr) << error;
    const auto named = part->finish (false, error);
    EXPECT_EQ (named, folder.getChildFile ("VA_a.wav")) << error;

    leaveUnfinished ("VA_b", 100);
    const auto recovery = PartFile::recoverAll (folder);
    EXPECT_EQ (recovery.finished, juce::Array<juce::File> (folder.getChildFile ("VA_b.wav")));
    EXPECT_TRUE (recovery.failed.isEmpty()) << recovery.failed.joinIntoString ("; ");
}

TEST_F (PartFiles, RecoveryFinishesWhatItCanAndSetsTheRestAsideOnce)
{
    const auto whole = leaveUnfinished ("VA_whole", 1000);
    const auto empty = leaveUnfinished ("VA_empty", 0);

    // Killed between its making and its first header, or with half a header; killed before it
    // was locked and named.
    const auto cut = folder.getChildFile (".VA_cut.take-1.part");
    cut.replaceWithText ("RIFF");
    const auto blank = folder.getChildFile (".VA_blank.take-2.part");
    blank.create();
    const auto staging = folder.getChildFile (".VA_staged.take-3.new");
    staging.replaceWithText ("RIFF");
    staging.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));

    // Another writer's, made this moment and not locked yet.
    const auto young = folder.getChildFile (".VA_young.take-4.new");
    young.replaceWithText ("RIFF");
    const auto stranger = folder.getChildFile (".someone-else.part");
    stranger.replaceWithText ("theirs");

    const auto first = PartFile::recoverAll (folder);
    EXPECT_EQ (first.finished, juce::Array<juce::File> (folder.getChildFile ("VA_whole.wav")));
    EXPECT_EQ (WavFile::read (folder.getChildFile ("VA_whole.wav")).frames, 1000);
    ASSERT_EQ (first.failed.size(), 1) << first.failed.joinIntoString ("; ");
    EXPECT_TRUE (first.failed[0].startsWith (".VA_cut.take-1.part: ")) << first.failed[0];
    EXPECT_TRUE (first.failed[0].endsWith ("it is kept as .VA_cut.take-1.unreadable")) << first.failed[0];

    // What held nothing is gone; what could not be read is kept under a name no start looks at;
    // what is not ours is left alone.
    EXPECT_FALSE (empty.exists());
    EXPECT_FALSE (blank.exists());
    EXPECT_FALSE (staging.exists());
    EXPECT_TRUE (young.existsAsFile());
    EXPECT_FALSE (cut.exists());
    EXPECT_TRUE (folder.getChildFile (".VA_cut.take-1.unreadable").existsAsFile());
    EXPECT_TRUE (stranger.existsAsFile());

    const auto second = PartFile::recoverAll (folder);
    EXPECT_TRUE (second.finished.isEmpty());
    EXPECT_TRUE (second.failed.isEmpty()) << second.failed.joinIntoString ("; ");
    EXPECT_FALSE (whole.exists());
}

TEST_F (PartFiles, FollowTheirFolderWhenItMoves)
{
    juce::String error;
    auto part = PartFile::create (handle, "VA_moving", PartFile::Kind::take, { 8000.0, 1, 32 }, error);
    ASSERT_NE (part, nullptr) << error;

    const auto moved = folder.getSiblingFile ("moved");
    ASSERT_TRUE (folder.moveFileTo (moved));
    EXPECT_EQ (part->partFile().getParentDirectory(), moved);
    EXPECT_EQ (handle->check(), FolderHandle::State::usable);

    const auto named = part->finish (false, error);
    EXPECT_EQ (named, moved.getChildFile ("VA_moving.wav")) << error;
    EXPECT_TRUE (named.existsAsFile());

    // A folder removed with the file in it has gone.
    moved.deleteRecursively();
    EXPECT_EQ (handle->check(), FolderHandle::State::gone);
}

} // namespace
