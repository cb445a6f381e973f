#pragma once

#include "AudioPluginAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

/** Discards the processor's messages to the user (such as the first-run dialog). */
class SilentMessages final : public varrow::UserMessages
{
public:
    void show (juce::MessageBoxIconType, const juce::String&, const juce::String&, std::function<void()>) override {}
};

/** Asks for a zoom as the view does; the audio thread applies it at its next block. */
inline void requestZoom (AudioPluginAudioProcessor& p, double offset, double width)
{
    p.requestedZoomOffset = offset;
    p.requestedZoomWidth = width;
    p.zoomRequestPending = true;
}

// What the subjects of the benchmark program share: a processor fed as a host's audio thread
// feeds it, the clocks and the slowest blocks, the kept results and the figure lines; and each
// subject's figures, which QuorvelBenchmarks.cpp prints.
namespace quorvel::bench
{

constexpr double sampleRate = 48000.0;
constexpr int steadyBlockSize = 512;
constexpr int ringOf30Seconds = 1440000;
constexpr int ringOf600Seconds = 28800000;

// The clocks, inline: they are read around every timed block.
inline double threadCpuNanoseconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
}

inline double wallNanoseconds() noexcept
{
    return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (
                        std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** How often the calling thread has been switched out (given up the CPU or been preempted). */
inline long threadSwitches() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

/** Writes a stereo sine (440 Hz left, 660 Hz right) from sample `first` on into the block. */
void fillSine (juce::AudioBuffer<float>& block, juce::int64 first) noexcept;

/** The frames of a stereo WAV file at sampleRate, as libsndfile reads it; -1 when it is not one. */
juce::int64 stereoFramesIn (const juce::File& file);

/** How long one block took, by the steady clock and in the thread's CPU time, and whether the
    thread was switched out meanwhile. Inside a virtual machine the CPU-time clock sometimes
    jumps by tens of microseconds within a call (more CPU time than time elapsed), so the CPU
    time is capped at the wall time. */
struct BlockTime
{
    BlockTime (double wallNs, double cpuNs, bool wasSwitchedOut) noexcept
        : wall (wallNs), cpu (std::min (cpuNs, wallNs)), switchedOut (wasSwitchedOut) {}

    double wall, cpu;
    bool switchedOut;
};

/** Times one call of `work` by both clocks. */
template <typename Work>
BlockTime timeBlock (Work&& work)
{
    const auto switches = threadSwitches();
    const auto cpuStart = threadCpuNanoseconds();
    const auto wallStart = wallNanoseconds();
    work();
    const auto wallEnd = wallNanoseconds();
    const auto cpuEnd = threadCpuNanoseconds();
    return { wallEnd - wallStart, cpuEnd - cpuStart, threadSwitches() != switches };
}

/** The slowest block seen: by the wall clock, by the CPU time, and by the wall clock among the
    blocks during which the thread kept its CPU. */
struct SlowestBlock
{
    void add (const BlockTime& t) noexcept
    {
        wall = std::max (wall, t.wall);
        cpu = std::max (cpu, t.cpu);

        if (! t.switchedOut)
            unswitchedWall = std::max (unswitchedWall, t.wall);
    }

    void merge (const SlowestBlock& other) noexcept
    {
        wall = std::max (wall, other.wall);
        cpu = std::max (cpu, other.cpu);
        unswitchedWall = std::max (unswitchedWall, other.unswitchedWall);
    }

    double wall = 0.0, cpu = 0.0, unswitchedWall = 0.0;
};

/** The floor of capturing: stereo blocks copied into ring memory, wrapping at its end. */
class PlainRing
{
public:
    explicit PlainRing (int capacityToUse)
        : capacity (capacityToUse), left ((size_t) capacityToUse), right ((size_t) capacityToUse) {}

    void write (const juce::AudioBuffer<float>& block) noexcept
    {
        const int n = block.getNumSamples();
        const int toEnd = std::min (n, capacity - writeIndex);
        const auto* inLeft = block.getReadPointer (0);
        const auto* inRight = block.getReadPointer (1);

        std::copy_n (inLeft, toEnd, left.data() + writeIndex);
        std::copy_n (inRight, toEnd, right.data() + writeIndex);
        std::copy_n (inLeft + toEnd, n - toEnd, left.data());
        std::copy_n (inRight + toEnd, n - toEnd, right.data());
        writeIndex = (writeIndex + n) % capacity;
    }

private:
    const int capacity;
    std::vector<float> left, right;
    int writeIndex = 0;
};

/** One timed block of the processor, and a plain copy of the same block timed right after it. */
struct TimedBlock
{
    BlockTime processed, plainCopy;
};

/** The slowest of both kinds of block. */
struct SlowestBlocks
{
    void add (const TimedBlock& t) noexcept
    {
        processed.add (t.processed);
        plainCopy.add (t.plainCopy);
    }

    void merge (const SlowestBlocks& other) noexcept
    {
        processed.merge (other.processed);
        plainCopy.merge (other.plainCopy);
    }

    SlowestBlock processed, plainCopy;
};

/** A processor prepared at 48 kHz as a host prepares it, fed a stereo sine (live input) or
    the loud signal, and called as the standalone player calls it: under the processor's
    callback lock. Its messages to the user go nowhere unless `messages` takes them. */
class Rig
{
public:
    enum class Signal { sine, loud };

    explicit Rig (int blockSizeToUse, Signal signalToFeed = Signal::sine,
                  std::unique_ptr<varrow::UserMessages> messages = std::make_unique<SilentMessages>());

    /** Writes the next stretch of the sine into the block. */
    void fillInput() noexcept;

    void callProcessBlock();
    void process();

    /** Processes one block, then copies the processed block into the plain ring under the same
        lock; only the two calls (with taking the lock) are timed. */
    TimedBlock processTimed();

    /** Processes blocks until the refill of the visible window has finished (the block that
        applies a pending request starts it anew), timing each into `timed` when given. False
        if it never finished. */
    bool processUntilRefilled (std::vector<TimedBlock>* timed = nullptr);

    /** The first refill of the window, then a second of capture. */
    bool settle();

    const int blockSize;
    const Signal signal;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 samplesFed = 0;
    PlainRing plainRing;
};

/** Shows the results as usual and keeps each repetition's CPU time and wall time per
    iteration (in the benchmark's unit). */
class KeepingReporter final : public benchmark::ConsoleReporter
{
public:
    KeepingReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
            {
                cpuTimes[run.run_name.function_name].push_back (run.GetAdjustedCPUTime());
                wallTimes[run.run_name.function_name].push_back (run.GetAdjustedRealTime());
            }
        }

        ConsoleReporter::ReportRuns (runs);
    }

    /** The fastest repetition by CPU time, the least disturbed by other work on the machine. */
    double fastest (const std::string& name) const   { return fastestOf (cpuTimes, name); }

    /** The fastest repetition by the wall clock (or the time the benchmark measured itself). */
    double fastestWall (const std::string& name) const   { return fastestOf (wallTimes, name); }

private:
    using Times = std::map<std::string, std::vector<double>>;

    static double fastestOf (const Times& times, const std::string& name)
    {
        const auto found = times.find (name);

        if (found == times.end() || found->second.empty())
            return std::numeric_limits<double>::quiet_NaN();

        return *std::min_element (found->second.begin(), found->second.end());
    }

    Times cpuTimes, wallTimes;
};

/** One "figure <name> <value>" line. */
void printFigure (const char* name, double value);

//==============================================================================
// Each subject's figures: the measuring functions run their measurements first and return
// false when a set-up failed.

/** The capture path: processBlock against a plain copy, the ring in shared memory against the
    process's own, and an instance's start through a recovered capture (CaptureBenchmarks.cpp). */
void printCaptureFigures (const KeepingReporter& reporter);

/** The painting of the view and the opening of its settings menu (ViewBenchmarks.cpp). */
void printViewFigures (const KeepingReporter& reporter);

/** The slowest blocks through view changes and during copies of the capture (StallBenchmarks.cpp). */
bool printStallFigures();

/** The snippet exports: their times, memory and the blocks beside them (ExportBenchmarks.cpp). */
bool printExportFigures (const std::string& home, bool withExperiments);

/** Takes: the blocks beside them and the writer's CPU time (TakeBenchmarks.cpp). */
bool printTakeFigures (const std::string& home);

/** The message thread's longest stalls beside a stalled take writer and a long export
    (UiStallBenchmarks.cpp). */
bool printUiStallFigures (const std::string& home);

} // namespace quorvel::bench
