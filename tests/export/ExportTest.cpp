/*
 * Tests how a snippet goes from the ring to a WAV file. It covers SnippetRegion's conversion of
 * selections and takes into ring start and length, file names under different time zones and a
 * comma locale, bar snapping, and silence levels and trimming. It also covers SnippetExport
 * copying from a ring that moves while it is read, and a prepared processor's exports end to end,
 * including folders that make the write fail. Input samples are numbered: the value of each sample
 * gives its number, so a written file can be checked frame by frame against the ring slot each
 * frame came from. The Export fixture feeds such samples, and helper classes set the time zone,
 * locale and permissions for the life of a test.
 */
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"
#include "support/WavFile.h"

#include "export/BarSnapping.h"
#include "export/SilenceScan.h"
#include "export/SnippetExport.h"
#include "export/SnippetFileName.h"
#include "export/SnippetRegion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <ctime>
#include <sys/mount.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quorvel::test;

namespace
{

constexpr int rate = 48000;
// 30 s at 48 kHz: 1440000 slots.
constexpr int ring30s = rate * 30;

/** Sample number g of the input, exact in a float and never silent: left 0.25 + g / 2^24,
    right its negative. */
float leftSample (juce::int64 g)    { return 0.25f + (float) g / 16777216.0f; }
float rightSample (juce::int64 g)   { return -leftSample (g); }

/** The folder's files, the hidden ones included. */
juce::Array<juce::File> filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*");
}

//==============================================================================
TEST (SnippetRegion, SelectionsAndTakesBecomeRingIndicesAndLengths)
{
    struct Case
    {
        const char* what;
        SnippetRegion region;
        int first, numSamples;
    };

    // A take whose end is none is still running.
    constexpr auto none = varrow::TakeSpan::none;

    // The ring of 30 s as a reader sees it when its clock stands at `now`.
    const auto at = [] (std::int64_t now)
    {
        RingReader::Snapshot s;
        s.capacity = ring30s;
        s.writeIndex = (int) (now % ring30s);
        s.position = ((std::uint64_t) (now / ring30s) << 32) | (std::uint32_t) s.writeIndex;
        return s;
    };

    // Worked cases. 0.25 and 0.125 of 1440000 give 360000 and 180000. With rotation 0.9, 1.15
    // wraps to 0.15, or 216000. Zoomed to 0.5 + 0.25 × 0.25 = 0.5625, the start is 810000 and the
    // length 0.125 × 0.25 × 1440000 = 45000. A take partly overwritten starts at the oldest held
    // sample, 1600100 − 1440000 = 160100, and ends at 600100.
    const Case cases[] {
        { "unzoomed", SnippetRegion::forSelection (0.25f, 0.125f, 0.0f, false, 0.0, 1.0, ring30s), 360000, 180000 },
        { "rotated: 1.15 of the ring wraps to 0.15", SnippetRegion::forSelection (0.25f, 0.125f, 0.9f, false, 0.0, 1.0, ring30s), 216000, 180000 },
        { "zoomed: the rotation is ignored", SnippetRegion::forSelection (0.25f, 0.125f, 0.9f, true, 0.5, 0.25, ring30s), 810000, 45000 },
        { "a zoom window past the ring's end", SnippetRegion::forSelection (0.8f, 0.125f, 0.0f, true, 0.9, 0.25, ring30s), 144000, 45000 },
        { "across the ring's end", SnippetRegion::forSelection (0.9375f, 0.125f, 0.0f, false, 0.0, 1.0, ring30s), 1350000, 180000 },
        { "rounds to no sample", SnippetRegion::forSelection (0.5f, 1.0e-7f, 0.0f, false, 0.0, 1.0, ring30s), 720000, 0 },
        { "halves round away from zero", SnippetRegion::fromFractions (2.5 / ring30s, 3.5 / ring30s, ring30s), 3, 4 },
        { "a finished take", SnippetRegion::forTake ({ 288000, 720000 }, at (725000)), 288000, 432000 },
        { "a take still running ends now", SnippetRegion::forTake ({ 288000, none }, at (1080000)), 288000, 792000 },
        { "a take across the ring's end wraps", SnippetRegion::forTake ({ 1152000, 1584000 }, at (1600000)), 1152000, 432000 },
        { "a take longer than the ring: its last ring", SnippetRegion::forTake ({ 1000, 2 * ring30s + 7000 }, at (2 * ring30s + 7000)), 7000, ring30s },
        { "a running take longer than the ring", SnippetRegion::forTake ({ 1000, none }, at (3 * ring30s + 5)), 5, ring30s },
        { "a take partly recorded over since it ended", SnippetRegion::forTake ({ 100, 600100 }, at (1600100)), 160100, 440000 },
        { "a take recorded over entirely", SnippetRegion::forTake ({ 0, 1000 }, at (ring30s + 5000)), 0, 0 },
        { "no take yet", SnippetRegion::forTake ({}, at (5000)), 0, 0 },
        { "a take that has just started", SnippetRegion::forTake ({ 5000, none }, at (5000)), 0, 0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.region.first, c.first) << c.what;
        EXPECT_EQ (c.region.numSamples, c.numSamples) << c.what;
    }

    // Only a take with samples the ring no longer holds is recorded over; one just started is not.
    EXPECT_TRUE (SnippetRegion::isRecordedOver ({ 0, 1000 }, at (ring30s + 5000)));
    EXPECT_FALSE (SnippetRegion::isRecordedOver ({ 5000, none }, at (5000)));
    EXPECT_FALSE (SnippetRegion::isRecordedOver ({ 100, 600100 }, at (1600100)));
}

