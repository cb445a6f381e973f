// The snippet exports: their times against libsndfile's, the memory they add, and the audio
// thread's slowest blocks while they run. Its figures (export_stall_ratio with the _unswitched
// and _plain_copy lines that QuorvelBenchmarks.cpp describes):
//
//   export_ratio_30s     saveCropRegionToFile for 30 s of the capture (stereo, 48 kHz, float,
//                        trim on, nothing to trim) over libsndfile writing the same frames into
//                        the same folder; the fastest of five each. export_ms_30s and
//                        export_ms_600s (the whole 600 s capture) are the exports' times
//   export_stall_ratio   the slowest 512-sample block by the wall clock over all seven rounds
//                        while this thread (the message thread) exports the whole 600 s
//                        capture, over the slowest block of all rounds without; the blocks run
//                        paced on a thread of their own. The _reused lines: the same with a
//                        buffer as long as the ring kept from one export to the next;
//                        --export_experiments adds _freed_later, _huge_pages and _prefaulted
//                        (see StoragePath) and prints where each round's slowest blocks fell
//   export_peak_ratio_600s  the memory a 600 s export adds at its peak over its samples' size
//                        as float (see measureExports). An export goes through a buffer of one
//                        chunk, so it adds next to nothing
//   memory_ratio_600s    the memory a prepared instance with a 600 s ring adds once the ring is
//                        full, its ring's shared-memory file included, over the size of the
//                        ring's samples (see instanceMemoryRatio600)

