// The audio thread's slowest blocks while the view refills, the capture length changes or
// another thread copies the capture. Its figures (each headline with the _unswitched and
// _plain_copy lines that QuorvelBenchmarks.cpp describes):
//
//   worst_block_pct_64   the slowest 64-sample block by the wall clock, in percent of its 1333 us
//                        period, through zoom refills and a capture-length change. The same
//                        blocks run five times, and each block counts with its fastest run: the
//                        machine's own pauses land on a different block each run, so what is
//                        left is the work of the block. _cpu: the same by the thread's CPU time.
//                        _raw: the slowest block of any run, as the machine's pauses leave it
//                        (with _raw_cpu, _raw_unswitched and _plain_copy)
//   machine_pause_pct_64 the longest a thread that only reads its own CPU-time clock loses in
//                        2 s, in percent of the same period: the floor under the _raw lines
//   copy_stall_ratio     the slowest 512-sample block by the wall clock over all seven rounds
//                        while another thread copies the whole 600 s capture into freshly
//                        allocated memory, over the slowest block of all rounds without the copy.
//                        _median_cpu: the median of the rounds' ratios in CPU time, as before.
//                        copy_600s_ms is how long one such copy took
//   refill_blocks_600s   512-sample blocks from a zoom-out of a 600 s ring (48 kHz, 1000 columns)
//                        until every column is rebuilt, the block that takes the request first.
//                        _30s: the same at the default 30 s. refill_block_pct_512_600s: the
//                        slowest of those blocks by the wall clock, in percent of its period
//   summary_memory_pct   the memory of the ring's summary as a share of the ring's samples