//==============================================================================
/** Sets the process's time zone for the life of the object. */
class TimeZone
{
public:
    explicit TimeZone (const char* zone)
    {
        // The earlier TZ, if there was one, is kept so the destructor can restore it rather than
        // unset it.
        if (const char* old = std::getenv ("TZ"))
            previous = old;

        setenv ("TZ", zone, 1);
        // tzset makes the C library's local-time functions read the new TZ; setting the variable
        // alone is not enough.
        tzset();
    }

    ~TimeZone()
    {
        if (previous.has_value())
            setenv ("TZ", previous->c_str(), 1);
        else
            unsetenv ("TZ");

        tzset();
    }

private:
    std::optional<std::string> previous;
};

/** Sets LC_NUMERIC, for the life of the object, to a locale whose decimal separator is a comma,
    as Qt and GTK hosts do when they take the user's locale. A locale the system lacks is compiled
    from the C library's sources (Debian's locales package) into a temporary folder. */
class CommaLocale
{
public:
    // setlocale's returned string may be overwritten by later calls, so it is copied into a
    // std::string before anything changes the locale.
    CommaLocale() : previous (std::setlocale (LC_NUMERIC, nullptr))
    {
        if (std::setlocale (LC_NUMERIC, name) != nullptr)
            return;

        // The temporary file name is used as a fresh folder for the compiled locale.
        compiled = juce::File::createTempFile ("locales");
        compiled.createDirectory();
        const auto command = "localedef -i de_DE -f UTF-8 '" + compiled.getChildFile (name).getFullPathName() + "' 2>&1";

        if (std::system (command.toRawUTF8()) == 0)
        {
            // LOCPATH points the C library at the compiled locale before it is selected.
            setenv ("LOCPATH", compiled.getFullPathName().toRawUTF8(), 1);
            std::setlocale (LC_NUMERIC, name);
        }
    }

    ~CommaLocale()
    {
        std::setlocale (LC_NUMERIC, previous.c_str());

        // Only when a folder was made is LOCPATH unset and the folder removed.
        if (compiled != juce::File())
        {
            unsetenv ("LOCPATH");
            compiled.deleteRecursively();
        }
    }

    /** Whether numbers now print with a comma. */
    static bool isInEffect()
    {
        char text[8] {};
        // snprintf follows LC_NUMERIC, so 0.5 prints as "0,5" only under a comma separator.
        std::snprintf (text, sizeof (text), "%.1f", 0.5);
        return std::string (text) == "0,5";
    }

    static constexpr const char* name = "de_DE.UTF-8";

private:
    const std::string previous;
    juce::File compiled;
};

void expectNamesForEveryZoneAndTempo()
{
    struct Case
    {
        const char* zone;
        bool appendBpm;
        double bpm;
        const char* name;
    };

    // The same wall-clock moment is read in each zone, so only the zone part of the name changes.
    // A negative tempo adds no tempo part, and a whole tempo prints without decimals.
    const Case cases[] {
        { "CET-1", true, 120.0, "VA_20240131T142305_123_0100_120BPM" },
        { "UTC0", true, 92.5, "VA_20240131T142305_123Z_92.5BPM" },
        { "IST+5:30", true, -1.0, "VA_20240131T142305_123-0530" },
        { "UTC0", true, 128.5, "VA_20240131T142305_123Z_128.5BPM" },
        { "UTC0", false, 120.0, "VA_20240131T142305_123Z" },
        { "UTC0", true, 100.0, "VA_20240131T142305_123Z_100BPM" },
    };

    for (const auto& c : cases)
    {
        const TimeZone zone (c.zone);
        // The last argument makes the fields local time in the zone just set.
        const juce::Time moment (2024, 0, 31, 14, 23, 5, 123, true);   // local time in that zone
        EXPECT_EQ (SnippetFileName::baseName (moment, c.appendBpm, c.bpm), c.name) << c.zone << " " << c.bpm;
    }

    // The milliseconds keep their three digits at the ends of the second.
    const TimeZone zone ("UTC0");
    EXPECT_EQ (SnippetFileName::timeStamp (juce::Time (2024, 11, 31, 23, 59, 59, 999, true)), "20241231T235959_999Z");
    EXPECT_EQ (SnippetFileName::timeStamp (juce::Time (2024, 0, 1, 0, 0, 0, 7, true)), "20240101T000000_007Z");
}

TEST (SnippetFileName, TimeStampsAndTemposAsTheFileNameShowsThem)
{
    expectNamesForEveryZoneAndTempo();

    EXPECT_EQ (SnippetFileName::withAttempt ("VA_x", 1), "VA_x.wav");
    // The first attempt gets the plain name; later attempts add _n before the extension.
    EXPECT_EQ (SnippetFileName::withAttempt ("VA_x", 3), "VA_x_3.wav");
}

TEST (SnippetFileName, NamesAreTheSameUnderACommaLocale)
{
    const CommaLocale locale;
    // A missing comma locale fails the test instead of skipping it.
    ASSERT_TRUE (CommaLocale::isInEffect()) << "no " << CommaLocale::name
                                             << " locale, and localedef could not make one (scripts/install-deps installs locales)";
    expectNamesForEveryZoneAndTempo();
}