#include "BenchmarkSupport.h"
#include "varrow/platform/CaptureStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::bench
{
namespace
{

//==============================================================================
// Snippet exports. The export runs on this thread, the message thread, as the editor runs
// it; the blocks run on a thread of their own. The capture is a 600 s ring filled with the
// loud signal, so the silence trim scans every sample and keeps them all.

/** The folder the exports go into, set as the recording folder in the preferences. */
class ExportFolder
{
public:
    ExportFolder (const std::string& home, AudioPluginAudioProcessor& p)
        : folder (juce::File (home).getChildFile ("snippets"))
    {
        folder.createDirectory();
        const auto prefs = p.openPreferences();
        prefs->setValue ("Recording Path", folder.getFullPathName());
        prefs->save();
    }

    /** The frames of the one stereo 48 kHz WAV file in the folder (-1 when there is not
        exactly one such file); then removes every file, so that the disk does not fill. */
    juce::int64 takeWrittenFrames() const
    {
        const auto files = folder.findChildFiles (juce::File::findFiles, false);
        const auto frames = files.size() == 1 && files[0].hasFileExtension ("wav") ? stereoFramesIn (files[0]) : -1;

        for (const auto& f : files)
            f.deleteFile();

        return frames;
    }

    juce::File getChildFile (const char* name) const   { return folder.getChildFile (name); }

private:
    const juce::File folder;
};

/** How long libsndfile takes to open, write (float, stereo WAV) and close a file of the
    interleaved frames; NaN when it failed. */
double libsndfileWriteNanoseconds (const juce::File& file, const std::vector<float>& interleaved)
{
    const auto path = file.getFullPathName().toStdString();
    const auto frames = (sf_count_t) interleaved.size() / 2;
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    const auto start = wallNanoseconds();
    auto* sf = sf_open (path.c_str(), SFM_WRITE, &info);

    if (sf == nullptr)
        return std::numeric_limits<double>::quiet_NaN();

    const bool complete = sf_writef_float (sf, interleaved.data(), frames) == frames;
    sf_close (sf);
    const auto ns = wallNanoseconds() - start;
    return complete ? ns : std::numeric_limits<double>::quiet_NaN();
}

/** Selects `seconds` of the 600 s capture in the unzoomed view. */
void selectSeconds (AudioPluginAudioProcessor& p, double seconds)
{
    p.selectionStart = 0.0f;
    p.selectionLength = (float) (seconds / 600.0);
}

/** A count from /proc/self/status ("VmRSS", "VmHWM"), in bytes; -1 when not found. */
double statusBytes (const char* key)
{
    auto* status = std::fopen ("/proc/self/status", "r");

    if (status == nullptr)
        return -1.0;

    const auto keyLength = std::strlen (key);
    char line[256];
    double bytes = -1.0;

    while (std::fgets (line, sizeof line, status) != nullptr)
        if (std::strncmp (line, key, keyLength) == 0 && line[keyLength] == ':')
            bytes = 1024.0 * std::atof (line + keyLength + 1);

    std::fclose (status);
    return bytes;
}

/** The memory the capture files in this user's folders under the capture roots hold, in
    bytes: the pages their memory file system has for them, mapped anywhere or not. */
double captureFileBytes()
{
    double bytes = 0.0;

    for (const auto& root : varrow::CaptureStore::defaultRoots())
    {
        const auto folder = juce::File (root).getChildFile ("quorvel-" + juce::String ((int) geteuid()));

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.ring"))
        {
            struct stat st {};

            if (stat (file.getFullPathName().toRawUTF8(), &st) == 0)
                bytes += 512.0 * (double) st.st_blocks;
        }
    }

    return bytes;
}

/** The resident memory of this process apart from its shared-memory mappings, in bytes. */
double residentOwnBytes()
{
    return statusBytes ("VmRSS") - statusBytes ("RssShmem");
}

/** Resets the peak resident size (VmHWM) to the current one. */
bool resetPeakResident()
{
    auto* clearRefs = std::fopen ("/proc/self/clear_refs", "w");

    if (clearRefs == nullptr)
        return false;

    const bool written = std::fputs ("5", clearRefs) >= 0;
    return std::fclose (clearRefs) == 0 && written;
}

/** Minor and major page faults the calling thread has taken. */
long threadPageFaults() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

/** Where an export's buffer comes from. The product keeps one of a chunk, touched when it is
    made; the others copy the product's steps (SnippetExport::write with the same region and
    options) with other buffers, which the export shrinks to a chunk (keeping their memory), to
    see what memory it is given would cost the audio thread:
      reused          one buffer as long as the ring, kept (and touched) for all exports
      freedLater      fresh storage, freed only after the round's timed blocks
      hugePages       fresh storage in transparent huge pages, freed at the end as usual
      prefaulted      fresh storage, touched before the round's timed blocks, freed at the end */
enum class StoragePath { product, reused, freedLater, hugePages, prefaulted };

const char* nameOf (StoragePath path) noexcept
{
    switch (path)
    {
        case StoragePath::product:     return "";
        case StoragePath::reused:      return "_reused";
        case StoragePath::freedLater:  return "_freed_later";
        case StoragePath::hugePages:   return "_huge_pages";
        case StoragePath::prefaulted:  return "_prefaulted";
    }

    return "";
}

/** Exports the selection of the processor one way or another, on the message thread. */
class Exporter
{
public:
    Exporter (AudioPluginAudioProcessor& p, StoragePath pathToUse)
        : processor (p), path (pathToUse)
    {
        if (path == StoragePath::reused)
        {
            reusedStorage.setSize (2, ringOf600Seconds);
            reusedStorage.clear();
        }
    }

    void exportOnce()
    {
        switch (path)
        {
            case StoragePath::product:
                processor.saveCropRegionToFile (false, false);
                processor.waitForExport();
                break;

            case StoragePath::reused:
                writeInto (reusedStorage);
                break;

            case StoragePath::freedLater:
                heldStorage.push_back (std::make_unique<juce::AudioBuffer<float>>());
                writeInto (*heldStorage.back());
                break;

            case StoragePath::prefaulted:
                writeInto (*heldStorage.back());
                heldStorage.clear();
                break;

            case StoragePath::hugePages:
            {
                const auto region = selectedRegion (processor.captureSnapshot());
                juce::AudioBuffer<float> storage (2, std::max (1, region.numSamples));
                adviseHugePages (storage);
                writeInto (storage);
                break;
            }
        }
    }

    /** Before the round's timed blocks: prefaulted touches its storage here. */
    void prepare()
    {
        if (path == StoragePath::prefaulted)
        {
            heldStorage.push_back (std::make_unique<juce::AudioBuffer<float>> (2, ringOf600Seconds));
            heldStorage.back()->clear();
        }
    }

    /** Frees the storage that freedLater holds back. */
    void releaseHeldStorage()   { heldStorage.clear(); }

    StoragePath getPath() const noexcept   { return path; }

private:
    SnippetRegion selectedRegion (const varrow::CircularBuffer::Snapshot& since) const
    {
        return SnippetRegion::forSelection (processor.selectionStart, processor.selectionLength,
                                            processor.displayRotation.load(), processor.zoomed.load(),
                                            processor.zoom.offset.load(), processor.zoom.width.load(), since.capacity);
    }

    /** saveCropRegionToFile's steps, into the given storage. */
    void writeInto (juce::AudioBuffer<float>& storage)
    {
        const auto folder = juce::File (processor.openPreferences()->getValue ("Recording Path"));
        const auto since = processor.captureSnapshot();

        SnippetExport::Options options;
        options.channelMode = processor.channelMode;
        options.trimSilence = processor.trimSilence;
        options.thresholdDb = processor.noiseThresholdDb;
        options.bpm = processor.hostBpm.load();
        options.appendBpm = processor.appendBpm;
        options.sampleRate = processor.sampleRateHz;
        options.save24Bit = processor.save24Bit;

        SnippetExport::write (folder, juce::Time::getCurrentTime(), *processor.getRingReader(), since, selectedRegion (since),
                              options, storage);
    }

    /** Asks for huge pages over the whole 2 MB pages inside the (untouched) storage. */
    static void adviseHugePages (juce::AudioBuffer<float>& storage)
    {
        constexpr std::uintptr_t hugePage = 2 << 20;
        const auto begin = (reinterpret_cast<std::uintptr_t> (storage.getWritePointer (0)) + hugePage - 1) & ~(hugePage - 1);
        const auto end = reinterpret_cast<std::uintptr_t> (storage.getWritePointer (1) + storage.getNumSamples()) & ~(hugePage - 1);

        if (end > begin)
            madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
    }

    AudioPluginAudioProcessor& processor;
    const StoragePath path;
    juce::AudioBuffer<float> reusedStorage;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> heldStorage;
};

/** The blocks are paced, at 213 times the real rate: unpaced, they would lap the 600 s ring
    while the export copies it, and the export would rightly give up. Between blocks the
    thread spins rather than sleeps, so that it keeps its CPU, as the unpaced blocks of
    copy_stall_ratio do, and nothing the export does to the machine finds it asleep. */
constexpr auto exportBlockPeriod = std::chrono::microseconds (50);

/** The slowest block of a phase and when it started, in ms from the phase's start. */
struct SlowestMoment
{
    double wall = 0.0, atMs = 0.0;
    int over250us = 0;   // blocks slower than 250 us
};

/** Timed blocks, one per period, while `keepGoing (blocksDone)`; returns how many ran. */
template <typename KeepGoing>
int runPacedBlocks (Rig& rig, SlowestBlocks& slowest, long& pageFaults, SlowestMoment& moment, KeepGoing&& keepGoing)
{
    const auto faultsBefore = threadPageFaults();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    int blocks = 0;

    for (; keepGoing (blocks); ++blocks)
    {
        const auto begun = std::chrono::steady_clock::now();
        const auto t = rig.processTimed();
        slowest.add (t);

        if (t.processed.wall > moment.wall)
        {
            moment.wall = t.processed.wall;
            moment.atMs = std::chrono::duration<double, std::milli> (begun - start).count();
        }

        moment.over250us += t.processed.wall > 250.0e3 ? 1 : 0;

        next += exportBlockPeriod;

        while (std::chrono::steady_clock::now() < next)
            continue;
    }

    pageFaults += threadPageFaults() - faultsBefore;
    return blocks;
}

struct ExportStall
{
    SlowestBlocks exporting, quiet;
    long exportingFaults = 0, quietFaults = 0;   // page faults the audio thread took
    double fastestExportMs = std::numeric_limits<double>::infinity();
    int failedExports = 0;

    /** By the rules of copy_stall_ratio: the slowest block of all rounds during the exports
        over the slowest of all rounds without, by the wall clock. */
    double ratio() const noexcept            { return exporting.processed.wall / quiet.processed.wall; }
    double unswitchedRatio() const noexcept  { return exporting.processed.unswitchedWall / quiet.processed.unswitchedWall; }
    double plainCopyRatio() const noexcept   { return exporting.plainCopy.wall / quiet.plainCopy.wall; }
};

/** One round: paced blocks while one 600 s export runs, then as many paced blocks without.
    With `tell`, prints where the round's slowest blocks fell. */
void exportRound (Rig& rig, const ExportFolder& folder, Exporter& exporter, ExportStall& result, bool tell)
{
    std::atomic<bool> exporting { true };
    SlowestMoment busyMoment, quietMoment;
    int blocks = 0;
    exporter.prepare();

    std::thread audio ([&]
    {
        blocks = runPacedBlocks (rig, result.exporting, result.exportingFaults, busyMoment,
                                 [&] (int) { return exporting.load(); });
    });

    const auto start = wallNanoseconds();
    exporter.exportOnce();
    const auto exportMs = (wallNanoseconds() - start) / 1.0e6;
    result.fastestExportMs = std::min (result.fastestExportMs, exportMs);
    exporting = false;
    audio.join();

    exporter.releaseHeldStorage();

    // The blocks overwrite some of the oldest audio while the copy runs; the rest is kept.
    const auto frames = folder.takeWrittenFrames();

    if (frames <= 0 || frames < ringOf600Seconds - (juce::int64) blocks * rig.blockSize)
        ++result.failedExports;

    // On a new thread as well, so that both halves start alike.
    std::thread quiet ([&]
    {
        runPacedBlocks (rig, result.quiet, result.quietFaults, quietMoment, [blocks] (int done) { return done < blocks; });
    });

    quiet.join();

    if (tell)
        std::printf ("export%s: %d blocks, export %.0f ms; slowest busy block %.1f us at %.0f ms (%d over 250 us), "
                     "quiet %.1f us at %.0f ms (%d)\n",
                     nameOf (exporter.getPath()), blocks, exportMs, busyMoment.wall / 1.0e3, busyMoment.atMs,
                     busyMoment.over250us, quietMoment.wall / 1.0e3, quietMoment.atMs, quietMoment.over250us);
}

struct ExportFigures
{
    double exportMs30 = 0.0, exportMs30Reused = 0.0, libsndfileMs30 = 0.0, exportMs600 = 0.0, peakRatio600 = 0.0;
    double memoryRatio600 = 0.0;
    std::vector<std::pair<StoragePath, ExportStall>> stalls;
    bool ok = true;
};

/** What a prepared instance with a 600 s ring adds to the memory once its ring has been
    filled, over the size of the ring's samples (two channels of floats). The duration is
    stored as the preference, as the settings menu stores it, so that the instance prepares the
    600 s ring straight away; the preference is removed again afterwards.

    The ring lives in a shared-memory file. Its pages count once, as the file system holds
    them: the process's resident memory is counted without its shared mappings (RssShmem, part
    of VmRSS), and the capture files' pages are added, whether this process has them mapped in
    or not. */
double instanceMemoryRatio600 (bool& ok)
{
    const auto setDuration = [] (const juce::String& seconds)
    {
        AudioPluginAudioProcessor settings (std::make_unique<SilentMessages>());
        const auto prefs = settings.openPreferences();

        if (seconds.isEmpty())
            prefs->removeValue ("Record Duration");
        else
            prefs->setValue ("Record Duration", seconds);

        return prefs->save();
    };

    ok = setDuration ("600") && ok;
    const auto before = residentOwnBytes() + captureFileBytes();
    double added = 0.0;

    {
        AudioPluginAudioProcessor p (std::make_unique<SilentMessages>());
        p.prepareToPlay (sampleRate, steadyBlockSize);
        juce::AudioBuffer<float> block (2, steadyBlockSize);
        juce::MidiBuffer midi;

        for (juce::int64 fed = 0; fed < ringOf600Seconds + steadyBlockSize; fed += steadyBlockSize)
        {
            fillSine (block, fed);
            p.processBlock (block, midi);
        }

        added = residentOwnBytes() + captureFileBytes() - before;
        ok = p.captureBuffer != nullptr && p.captureBuffer->capacity == ringOf600Seconds && p.isCaptureKeptForRecovery()
             && before > 0.0 && ok;
    }

    ok = setDuration ({}) && ok;

    if (! ok)
        std::fprintf (stderr, "error: the 600 s instance's memory could not be measured\n");

    return added / (2.0 * ringOf600Seconds * sizeof (float));
}

/** Every export figure, from one processor with a full 600 s capture of the loud signal. */
ExportFigures measureExports (const std::string& home, bool withExperiments)
{
    ExportFigures figures;
    figures.memoryRatio600 = instanceMemoryRatio600 (figures.ok);   // first, while nothing else is resident
    Rig rig (steadyBlockSize, Rig::Signal::loud);
    rig.processor->requestRecordDuration (600);
    rig.process();   // swaps in the 600 s ring
    figures.ok = rig.processor->captureBuffer->capacity == ringOf600Seconds && rig.settle();

    while (rig.samplesFed < 2 * (juce::int64) ringOf600Seconds)
        rig.process();

    const ExportFolder folder (home, *rig.processor);

    // 30 s: the export against libsndfile writing the same frames into the same folder,
    // alternately, the fastest of five each.
    constexpr int frames30 = ringOf30Seconds;
    std::vector<float> interleaved ((size_t) frames30 * 2);
    {
        juce::AudioBuffer<float> region (2, frames30);
        const auto since = rig.processor->captureSnapshot();
        rig.processor->copyFromCapture (since, since.writeIndex, frames30, region.getWritePointer (0), region.getWritePointer (1));

        for (int i = 0; i < frames30; ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (2 * i + c)] = region.getSample (c, i);
    }

    Exporter product (*rig.processor, StoragePath::product);
    Exporter reused (*rig.processor, StoragePath::reused);
    auto fastestExport = std::numeric_limits<double>::infinity();
    auto fastestReused = std::numeric_limits<double>::infinity();
    auto fastestLibsndfile = std::numeric_limits<double>::infinity();
    selectSeconds (*rig.processor, 30.0);

    for (int i = 0; i < 5; ++i)
    {
        const auto start = wallNanoseconds();
        product.exportOnce();
        fastestExport = std::min (fastestExport, wallNanoseconds() - start);
        const bool exported = folder.takeWrittenFrames() == frames30;

        const auto sndfileNs = libsndfileWriteNanoseconds (folder.getChildFile ("libsndfile.wav"), interleaved);
        const bool written = ! std::isnan (sndfileNs) && folder.takeWrittenFrames() == frames30;

        if (! exported || ! written)
        {
            std::fprintf (stderr, "error: %s\n", exported ? "libsndfile's 30 s write failed" : "a 30 s export failed");
            figures.ok = false;
        }

        fastestLibsndfile = std::min (fastestLibsndfile, sndfileNs);

        const auto reusedStart = wallNanoseconds();
        reused.exportOnce();
        fastestReused = std::min (fastestReused, wallNanoseconds() - reusedStart);
        figures.ok = folder.takeWrittenFrames() == frames30 && figures.ok;
    }

    figures.exportMs30 = fastestExport / 1.0e6;
    figures.exportMs30Reused = fastestReused / 1.0e6;
    figures.libsndfileMs30 = fastestLibsndfile / 1.0e6;

    // 600 s, without blocks running: the time, and the memory at the peak. The peak resident
    // size (VmHWM) is reset to the current resident size (VmRSS) just before the export; what
    // it has grown by afterwards is the most memory the export had resident at once: its
    // chunk buffer, once touched, and the writer's buffers. The written file's page cache
    // is the kernel's, not the process's, and is not counted.
    selectSeconds (*rig.processor, 600.0);
    fastestExport = std::numeric_limits<double>::infinity();
    double peakAdded = 0.0;

    for (int i = 0; i < 3; ++i)
    {
        figures.ok = resetPeakResident() && figures.ok;
        const auto residentBefore = statusBytes ("VmRSS");
        const auto start = wallNanoseconds();
        product.exportOnce();
        fastestExport = std::min (fastestExport, wallNanoseconds() - start);
        peakAdded = std::max (peakAdded, statusBytes ("VmHWM") - residentBefore);
        const auto frames = folder.takeWrittenFrames();

        if (frames != ringOf600Seconds || ! (residentBefore > 0.0))
        {
            std::fprintf (stderr, "error: a 600 s export wrote %lld frames\n", (long long) frames);
            figures.ok = false;
        }
    }

    figures.exportMs600 = fastestExport / 1.0e6;
    figures.peakRatio600 = peakAdded / (2.0 * ringOf600Seconds * sizeof (float));

    // The blocks during 600 s exports; the storage paths take turns round by round, so that
    // a busy moment of the machine falls on all of them alike.
    std::vector<std::unique_ptr<Exporter>> exporters;

    for (auto path : { StoragePath::product, StoragePath::reused, StoragePath::freedLater, StoragePath::hugePages,
                       StoragePath::prefaulted })
        if (withExperiments || path == StoragePath::product || path == StoragePath::reused)
            exporters.push_back (std::make_unique<Exporter> (*rig.processor, path));

    for (const auto& exporter : exporters)
        figures.stalls.emplace_back (exporter->getPath(), ExportStall {});

    for (int round = 0; round < 7; ++round)
        for (size_t i = 0; i < exporters.size(); ++i)
            exportRound (rig, folder, *exporters[i], figures.stalls[i].second, withExperiments);

    for (const auto& [path, stall] : figures.stalls)
    {
        if (stall.failedExports > 0)
            std::fprintf (stderr, "error: %d of the 600 s exports%s beside blocks failed\n", stall.failedExports, nameOf (path));

        figures.ok = stall.failedExports == 0 && figures.ok;
    }

    return figures;
}

void printFigures (const ExportFigures& figures)
{
    printFigure ("export_ms_30s", figures.exportMs30);
    printFigure ("export_ms_30s_reused", figures.exportMs30Reused);
    printFigure ("export_libsndfile_ms_30s", figures.libsndfileMs30);
    printFigure ("export_ms_600s", figures.exportMs600);

    for (const auto& [path, stall] : figures.stalls)
    {
        const auto line = [name = nameOf (path)] (const char* figure, double value)
        {
            printFigure ((std::string (figure) + name).c_str(), value);
        };

        line ("export_600s_ms_with_blocks", stall.fastestExportMs);
        line ("export_quiet_slowest_block_us", stall.quiet.processed.wall / 1.0e3);
        line ("export_busy_slowest_block_us", stall.exporting.processed.wall / 1.0e3);
        line ("export_busy_slowest_block_us_cpu", stall.exporting.processed.cpu / 1.0e3);
        line ("export_quiet_block_page_faults", (double) stall.quietFaults);
        line ("export_busy_block_page_faults", (double) stall.exportingFaults);
        line ("export_stall_ratio_unswitched", stall.unswitchedRatio());
        line ("export_stall_ratio_plain_copy", stall.plainCopyRatio());
        line ("export_stall_ratio", stall.ratio());
    }

    printFigure ("export_peak_ratio_600s", figures.peakRatio600);
    printFigure ("memory_ratio_600s", figures.memoryRatio600);
    printFigure ("export_ratio_30s", figures.exportMs30 / figures.libsndfileMs30);
}

} // namespace

bool printExportFigures (const std::string& home, bool withExperiments)
{
    const auto exports = measureExports (home, withExperiments);

    std::fflush (stderr);
    printFigures (exports);
    std::fflush (stdout);
    return exports.ok;
}

} // namespace quorvel::bench