#include "BenchmarkSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace quorvel::bench
{
namespace
{

//==============================================================================
/** 64-sample blocks through a zoom in to half the ring, the zoom back out (which refills the
    whole 30 s window) and a switch to a 60 s capture (swap and refill), timed in order. The
    benchmark thread stands for the message thread between blocks; only the blocks are timed.
    Every run feeds the same signal and makes the same requests, so block i of one run does
    the work of block i of another. */
std::vector<TimedBlock> blocksThroughViewChanges (bool& ok)
{
    Rig rig (64);
    ok = rig.settle();

    std::vector<TimedBlock> blocks;
    blocks.reserve (8192);

    const auto steadyBlocks = [&]
    {
        for (int i = 0; i < 750; ++i)
            blocks.push_back (rig.processTimed());
    };

    steadyBlocks();
    requestZoom (*rig.processor, 0.25, 0.5);
    ok = rig.processUntilRefilled (&blocks) && ok;
    steadyBlocks();
    requestZoom (*rig.processor, 0.0, 1.0);
    ok = rig.processUntilRefilled (&blocks) && ok;
    steadyBlocks();
    rig.processor->requestRecordDuration (60);
    ok = rig.processUntilRefilled (&blocks) && ok;
    ok = rig.processor->captureBuffer->capacity == 2 * ringOf30Seconds && ok;
    steadyBlocks();

    return blocks;
}

/** Over runs of the same blocks: each block's fastest run (by `timeOf`), and the slowest of
    those. Runs that differ in length are compared over the blocks they share. */
template <typename TimeOf>
double slowestOfFastestRuns (const std::vector<std::vector<TimedBlock>>& runs, TimeOf timeOf)
{
    if (runs.empty())
        return 0.0;

    std::size_t shared = runs.front().size();

    for (const auto& run : runs)
        shared = std::min (shared, run.size());

    double slowest = 0.0;

    for (std::size_t i = 0; i < shared; ++i)
    {
        double fastest = std::numeric_limits<double>::max();

        for (const auto& run : runs)
            fastest = std::min (fastest, timeOf (run[i]));

        slowest = std::max (slowest, fastest);
    }

    return slowest;
}

/** The longest stretch of `seconds` during which a thread that only reads its own CPU-time
    clock, over and over, saw the clock jump: the time the machine took from it there. */
double longestMachinePauseNs (double seconds)
{
    const auto end = wallNanoseconds() + seconds * 1.0e9;
    auto previous = threadCpuNanoseconds();
    double longest = 0.0;

    while (wallNanoseconds() < end)
    {
        const auto now = threadCpuNanoseconds();
        longest = std::max (longest, now - previous);
        previous = now;
    }

    return longest;
}

/** How a zoom-out of a whole ring of the given length is rebuilt. */
struct ZoomOutRefill
{
    int blocks = 0;
    SlowestBlocks slowest;
    double summaryMemoryPct = 0.0;
};

/** 512-sample blocks from a zoom-out (after a zoom in to half the ring has been rebuilt) until
    every column of the whole ring is rebuilt again. */
ZoomOutRefill refillAfterZoomOut (int seconds, bool& ok)
{
    Rig rig (steadyBlockSize);

    if (seconds != 30)
    {
        rig.processor->requestRecordDuration (seconds);
        rig.process();   // swaps in the ring
    }

    const auto& ring = *rig.processor->captureBuffer;
    ok = ring.capacity == (int) sampleRate * seconds;
    ok = rig.settle() && ok;
    requestZoom (*rig.processor, 0.25, 0.5);
    ok = rig.processUntilRefilled() && ok;

    ZoomOutRefill result;
    requestZoom (*rig.processor, 0.0, 1.0);

    do
    {
        result.slowest.add (rig.processTimed());
        ++result.blocks;
    }
    while (rig.processor->refillProgress != 1.0 && result.blocks < 100000);

    ok = rig.processor->displayBuffer.columnCount == 1000 && rig.processor->refillProgress == 1.0 && ok;
    result.summaryMemoryPct = 100.0 * (double) ring.summary.memoryBytes() / (2.0 * ring.capacity * sizeof (float));
    return result;
}

/** Block times of one phase: the slowest, and every CPU time of the processor's blocks for
    percentiles. */
struct PhaseTimes
{
    PhaseTimes()
    {
        // Touched now, so that keeping a time never takes a page fault between blocks.
        cpuTimes.assign (1 << 22, 0.0);
        cpuTimes.clear();
    }

    void add (const TimedBlock& t)
    {
        slowest.add (t);
        cpuTimes.push_back (t.processed.cpu);
    }

    double cpuPercentile (double share)
    {
        if (cpuTimes.empty())
            return std::numeric_limits<double>::quiet_NaN();

        const auto nth = cpuTimes.begin() + (std::ptrdiff_t) (share * (double) (cpuTimes.size() - 1));
        std::nth_element (cpuTimes.begin(), nth, cpuTimes.end());
        return *nth;
    }

    SlowestBlocks slowest;
    std::vector<double> cpuTimes;
};

struct CopyStall
{
    PhaseTimes quiet, copying;
    std::vector<double> roundCpuRatios;   // each round's slowest block copying over its slowest quiet one, in CPU time
    double copyMilliseconds = 0.0;

    /** The slowest block of all rounds with the copy over the slowest of all rounds without,
        by the wall clock: a block that waits, or one round that stalls, shows. */
    double ratio() const noexcept   { return copying.slowest.processed.wall / quiet.slowest.processed.wall; }

    /** The same over the blocks during which the thread was not switched out. */
    double unswitchedRatio() const noexcept
    {
        return copying.slowest.processed.unswitchedWall / quiet.slowest.processed.unswitchedWall;
    }

    /** The same for the plain copies timed beside the blocks. */
    double plainCopyRatio() const noexcept   { return copying.slowest.plainCopy.wall / quiet.slowest.plainCopy.wall; }

    /** The former figure: the median round's ratio in CPU time. It hides a round that
        stalls, and the CPU-time clock does not see a block that waits. */
    double medianCpuRatio()
    {
        auto middle = roundCpuRatios.begin() + (std::ptrdiff_t) (roundCpuRatios.size() / 2);
        std::nth_element (roundCpuRatios.begin(), middle, roundCpuRatios.end());
        return *middle;
    }
};

/** Copies the whole capture as an export does, into memory allocated for this copy, and
    returns how long copyFromCapture took (with the page faults of the fresh memory). The
    memory is released on return. */
double copyWholeCaptureIntoFreshMemory (const AudioPluginAudioProcessor& p)
{
    const int oldest = p.captureBuffer->writeIndexShared.load();
    juce::AudioBuffer<float> destination (2, ringOf600Seconds);
    const auto start = wallNanoseconds();
    p.copyFromCapture (oldest, ringOf600Seconds, destination.getWritePointer (0), destination.getWritePointer (1));
    return wallNanoseconds() - start;
}

/** 512-sample blocks (long enough that a block's own work, not the clocks' overhead, sets the
    slowest one), unpaced on this thread, while one other thread copies the whole 600 s
    capture three times, each time into fresh memory; then as many blocks without the copy.
    Seven rounds. */
CopyStall slowestBlockDuringCopies (bool& ok)
{
    Rig rig (steadyBlockSize);
    rig.processor->requestRecordDuration (600);
    rig.process();   // swaps in the 600 s ring
    ok = rig.processor->captureBuffer->capacity == ringOf600Seconds;
    ok = rig.settle() && ok;

    CopyStall result;
    int totalCopies = 0;
    double totalCopyNs = 0.0;

    for (int round = 0; round < 7; ++round)
    {
        std::atomic<int> copies { 0 };
        std::atomic<bool> stop { false };
        double copyNs = 0.0;

        std::thread copier ([&]
        {
            while (! stop.load())
            {
                copyNs += copyWholeCaptureIntoFreshMemory (*rig.processor);
                ++copies;
            }
        });

        int blocks = 0;
        SlowestBlocks copying, quiet;

        for (; copies.load() < 3; ++blocks)
        {
            const auto t = rig.processTimed();
            result.copying.add (t);
            copying.add (t);
        }

        stop = true;
        copier.join();
        totalCopies += copies.load();
        totalCopyNs += copyNs;

        for (int i = 0; i < blocks; ++i)
        {
            const auto t = rig.processTimed();
            result.quiet.add (t);
            quiet.add (t);
        }

        result.roundCpuRatios.push_back (copying.processed.cpu / quiet.processed.cpu);
    }

    result.copyMilliseconds = totalCopyNs / totalCopies / 1.0e6;
    return result;
}

} // namespace

bool printStallFigures()
{
    constexpr double periodOf64Ns = 64.0 / sampleRate * 1.0e9;
    constexpr double periodOf512Ns = steadyBlockSize / sampleRate * 1.0e9;

    bool refill600Ok = false, refill30Ok = false;
    const auto refill600 = refillAfterZoomOut (600, refill600Ok);
    const auto refill30 = refillAfterZoomOut (30, refill30Ok);
    const bool refillOk = refill600Ok && refill30Ok;

    if (! refillOk)
        std::fprintf (stderr, "error: a ring was not set up or its refill did not finish\n");

    printFigure ("refill_block_pct_512_600s_cpu", 100.0 * refill600.slowest.processed.cpu / periodOf512Ns);
    printFigure ("refill_block_pct_512_600s", 100.0 * refill600.slowest.processed.wall / periodOf512Ns);
    printFigure ("refill_blocks_30s", refill30.blocks);
    printFigure ("refill_blocks_600s", refill600.blocks);
    printFigure ("summary_memory_pct", refill600.summaryMemoryPct);
    std::fflush (stdout);

    bool viewChangesOk = true;
    SlowestBlocks viewChanges;
    std::vector<std::vector<TimedBlock>> viewChangeRuns;

    for (int run = 0; run < 5; ++run)
    {
        bool ok = false;
        viewChangeRuns.push_back (blocksThroughViewChanges (ok));
        viewChangesOk = viewChangesOk && ok;

        for (const auto& block : viewChangeRuns.back())
            viewChanges.add (block);
    }

    const auto machinePause = longestMachinePauseNs (2.0);

    bool copiesOk = false;
    auto stall = slowestBlockDuringCopies (copiesOk);

    if (! viewChangesOk)
        std::fprintf (stderr, "error: a refill did not finish or the capture length did not change\n");

    if (! copiesOk)
        std::fprintf (stderr, "error: the 600 s capture was not set up\n");

    std::fflush (stderr);

    const auto& busy = stall.copying.slowest;
    const auto& quiet = stall.quiet.slowest;
    const auto percentOf64 = [] (double ns) { return 100.0 * ns / periodOf64Ns; };

    printFigure ("copy_600s_ms", stall.copyMilliseconds);
    printFigure ("copy_quiet_slowest_block_us", quiet.processed.wall / 1.0e3);
    printFigure ("copy_busy_slowest_block_us", busy.processed.wall / 1.0e3);
    printFigure ("copy_quiet_slowest_plain_copy_us", quiet.plainCopy.wall / 1.0e3);
    printFigure ("copy_busy_slowest_plain_copy_us", busy.plainCopy.wall / 1.0e3);
    printFigure ("copy_quiet_slowest_block_us_cpu", quiet.processed.cpu / 1.0e3);
    printFigure ("copy_busy_slowest_block_us_cpu", busy.processed.cpu / 1.0e3);
    printFigure ("copy_stall_ratio_p99_cpu", stall.copying.cpuPercentile (0.99) / stall.quiet.cpuPercentile (0.99));
    printFigure ("copy_stall_ratio_overall_cpu", busy.processed.cpu / quiet.processed.cpu);
    printFigure ("copy_stall_ratio_median_cpu", stall.medianCpuRatio());
    printFigure ("copy_stall_ratio_unswitched", stall.unswitchedRatio());
    printFigure ("copy_stall_ratio_plain_copy", stall.plainCopyRatio());
    printFigure ("copy_stall_ratio", stall.ratio());
    printFigure ("machine_pause_pct_64", percentOf64 (machinePause));
    printFigure ("worst_block_pct_64_raw_cpu", percentOf64 (viewChanges.processed.cpu));
    printFigure ("worst_block_pct_64_raw_unswitched", percentOf64 (viewChanges.processed.unswitchedWall));
    printFigure ("worst_block_pct_64_plain_copy", percentOf64 (viewChanges.plainCopy.wall));
    printFigure ("worst_block_pct_64_raw", percentOf64 (viewChanges.processed.wall));
    printFigure ("worst_block_pct_64_cpu",
                 percentOf64 (slowestOfFastestRuns (viewChangeRuns, [] (const TimedBlock& b) { return b.processed.cpu; })));
    printFigure ("worst_block_pct_64",
                 percentOf64 (slowestOfFastestRuns (viewChangeRuns, [] (const TimedBlock& b) { return b.processed.wall; })));
    std::fflush (stdout);
    return viewChangesOk && copiesOk && refillOk;
}

} // namespace quorvel::bench