//==============================================================================
TEST (BarSnapping, PadsToAPowerOfTwoBarsUnderAMinute)
{
    struct Case
    {
        double seconds, bpm, snappedSeconds;
    };

    // At 120 bpm a bar lasts 2 s and at 90 bpm 8/3 s, four beats in both. Lengths grow to a
    // power-of-two number of bars: 3 s is 1.5 bars and becomes 2 bars (4 s), and 5 s becomes 4
    // bars (8 s). 70 s is left as it is, as is any length without a tempo, and zero grows to one
    // bar.
    const Case cases[] {
        { 3.0, 120.0, 4.0 }, { 0.5, 120.0, 2.0 }, { 5.0, 120.0, 8.0 }, { 2.0, 120.0, 2.0 },
        { 70.0, 120.0, 70.0 }, { 0.0, 120.0, 2.0 }, { 3.0, -1.0, 3.0 }, { 1.0, 90.0, 8.0 / 3.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BarSnapping::snappedLength ((int) (c.seconds * rate), rate, c.bpm), (int) std::round (c.snappedSeconds * rate))
            << c.seconds << " s at " << c.bpm;

    // Of these combinations only (true, false, true) applies.
    EXPECT_TRUE (BarSnapping::applies (true, false, true));
    EXPECT_FALSE (BarSnapping::applies (false, false, true));
    EXPECT_FALSE (BarSnapping::applies (true, true, true));
    EXPECT_FALSE (BarSnapping::applies (true, false, false));
}

//==============================================================================
TEST (SilenceScan, LevelsAreThoseOfTheMagnitude)
{
    // Levels are floored at −150: 1e-9 would be −180 dB. The sign does not matter, and 0.5 gives
    // 20 log10 0.5 ≈ −6.0206.
    EXPECT_EQ (SilenceScan::level (0.0f), -150.0);
    EXPECT_EQ (SilenceScan::level (1.0e-9f), -150.0);
    EXPECT_EQ (SilenceScan::level (1.0f), 0.0);
    EXPECT_NEAR (SilenceScan::level (0.5f), -6.0206, 1.0e-4);
    EXPECT_EQ (SilenceScan::level (-0.5f), SilenceScan::level (0.5f));

    // The scans compare magnitudes with a boundary instead of taking logarithms: it must be
    // the exact one.
    for (const double threshold : { -149.0, -125.0, -100.0, -63.5, -60.0, -6.0, -0.001 })
    {
        const float boundary = SilenceScan::loudMagnitude (threshold);
        EXPECT_GE (SilenceScan::level (boundary), threshold);
        // The boundary is the smallest magnitude that reaches the threshold: the next float toward
        // zero falls below it.
        EXPECT_LT (SilenceScan::level (std::nextafter (boundary, 0.0f)), threshold);
    }
}

TEST (SilenceScan, KeepsOnePositionOfSilenceAroundTheSound)
{
    struct Case
    {
        const char* what;
        std::vector<float> first, second;
        int numChannels;
        bool keepStart;
        int start, end;
    };

    const std::vector<float> none;
    // Ranges are half-open sample indices. For sound at indices 2 and 3 in six samples, one silent
    // sample is kept each side, giving [1, 5).
    const Case cases[] {
        { "sound from the first sample", { 0.5f, 0, 0, 0.5f, 0, 0 }, none, 1, false, 0, 5 },
        { "sound from index 2", { 0, 0, 0.5f, 0.5f, 0, 0 }, none, 1, false, 1, 5 },
        { "sound to the last sample", { 0, 0, 0.5f, 0.5f }, none, 1, false, 1, 4 },
        { "edges of negative half-cycles are sound", { 0, 0, -0.5f, 0.5f, -0.5f, 0, 0 }, none, 1, false, 1, 6 },
        { "sound only in negative values", { 0, 0, -0.5f, -0.5f, 0, 0 }, none, 1, false, 1, 5 },
        { "nothing loud: written whole", { 0.0001f, 0, -0.0001f }, none, 1, false, 0, 3 },
        { "a threshold reached exactly counts", { 0, 0, 0.001f, 0 }, none, 1, false, 1, 4 },
        { "the playback region keeps its start", { 0, 0, 0, 0.5f, 0, 0 }, none, 1, true, 0, 5 },
        { "sound on the second channel", { 0, 0, 0, 0, 0 }, { 0, 0, 0.5f, 0, 0 }, 2, false, 1, 4 },
        { "the second channel ignored in mono", { 0, 0, 0, 0.5f, 0, 0 }, { 0.5f, 0, 0, 0, 0, 0.5f }, 1, false, 2, 5 },
        { "an empty snippet", {}, none, 1, false, 0, 0 },
    };

    // The threshold is set from 0.001's own level, so 0.001 counts as sound and 0.0001 does not.
    const double threshold = SilenceScan::level (0.001f);

    for (const auto& c : cases)
    {
        // A case without a second channel passes the first one twice, so both pointers are always
        // valid.
        const float* channels[] { c.first.data(), c.second.empty() ? c.first.data() : c.second.data() };
        const auto kept = SilenceScan::keptRange (channels, c.numChannels, (int) c.first.size(), threshold, c.keepStart);
        EXPECT_EQ (kept, juce::Range<int> (c.start, c.end)) << c.what;
    }
}

//==============================================================================
/** A small ring of known samples, read as the processor reads its capture. */
struct SmallRing
{
    // reader, owned and ring are initialised in the order they are declared. The reader must exist
    // before attached uses it, and owned before ring refers to it, so reordering the fields would
    // break this constructor.
    explicit SmallRing (int capacity) : owned (attached (*reader, capacity)), ring (*owned)
    {
        // The reader calls this before each read, letting a test move or restart the ring while a
        // copy is under way.
        reader->setBeforeEachReadForTesting ([this] { if (beforeEachCopy) beforeEachCopy(); });
    }

    static std::unique_ptr<varrow::CircularBuffer> attached (RingReader& reader, int capacity)
    {
        std::unique_ptr<varrow::CircularBuffer> ring;
        // replace leaves the new ring in the local pointer and attaches it to the reader.
        reader.replace (ring, std::make_unique<varrow::CircularBuffer> (capacity));
        return ring;
    }

    ~SmallRing()
    {
        // The hook captures this, so it is cleared before the ring is detached and the object goes
        // away.
        reader->setBeforeEachReadForTesting (nullptr);
        reader->replace (owned, nullptr);
    }

    void write (int n)
    {
        // Each slot gets the running sample number, so what a slot holds tells which sample was
        // written there.
        for (int i = 0; i < n; ++i, ++written)
            ring.write (leftSample (written), rightSample (written));
    }

    const std::shared_ptr<RingReader> reader = RingReader::create();
    std::unique_ptr<varrow::CircularBuffer> owned;
    varrow::CircularBuffer& ring = *owned;
    juce::int64 written = 0;
    std::function<void()> beforeEachCopy;
};

TEST (SnippetExport, SamplesOverwrittenDuringTheCopyAreLeftOut)
{
    // A ring of 4 chunks holding samples 0 .. 4.5 chunks; the region spans the write head
    // (slot 0.5 chunks): the newest half chunk, then the oldest 1.5 chunks.
    constexpr int chunk = SnippetExport::samplesPerCopy;
    SmallRing source (4 * chunk);
    // 4.5 chunks into 4-chunk slots: the head stands at half a chunk, and the slots from there on
    // hold the oldest samples, starting with half a chunk.
    source.write (4 * chunk + chunk / 2);

    const auto since = source.ring.snapshot();
    const SnippetRegion region { 0, 2 * chunk };
    juce::int64 expectedNewest = 4 * chunk, expectedOldest = chunk / 2;

    // While the region is read the head moves on 1000 samples over the oldest ones.
    int copies = 0;
    // Only before the first read do 1000 new samples overwrite the oldest slots, from the head on.
    source.beforeEachCopy = [&] { if (copies++ == 0) source.write (1000); };

    juce::AudioBuffer<float> storage;
    const auto copied = SnippetExport::copy (*source.reader, since, region, SnippetExport::stereo, storage);

    ASSERT_TRUE (copied.status == RingReader::Status::copied);
    // The 1000 overwritten samples are left out, not copied with newer values.
    ASSERT_EQ (copied.numSamples, 2 * chunk - 1000);
    const auto* left = storage.getReadPointer (0) + copied.offset;
    const auto* right = storage.getReadPointer (1) + copied.offset;

    // The newest half chunk, then the oldest samples from the first one not overwritten.
    for (int i = 0; i < copied.numSamples; ++i)
    {
        // The first half chunk comes from the newest samples numbered from 4 chunks; the rest
        // start 1000 past the oldest.
        const auto g = i < chunk / 2 ? expectedNewest + i : expectedOldest + 1000 + (i - chunk / 2);
        ASSERT_EQ (left[i], leftSample (g)) << i;
        ASSERT_EQ (right[i], rightSample (g)) << i;
    }

    // A region starting at the oldest sample loses its head instead.
    copies = 0;
    const auto later = source.ring.snapshot();
    const SnippetRegion oldest { later.writeIndex, chunk + 10 };
    // With monoRight the storage's single channel holds the right samples.
    const auto headLost = SnippetExport::copy (*source.reader, later, oldest, SnippetExport::monoRight, storage);
    ASSERT_TRUE (headLost.status == RingReader::Status::copied);
    EXPECT_EQ (headLost.numSamples, chunk + 10 - 1000);
    const auto firstKept = source.written - 1000 - 4 * chunk + 1000;   // the oldest when the snapshot was taken, plus 1000
    EXPECT_EQ (storage.getSample (0, headLost.offset), rightSample (firstKept));
}

TEST (SnippetExport, NothingIsWrittenWhenTheRingCannotGiveTheRegionAndTheCauseIsTold)
{
    constexpr int capacity = 3 * SnippetExport::samplesPerCopy;
    const auto folder = juce::File (recordingFolder());

    struct Case
    {
        const char* what;
        std::function<void (SmallRing&, varrow::CircularBuffer::Channels&)> duringTheCopy;
        bool withRing;
        juce::String cause;
    };

    const Case cases[] {
        // The same length again: the capacity alone would not tell.
        { "a restart between the chunks", [] (SmallRing& r, auto& fresh) { r.ring.restart (capacity, fresh); }, true,
          "the recording was restarted while the snippet was being copied" },
        { "a copy slower than a whole lap of the ring", [] (SmallRing& r, auto&) { r.write (capacity + 1); }, true,
          "the recording went on over the snippet before it could be copied" },
        { "no ring at all", [] (SmallRing&, auto&) {}, false, "there is no recording to copy it from" },
    };

    for (const auto& c : cases)
    {
        SmallRing source (capacity);
        source.write (capacity);
        const auto since = c.withRing ? source.ring.snapshot() : RingReader::Snapshot {};
        varrow::CircularBuffer::Channels fresh (capacity);
        int copies = 0;
        // The change happens before the second read, that is between the copy's chunks.
        source.beforeEachCopy = [&] { if (copies++ == 1) c.duringTheCopy (source, fresh); };

        // The folder is emptied per case, so the emptiness check sees only this case's files.
        folder.deleteRecursively();
        folder.createDirectory();
        juce::AudioBuffer<float> storage;
        SnippetExport::Options options;
        options.trimSilence = false;
        // Trimming is off, so nothing the copy returns could be cut away.
        const auto result = SnippetExport::write (folder, juce::Time::getCurrentTime(), *source.reader, since,
                                                  { 0, capacity }, options, storage);

        EXPECT_FALSE (result.succeeded()) << c.what;
        EXPECT_EQ (result.error, c.cause) << c.what;
        EXPECT_TRUE (filesIn (folder).isEmpty()) << c.what;
    }
}

TEST (SnippetExport, SnappingPadsTheTrimmedSnippetWithSilence)
{
    SmallRing source (rate * 4);
    source.write (rate * 4);
    const auto folder = juce::File (recordingFolder());
    folder.deleteRecursively();
    folder.createDirectory();

    SnippetExport::Options options;
    options.sampleRate = rate;
    options.snapToBars = true;
    options.bpm = 120.0;
    juce::AudioBuffer<float> storage;

    struct Case { int numSamples, frames; };

    // 3 s become two bars (4 s); no sample at all becomes one bar of silence.
    for (const auto c : { Case { rate * 3, rate * 4 }, Case { 0, rate * 2 } })
    {
        const auto result = SnippetExport::write (folder, juce::Time::getCurrentTime(), *source.reader, source.ring.snapshot(),
                                                  { 1000, c.numSamples }, options, storage);
        ASSERT_TRUE (result.succeeded()) << result.error;
        const auto wav = WavFile::read (result.file);
        ASSERT_EQ (wav.frames, c.frames);

        for (int i = 0; i < c.frames; ++i)
            ASSERT_EQ (wav.samples[0][(size_t) i], i < c.numSamples ? leftSample (1000 + i) : 0.0f) << i;
    }
}

//==============================================================================
/** A prepared processor fed with numbered samples, exporting into the temporary home. */
class Export : public PreparedProcessor
{
protected:
    void SetUp() override
    {
        PreparedProcessor::SetUp();
        // Exports read their time from this clock, so tests can fix the time stamp in the name.
        p->exportClock = &clock;
        folder = juce::File (recordingFolder());
    }

    void feed (int samples)
    {
        while (samples > 0)
        {
            const int n = std::min (samples, 512);
            // Left carries the sample number's value and right its negative, counted from
            // everything fed before.
            auto block = makeBlock (2, n, [this] (int c, int i) { return c == 0 ? leftSample (fed + i) : rightSample (fed + i); });
            processBlock (*p, block);
            fed += n;
            samples -= n;
        }
    }

    /** The sample number the ring slot holds after everything fed so far. */
    juce::int64 numberAt (int slot) const
    {
        const auto capacity = (juce::int64) p->captureBuffer->capacity;
        // Which lap last wrote the slot. With 1540000 fed, slot 50000 is on lap (1540000 − 1 −
        // 50000) / 1440000 = 1 and holds sample 1490000; slot 200000 is on lap 0.
        const auto lap = (fed - 1 - slot) / capacity;
        return slot + lap * capacity;
    }

    juce::File exportSelection (float start, float length)
    {
        p->selectionStart = start;
        p->selectionLength = length;
        // A selection, not a playback take, written for a drag.
        p->saveCropRegionToFile (false, true);
        p->waitForExport();
        return takeFile();
    }

    juce::File takeFile()
    {
        if (! p->fileReadyForDrag)
            return {};

        // Clearing both flags means the next export's readiness is seen fresh.
        p->fileReadyForDrag = p->dragPending = false;
        return juce::File (p->lastWrittenFile);
    }

    /** Every frame of the file against the ring slots from `first`, wrapping. */
    static testing::AssertionResult holdsSlots (const WavFile& wav, int first, int numSamples, int capacity,
                                                const std::function<juce::int64 (int)>& numberAtSlot, int channelMode)
    {
        if (! wav.opened)
            return testing::AssertionFailure() << "libsndfile cannot open it";

        // Mode 0 is stereo; modes 1 and 2 write one channel.
        if (wav.frames != numSamples || wav.sampleRate != rate || wav.channels != (channelMode == 0 ? 2 : 1))
            return testing::AssertionFailure() << wav.frames << " frames of " << wav.channels << " channels at " << wav.sampleRate;

        // 24-bit PCM may differ by one step of 2^-23; float files must match exactly.
        const double tolerance = wav.isPcm24() ? 1.0 / 8388608.0 : 0.0;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto g = numberAtSlot ((first + i) % capacity);
            // In mode 2 the single channel holds the right samples; otherwise the first holds the
            // left.
            const float expected[] { channelMode == 2 ? rightSample (g) : leftSample (g), rightSample (g) };

            for (int c = 0; c < wav.channels; ++c)
                if (std::abs (wav.samples[(size_t) c][(size_t) i] - expected[c]) > tolerance)
                    return testing::AssertionFailure() << "frame " << i << " channel " << c << ": "
                                                       << wav.samples[(size_t) c][(size_t) i] << " instead of " << expected[c];
        }

        return testing::AssertionSuccess();
    }

    FakeClock clock;
    juce::File folder;
    juce::int64 fed = 0;
};

