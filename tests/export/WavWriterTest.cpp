/*
 * Tests the streaming WAV writer against files read back with WavFile::read, riffChunkIds and raw
 * byte reads. The cases cover header updates during a write, truncation, the switch to RF64 past
 * the 32-bit size fields, and refusing to overwrite a file. They also check that the bytes match
 * the framework's own WAV writer, whether channels arrive apart or as interleaved stereo frames.
 * Each test starts from a fresh file in the recording folder and opens it through
 * WavWriter::create.
 */
#include "support/TestEnvironment.h"
#include "support/WavFile.h"

#include "export/WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

#include <gtest/gtest.h>

using namespace quorvel::test;

namespace
{

// Deletes whatever an earlier run left at this name, because create refuses a file that already
// exists.
juce::File freshFile (const char* name)
{
    const auto file = juce::File (recordingFolder()).getChildFile (name);
    file.deleteFile();
    return file;
}

// Neighbouring samples differ by 2^-24, so a dropped, repeated or misplaced frame changes the
// values. For example, ramp (3, 0.25f) gives 0.25, 0.25 + 2^-24 and 0.25 + 2^-23.
std::vector<float> ramp (int n, float from)
{
    std::vector<float> v ((size_t) n);

    for (int i = 0; i < n; ++i)
        v[(size_t) i] = from + (float) i / 16777216.0f;

    return v;
}

// RIFF stores its words little-endian, so the bytes are assembled low byte first whatever the host
// order. Bytes `at` to `at + 3` must lie inside `b`.
std::uint32_t u32At (const juce::MemoryBlock& b, size_t at)
{
    const auto* p = static_cast<const unsigned char*> (b.getData()) + at;
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// A 64-bit field is two little-endian words, low word first.
std::uint64_t u64At (const juce::MemoryBlock& b, size_t at)
{
    return (std::uint64_t) u32At (b, at) | ((std::uint64_t) u32At (b, at + 4) << 32);
}

/** The four characters of a chunk id at a place in the file. */
std::string idAt (const juce::MemoryBlock& b, size_t at)
{
    return std::string (static_cast<const char*> (b.getData()) + at, 4);
}

} // namespace

// After updateHeader the file must already read as exactly the frames written so far, in every
// format the writer supports.
TEST (WavWriter, EachHeaderUpdateMakesEverythingWrittenSoFarReadable)
{
    struct Case { int channels, bits; };

    // 32 bits is the float format and 24 the integer one, each tried in mono and stereo.
    for (const auto c : { Case { 2, 32 }, Case { 1, 32 }, Case { 2, 24 }, Case { 1, 24 } })
    {
        const auto file = freshFile ("stream.wav");
        juce::String error;
        auto writer = WavWriter::create (file, { 48000.0, c.channels, c.bits }, error);
        ASSERT_NE (writer, nullptr) << error;

        const auto left = ramp (1001, 0.25f), right = ramp (1001, -0.5f);
        // A mono writer is given both pointers, and only channel 0 is checked for it below.
        const float* channels[] { left.data(), right.data() };

        ASSERT_TRUE (writer->write (channels, 1001));
        ASSERT_TRUE (writer->updateHeader());

        // Read while the writer still has the file: the frames so far, nothing more.
        const auto midway = WavFile::read (file);
        ASSERT_TRUE (midway.opened) << c.channels << " " << c.bits;
        EXPECT_EQ (midway.frames, 1001);
        EXPECT_EQ (midway.channels, c.channels);
        EXPECT_EQ (midway.isFloat(), c.bits == 32);

        // The finished file holds 1001 + 20000 + 1001 = 22002 frames, so the second copy of the
        // ramp starts at frame 21001.
        ASSERT_TRUE (writer->writeSilence (20000));
        ASSERT_TRUE (writer->write (channels, 1001));
        ASSERT_TRUE (writer->close());

        const auto done = WavFile::read (file);
        ASSERT_EQ (done.frames, 22002);
        // Float samples must come back exact; 24-bit ones may be off by one quantisation step of
        // 2^-23.
        const double tolerance = c.bits == 24 ? 1.0 / 8388608.0 : 0.0;

        for (int i = 0; i < 1001; ++i)
        {
            EXPECT_NEAR (done.samples[0][(size_t) i], left[(size_t) i], tolerance);
            EXPECT_NEAR (done.samples[0][(size_t) (21001 + i)], left[(size_t) i], tolerance);

            if (c.channels == 2)
            {
                EXPECT_NEAR (done.samples[1][(size_t) i], right[(size_t) i], tolerance);
            }
        }

        // Frame 15000 falls in the silence, which covers frames 1001 to 21000.
        EXPECT_EQ (done.samples[0][15000], 0.0f);
        // A JUNK chunk comes before fmt; the RF64 test shows ds64 taking its place at offset 12.
        EXPECT_EQ (riffChunkIds (file), juce::StringArray ({ "JUNK", "fmt ", "data" }));
    }
}

TEST (WavWriter, TruncatingDropsTheTailAndKeepsTheFileWhole)
{
    const auto file = freshFile ("trimmed.wav");
    juce::String error;
    auto writer = WavWriter::create (file, { 44100.0, 1, 24 }, error);
    ASSERT_NE (writer, nullptr);

    const auto samples = ramp (5001, 0.1f);
    const float* channels[] { samples.data() };
    ASSERT_TRUE (writer->write (channels, 5001));
    // Cuts the data back to 3333 frames after 5001 were written.
    ASSERT_TRUE (writer->truncate (3333));
    ASSERT_TRUE (writer->close());

    const auto wav = WavFile::read (file);
    EXPECT_EQ (wav.frames, 3333);
    // 3333 mono 24-bit frames are 9999 bytes, an odd count, so one pad byte follows the data.
    EXPECT_EQ (file.getSize(), WavWriter::headerBytes + 3333 * 3 + 1);   // an odd data size is padded
    EXPECT_NEAR (wav.samples[0][3332], samples[3332], 1.0 / 8388608.0);
}

TEST (WavWriter, DataBeyondFourGibibytesMakesTheFileRf64WithoutMovingTheData)
{
    const auto file = freshFile ("long.wav");
    juce::String error;
    auto writer = WavWriter::create (file, { 48000.0, 2, 32 }, error);
    ASSERT_NE (writer, nullptr);

    // Ten frames short of the largest plain RIFF size (96 bytes of header count into it), even.
    const std::uint64_t bias = 0xfffffffeull - 96 - 8 * 10;
    // The writer counts `bias` bytes of data as already written without writing them, so reaching
    // the 32-bit limit needs only a few real frames.
    writer->setDataSizeBiasForTesting (bias);

    const auto samples = ramp (100, 0.3f);
    const float* channels[] { samples.data(), samples.data() };

    ASSERT_TRUE (writer->write (channels, 10));
    ASSERT_TRUE (writer->updateHeader());
    juce::MemoryBlock plain;
    file.loadFileAsData (plain);
    EXPECT_EQ (idAt (plain, 0), "RIFF");
    EXPECT_EQ (u32At (plain, 4), 0xfffffffeu);

    // One more 8-byte frame makes the RIFF size 96 + bias + 88 = 0x100000006, too large for 32
    // bits.
    ASSERT_TRUE (writer->write (channels, 1));
    ASSERT_TRUE (writer->close());

    juce::MemoryBlock rf64;
    file.loadFileAsData (rf64);
    EXPECT_EQ (idAt (rf64, 0), "RF64");
    // In RF64 the 32-bit size fields hold 0xffffffff, and the real sizes move into ds64.
    EXPECT_EQ (u32At (rf64, 4), 0xffffffffu);
    EXPECT_EQ (idAt (rf64, 12), "ds64");
    // The ds64 payload starts at offset 20, after its id at 12 and its size word at 16: RIFF size
    // first, then data size at 28.
    EXPECT_EQ (u64At (rf64, 20), 96 + bias + 88);   // the RIFF size, 64 bits
    EXPECT_EQ (u64At (rf64, 28), bias + 88);        // the data size
    EXPECT_EQ (idAt (rf64, 48), "fmt ");
    EXPECT_EQ (u32At (rf64, 52), 40u);
    EXPECT_EQ (idAt (rf64, 96), "data");
    EXPECT_EQ (u32At (rf64, 100), 0xffffffffu);
    // Only the header was rewritten: the file is still the header plus the 88 real data bytes, so
    // the data offset never changed.
    EXPECT_EQ (rf64.getSize(), (size_t) WavWriter::headerBytes + 88);   // the data stayed where it was
}

TEST (WavWriter, AnExistingFileIsNeverReplaced)
{
    const auto file = freshFile ("taken.wav");
    file.replaceWithText ("mine");
    juce::String error;
    // Even with a default format, create must fail on an existing file, report why, and leave its
    // content untouched.
    EXPECT_EQ (WavWriter::create (file, {}, error), nullptr);
    EXPECT_FALSE (error.isEmpty());
    EXPECT_EQ (file.loadFileAsString(), "mine");
}

TEST (WavWriter, WritesTheSameBytesAsTheFrameworksWavWriter)
{
    // Samples that test the 24-bit conversion's rounding and clipping, in blocks of uneven sizes
    // (one larger than the writer's conversion buffer), an odd count so that a pad byte follows.
    constexpr int numFrames = 70001;
    std::vector<float> left ((size_t) numFrames), right ((size_t) numFrames);
    juce::Random random (19);

    for (int i = 0; i < numFrames; ++i)
    {
        left[(size_t) i] = random.nextFloat() * 2.2f - 1.1f;
        right[(size_t) i] = (float) std::sin (i * 0.01) * (float) std::pow (2.0, -(i % 30));
    }

    size_t at = 100;

    // From index 100 these edge values check full scale and beyond, signed zero, a value below
    // half a 24-bit step, and one just under 1. The random values up to ±1.1 add more clipping.
    for (const float edge : { 1.0f, -1.0f, 0.0f, -0.0f, 1.0f / 16777216.0f, -1.5f / 8388608.0f, 0.99999994f, 2.0f })
        left[at++] = edge;

    // The blocks are 1 + 1000 + 40000 + 29000 = 70001 frames.
    const int blocks[] { 1, 1000, 40000, numFrames - 41001 };
    struct Case { int channels, bits; };

    for (const auto c : { Case { 2, 32 }, Case { 1, 32 }, Case { 2, 24 }, Case { 1, 24 } })
    {
        const auto file = freshFile ("same.wav");
        juce::String error;
        auto writer = WavWriter::create (file, { 44100.0, c.channels, c.bits }, error);
        ASSERT_NE (writer, nullptr) << error;

        // The reference writer takes ownership of the stream when createWriterFor succeeds, so it
        // is not wrapped here.
        auto* framework = new juce::MemoryOutputStream();
        juce::MemoryBlock expected;
        {
            // The reference writer lives only in this block; its destruction also deletes
            // `framework`, so the bytes are copied out first.
            std::unique_ptr<juce::AudioFormatWriter> reference (juce::WavAudioFormat().createWriterFor (framework, 44100.0,
                                                                                                       (unsigned int) c.channels,
                                                                                                       c.bits, {}, 0));
            ASSERT_NE (reference, nullptr);

            int done = 0;

            for (const int n : blocks)
            {
                const float* channels[] { left.data() + done, right.data() + done };
                ASSERT_TRUE (writer->write (channels, n));
                ASSERT_TRUE (reference->writeFromFloatArrays (channels, c.channels, n));
                done += n;
            }

            // Flushing writes the reference writer's final sizes into its header before the bytes
            // are taken.
            reference->flush();
            expected = framework->getMemoryBlock();
        }

        ASSERT_TRUE (writer->close());
        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        // Sizes are compared first so that a length difference shows plainly, apart from the byte
        // comparison.
        EXPECT_EQ (written.getSize(), expected.getSize()) << c.channels << " channels, " << c.bits << " bits";
        EXPECT_TRUE (written == expected) << c.channels << " channels, " << c.bits << " bits";
    }
}

// writeStereoFrames takes interleaved left/right frames and must give the same file as writing the
// same channels separately.
TEST (WavWriter, StereoFramesGiveTheBytesOfTheSameChannelsWrittenApart)
{
    struct Case { int channels, bits, monoChannel; };
    constexpr int n = 70001;   // more than one conversion block of every format
    const auto left = ramp (n, 0.25f), right = ramp (n, -0.5f);
    std::vector<float> frames;

    for (int i = 0; i < n; ++i)
        frames.insert (frames.end(), { left[(size_t) i], right[(size_t) i] });

    // For the mono cases, monoChannel selects which interleaved channel the file keeps.
    for (const auto c : { Case { 2, 32, 0 }, Case { 2, 24, 0 }, Case { 1, 32, 0 }, Case { 1, 32, 1 }, Case { 1, 24, 1 } })
    {
        const auto apart = freshFile ("apart.wav"), together = freshFile ("together.wav");
        juce::String error;
        auto a = WavWriter::create (apart, { 48000.0, c.channels, c.bits }, error);
        auto b = WavWriter::create (together, { 48000.0, c.channels, c.bits }, error);
        ASSERT_TRUE (a != nullptr && b != nullptr) << error;

        // For a mono file taking channel 1, the writer that gets separate channels is given
        // `right` as its first, and only, channel.
        const float* channels[] { c.monoChannel == 1 ? right.data() : left.data(), right.data() };
        ASSERT_TRUE (a->write (channels, n));
        // The frames go in as 1 and then n - 1, so a call starts partway into the interleaved
        // array.
        ASSERT_TRUE (b->writeStereoFrames (frames.data(), 1, c.monoChannel));
        ASSERT_TRUE (b->writeStereoFrames (frames.data() + 2, n - 1, c.monoChannel));
        ASSERT_TRUE (a->close() && b->close());

        juce::MemoryBlock bytesApart, bytesTogether;
        ASSERT_TRUE (apart.loadFileAsData (bytesApart) && together.loadFileAsData (bytesTogether));
        EXPECT_EQ (bytesApart, bytesTogether) << c.channels << " channels, " << c.bits << " bits, mono of " << c.monoChannel;
    }
}