TEST_F (Export, SelectionsAreWrittenSampleForSampleInEveryFormat)
{
    // 1540000 samples: slots below 100000 are on the second lap, the rest on the first.
    feed (ring30s + 100000);   // the ring has wrapped: slots below 100000 hold the newest samples

    struct Case
    {
        const char* what;
        double zoomOffset, zoomWidth;
        float rotation, start, length;
        int channelMode;
        bool save24Bit;
        int first, numSamples;
    };

    // Rotation 0.5 with start 0.4 starts at 0.9 of the ring, slot 1296000, and runs 288000 slots
    // past the end.
    const Case cases[] {
        { "stereo", 0.0, 1.0, 0.0f, 0.25f, 0.125f, 0, false, 360000, 180000 },
        { "across the ring's end", 0.0, 1.0, 0.0f, 0.9375f, 0.125f, 0, false, 1350000, 180000 },
        { "rotated across the end", 0.0, 1.0, 0.5f, 0.4f, 0.2f, 0, false, 1296000, 288000 },
        { "zoomed, the rotation ignored", 0.5, 0.25, 0.9f, 0.25f, 0.125f, 0, false, 810000, 45000 },
        { "zoomed past the ring's end", 0.9, 0.25, 0.0f, 0.8f, 0.125f, 0, false, 144000, 45000 },
        { "Mono (Left)", 0.0, 1.0, 0.0f, 0.25f, 0.125f, 1, false, 360000, 180000 },
        { "Mono (Right)", 0.0, 1.0, 0.0f, 0.25f, 0.125f, 2, false, 360000, 180000 },
        { "24 bit", 0.0, 1.0, 0.0f, 0.9375f, 0.125f, 0, true, 1350000, 180000 },
        { "24 bit mono", 0.0, 1.0, 0.0f, 0.25f, 0.125f, 2, true, 360000, 180000 },
    };

    for (const auto& c : cases)
    {
        requestZoom (*p, c.zoomOffset, c.zoomWidth);
        // The zoom request takes effect during this block.
        feed (512);   // applies the zoom
        p->displayRotation = c.rotation;
        p->channelMode = c.channelMode;
        p->save24Bit = c.save24Bit;

        const auto file = exportSelection (c.start, c.length);
        ASSERT_TRUE (file.existsAsFile()) << c.what;
        EXPECT_TRUE (file.isAChildOf (folder)) << c.what;

        const auto wav = WavFile::read (file);
        EXPECT_TRUE (c.save24Bit ? wav.isPcm24() : wav.isFloat()) << c.what;
        EXPECT_TRUE (holdsSlots (wav, c.first, c.numSamples, ring30s, [this] (int slot) { return numberAt (slot); }, c.channelMode))
            << c.what;

        // No descriptive chunk: only the format, the samples and the framework's padding.
        for (const auto& id : riffChunkIds (file))
            EXPECT_TRUE (juce::StringArray ({ "fmt ", "data", "JUNK", "fact" }).contains (id)) << c.what << ": chunk " << id;

        file.deleteFile();
    }
}

TEST_F (Export, NamesCarryTheTimeAndTempoAndNeverReplaceAFile)
{
    const TimeZone zone ("CET-1");
    // All exports here share one millisecond, so every name is built from the same time stamp.
    clock.wallMs = juce::Time (2024, 0, 31, 14, 23, 5, 123, true).toMilliseconds();
    playHead.bpm = 120.0;
    feed (rate);

    const auto first = exportSelection (0.0f, 0.01f);
    ASSERT_TRUE (first.existsAsFile());
    const auto firstBytes = first.loadFileAsString();

    // The same millisecond again, and once more: new names, the first file untouched.
    const auto second = exportSelection (0.0f, 0.02f);
    const auto third = exportSelection (0.0f, 0.03f);
    EXPECT_EQ (first.getFileName(), "VA_20240131T142305_123_0100_120BPM.wav");
    EXPECT_EQ (second.getFileName(), "VA_20240131T142305_123_0100_120BPM_2.wav");
    EXPECT_EQ (third.getFileName(), "VA_20240131T142305_123_0100_120BPM_3.wav");
    EXPECT_EQ (first.loadFileAsString(), firstBytes);
    // 0.02 of the ring is 28800 frames. Numbered samples are never silent, so trimming cuts
    // nothing.
    EXPECT_EQ (WavFile::read (second).frames, (juce::int64) std::round (0.02f * ring30s));

    // "Append BPM" off: no tempo in the name.
    p->appendBpm = false;
    EXPECT_EQ (exportSelection (0.0f, 0.01f).getFileName(), "VA_20240131T142305_123_0100.wav");
    // Three names with tempo and one without: four files.
    EXPECT_EQ (filesIn (folder).size(), 4) << "no temporary file stays behind";
}

TEST_F (Export, PlaybackRegionsOpenClosedAndWrapping)
{
    // The take will start at sample 1400000, 40000 before the ring's end, so 100000 samples wrap
    // past it.
    feed (ring30s - 40000);

    // A take from 40000 samples before the ring's end, 100000 long: it wraps.
    playHead.playing = true;
    feed (512);
    // The take starts with the block fed while playing.
    const auto takeStartSample = fed - 512;
    feed (100000 - 512);

    // Still running: it ends at the write index.
    p->saveCropRegionToFile (true, true);
    p->waitForExport();
    auto open = WavFile::read (takeFile());
    EXPECT_TRUE (holdsSlots (open, (int) takeStartSample, (int) (fed - takeStartSample), ring30s,
                             [this] (int slot) { return numberAt (slot); }, 0));

    playHead.playing = false;
    feed (512);
    // The take ends where the block that saw playing stop begins.
    const auto takeLength = (int) (fed - 512 - takeStartSample);
    feed (5000);   // later audio does not belong to it

    p->saveCropRegionToFile (true, true);
    p->waitForExport();

    p->waitForExport();
    const auto closed = WavFile::read (takeFile());
    EXPECT_TRUE (holdsSlots (closed, (int) takeStartSample, takeLength, ring30s, [this] (int slot) { return numberAt (slot); }, 0));
}

TEST_F (Export, TakesLongerThanTheRingGiveWhatTheRingStillHoldsOfThem)
{
    struct Case
    {
        const char* what;
        int takeSeconds, secondsAfter, heldSeconds;
    };

    const Case cases[] {
        { "31 s: the last 30 s", 31, 0, 30 },
        { "65 s: the last 30 s", 65, 0, 30 },
        { "20 s, stopped 15 s ago: its last 15 s", 20, 15, 15 },
    };

    for (const auto& c : cases)
    {
        // Half a second before each take keeps takes apart.
        feed (rate / 2);
        playHead.playing = true;
        feed (c.takeSeconds * rate);
        playHead.playing = false;
        const auto end = fed;
        feed (c.secondsAfter * rate);

        p->saveCropRegionToFile (true, true);
        p->waitForExport();

        p->waitForExport();
        const auto held = c.heldSeconds * rate;
        // Only the last held seconds before the take's end remain in the ring, starting at slot
        // (end − held) modulo the ring.
        EXPECT_TRUE (holdsSlots (WavFile::read (takeFile()), (int) ((end - held) % ring30s), held, ring30s,
                                 [this] (int slot) { return numberAt (slot); }, 0)) << c.what;
    }

    // A take the ring has recorded over entirely writes nothing and says why.
    playHead.playing = true;
    feed (rate);
    playHead.playing = false;
    // A ring and one second more: the one-second take is gone entirely.
    feed (ring30s + rate);
    // Drag must still be allowed, so the failure comes from the region and not from a refused
    // export.
    ASSERT_TRUE (p->getDragAllowed());
    const auto before = filesIn (folder).size();
    p->saveCropRegionToFile (true, true);
    p->waitForExport();
    EXPECT_FALSE (p->fileReadyForDrag);
    EXPECT_EQ (filesIn (folder).size(), before);
    ASSERT_FALSE (p.messages->empty());
    EXPECT_EQ (p.messages->back().title, "Export - Error");
}

TEST_F (Export, TrimmingFollowsTheChannelModeAndKeepsATakesStart)
{
    // 1000 silent samples, then a take: 1000 more silent samples, 2000 of sound only on the
    // right (the left stays silent throughout), 3000 of sound only on the left, silence.
    const auto block = [this] (int n, float left, float right)
    {
        for (int done = 0; done < n; done += 500)
        {
            auto b = makeBlock (2, 500, [=] (int c, int) { return c == 0 ? left : right; });
            processBlock (*p, b);
            fed += 500;
        }
    };

    block (1000, 0.0f, 0.0f);
    playHead.playing = true;
    block (1000, 0.0f, 0.0f);
    block (2000, 0.0f, -0.5f);
    block (3000, 0.5f, 0.0f);
    playHead.playing = false;
    block (1000, 0.0f, 0.0f);

    struct Case
    {
        const char* what;
        bool playback;
        int channelMode;
        juce::int64 frames;
    };

    // The selection covers slots 0 to 7999, all 8000 fed. Sound runs from 2000 to 6999 in stereo,
    // from 2000 to 3999 on the right and from 3000 to 6999 on the left, each with one silent
    // sample kept on either side. The take runs from 1000 to 7000: its start is kept, and its
    // sound reaches its end.
    const Case cases[] {
        { "selection, stereo: one silent sample each side", false, 0, 1 + 5000 + 1 },
        { "selection, Mono (Right): the left's sound does not count", false, 2, 1 + 2000 + 1 },
        { "selection, Mono (Left)", false, 1, 1 + 3000 + 1 },
        { "take, stereo: its silent start stays; its sound lasts to its end", true, 0, 1000 + 5000 },
    };

    for (const auto& c : cases)
    {
        p->channelMode = c.channelMode;
        p->selectionStart = 0.0f;
        p->selectionLength = 8000.0f / ring30s;
        p->saveCropRegionToFile (c.playback, true);
        p->waitForExport();
        EXPECT_EQ (WavFile::read (takeFile()).frames, c.frames) << c.what;
    }

    // Trimming off: everything.
    p->trimSilence = false;
    p->channelMode = 0;
    EXPECT_EQ (WavFile::read (exportSelection (0.0f, 8000.0f / ring30s)).frames, 8000);
}

TEST_F (Export, TheLastSnippetIsRememberedOnlyWhenItWasWritten)
{
    feed (rate);
    EXPECT_EQ (p->lastSnippetFile, juce::File());

    // By key: written, though not for a drag.
    p->selectionStart = 0.0f;
    p->selectionLength = 0.01f;
    // Written by key, not for a drag, so no drag flag is set.
    p->saveCropRegionToFile (false, false);
    p->waitForExport();
    const auto byKey = p->lastSnippetFile;
    EXPECT_TRUE (byKey.existsAsFile());
    EXPECT_TRUE (byKey.isAChildOf (folder));
    EXPECT_FALSE (p->fileReadyForDrag);

    // For a drag: the file the drag carries.
    const auto dragged = exportSelection (0.0f, 0.02f);
    ASSERT_TRUE (dragged.existsAsFile());
    EXPECT_NE (dragged, byKey);
    EXPECT_EQ (p->lastSnippetFile, dragged);

    // Writes that fail leave it as it was. Permission bits do not stop the superuser;
    // /proc/sys takes no new files from anyone.
    const auto readOnly = folder.getChildFile ("read-only");
    readOnly.createDirectory();
    readOnly.setReadOnly (true);

    struct Case
    {
        const char* what;
        juce::String folder;
    };

    for (const auto& c : { Case { "no folder", "None" },
                           Case { "a vanished folder", folder.getChildFile ("vanished").getFullPathName() },
                           Case { "a folder that cannot be written", geteuid() == 0 ? "/proc/sys" : readOnly.getFullPathName() } })
    {
        // The folder preference read by the next export.
        writePreferences ({ { "Recording Path", c.folder } });

        for (const bool forDrag : { false, true })
        {
            p->selectionLength = 0.01f;
            p->saveCropRegionToFile (false, forDrag);
            p->waitForExport();
            // A failed write, for a drag or not, leaves the last snippet pointing at the dragged
            // file.
            EXPECT_EQ (p->lastSnippetFile, dragged) << c.what << (forDrag ? ", for a drag" : ", by key");
        }
    }

    // The folder is made writable again so later removal can clear it.
    readOnly.setReadOnly (false);
}

//==============================================================================
/** Folders a write into fails, each in its own way. */
class FailingExport : public Export
{
protected:
    void expectFailedCleanly (const juce::File& target, const juce::String& cause)
    {
        p->saveCropRegionToFile (false, true);
        p->waitForExport();

        EXPECT_FALSE (p->fileReadyForDrag);
        EXPECT_FALSE (p->dragPending);
        EXPECT_TRUE (filesIn (target).isEmpty()) << "a partial or temporary file was left behind";
        ASSERT_FALSE (p.messages->empty());
        EXPECT_EQ (p.messages->back().title, "Export - Error");
        EXPECT_EQ (p.messages->back().text, "Quorvel could not save the snippet into " + target.getFullPathName() + ": " + cause + ".");
    }

    void useFolder (const juce::File& target)
    {
        writePreferences ({ { "Recording Path", target.getFullPathName() } });
        feed (rate * 4);
        p->selectionStart = 0.0f;
        // 144000 frames × 2 channels × 4 bytes = 1152000 bytes.
        p->selectionLength = 0.1f;   // 144000 stereo float samples: over 1 MB
    }
};

TEST_F (FailingExport, AFileSystemThatFillsUpLeavesNoFile)
{
    const auto target = juce::File (recordingFolder()).getChildFile ("small");
    target.createDirectory();

    // Mounting needs privileges; without them the test is skipped rather than failed.
    if (mount ("tmpfs", target.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "this machine does not let the test mount a small file system (" << std::strerror (errno) << ")";

    struct Unmount
    {
        ~Unmount() { umount (path.toRawUTF8()); }
        juce::String path;
    } const unmount { target.getFullPathName() };

    useFolder (target);
    // 1152000 bytes do not fit in 256 kB.
    expectFailedCleanly (target, "no space left on device");
}

TEST_F (FailingExport, AWriteCutOffMidFileLeavesNoFile)
{
    // The process may write files of at most 64 kB: the write fails part way, as on a full disk.
    useFolder (folder);
    // Ignoring SIGXFSZ makes a write beyond the limit fail with an error instead of ending the
    // process.
    const auto ignored = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    getrlimit (RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 65536;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    expectFailedCleanly (folder, "file too large");

    // The limit and the signal disposition are restored so later tests can write large files.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, ignored);
}

TEST_F (FailingExport, AFolderThatCannotBeWrittenLeavesNoFile)
{
    // Permission bits do not stop the superuser; /proc/sys takes no new files from anyone.
    auto target = juce::File ("/proc/sys");
    // Under /proc/sys creating a file fails with "no such file or directory".
    juce::String cause = "no such file or directory";

    if (geteuid() != 0)
    {
        target = folder.getChildFile ("read-only");
        target.createDirectory();
        target.setReadOnly (true);
        cause = "permission denied";
    }

    useFolder (target);
    expectFailedCleanly (target, cause);
    target.setReadOnly (false);
}

/** Takes the superuser's power to read and write files whatever their permission bits (from
    the calling thread, for the life of the object), so that those bits count as for anyone. */
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        // Reads the thread's current capabilities; if that fails nothing is changed, and the
        // destructor restores nothing.
        if (capget (&header, saved) != 0)
            return;

        auto reduced = saved[0];
        // Clears, in the first 32-bit word, the effective bits that let the superuser bypass read,
        // write and search permissions.
        reduced.effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        __user_cap_data_struct data[2] { reduced, saved[1] };
        // The destructor restores the saved sets only when this call succeeded.
        changed = capset (&header, data) == 0;
    }

    ~WithoutPermissionOverride()
    {
        if (changed)
            capset (&header, saved);
    }

private:
    static int capget (__user_cap_header_struct* h, __user_cap_data_struct* d)   { return (int) syscall (SYS_capget, h, d); }
    static int capset (__user_cap_header_struct* h, __user_cap_data_struct* d)   { return (int) syscall (SYS_capset, h, d); }

    // Version 3 reads and writes two data structs, covering capabilities 0 to 63; pid 0 means the
    // calling thread.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    bool changed = false;
};

TEST_F (FailingExport, AFileThatCannotBeReadBackLeavesNoFile)
{
    // Under this mask the file is made for writing only: it is written, but cannot be opened
    // again to be read back.
    useFolder (folder);
    const WithoutPermissionOverride asAnyone;
    // A new file gets mode 0666 & ~0477 = 0200: its owner may write it but not read it.
    const auto previousMask = umask (0477);

    expectFailedCleanly (folder, "permission denied");

    // The mask is restored so later files are created readable again.
    umask (previousMask);
}

} // namespace
