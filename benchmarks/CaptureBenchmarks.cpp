// The capture path: processBlock against a plain copy of the same block, with the ring in
// shared memory against the process's own, and the start of an instance that recovers a
// capture a crash left behind. Its figures:
//
//   steady_ratio         processBlock's time per sample (512-sample blocks, a host's play head
//                        reporting a playing transport at 120 bpm) over that of a plain copy of
//                        the same block into ring memory of the same capacity; the fastest of
//                        five repetitions, in CPU time. _no_playhead: the same without a play head
//   shared_ring_steady_ratio  the same processBlock with its ring in a shared-memory file (the
//                        capture root on /dev/shm) over the same with the ring in the process's
//                        own memory (the capture root on a disk, which the store refuses); the
//                        fastest of five repetitions each, in CPU time
//   recovery_ms_600s     from constructing a processor (which looks for orphans) through
//                        prepareToPlay (48 kHz, 512), which makes a fresh 30 s file, and the
//                        adoption of a 600 s orphan at 48 kHz until processBlock has taken it and
//                        every column of the view is refilled from it; the fastest of five, by
//                        the wall clock

#include "BenchmarkSupport.h"
#include "varrow/platform/CaptureStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::bench
{
namespace
{

/** A host's transport while it plays: at 120 bpm in 4/4. */
class PlayingHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setIsPlaying (true);
        position.setBpm (120.0);
        position.setTimeSignature (TimeSignature {});
        position.setTimeInSamples (0);
        return position;
    }
};

//==============================================================================
// Steady capture: 512-sample blocks, 30 s ring, unzoomed, default display width, not frozen.
// Timed as processBlock alone (without the callback lock, which is the host's cost).

void steadyProcessBlock (benchmark::State& state, Rig& rig, juce::AudioPlayHead* head)
{
    rig.processor->setPlayHead (head);

    if (! rig.settle())
        state.SkipWithError ("the display refill never finished");

    // One block of sine, reused: at unity gain processBlock passes it through unchanged.
    rig.fillInput();

    for (auto _ : state)
        rig.processor->processBlock (rig.buffer, rig.midi);

    state.SetItemsProcessed (state.iterations() * steadyBlockSize);
}

/** As inside a host whose transport plays: processBlock asks the play head every block. */
void processBlock512 (benchmark::State& state)
{
    PlayingHead head;
    Rig rig (steadyBlockSize);
    steadyProcessBlock (state, rig, &head);
}

/** As the standalone program runs it, without a play head. */
void processBlock512NoPlayHead (benchmark::State& state)
{
    Rig rig (steadyBlockSize);
    steadyProcessBlock (state, rig, nullptr);
}

//==============================================================================
// The ring in shared memory against the ring in the process's own.

/** While it lives, the capture root is a fresh folder under /tmp, on a disk: the capture store
    refuses it, so a processor made meanwhile keeps its ring in the process's own memory. The
    store looks the root up when the processor is constructed. */
class CaptureRootOnDisk
{
public:
    CaptureRootOnDisk()
    {
        if (const char* root = std::getenv (variable))
            saved = root;

        if (mkdtemp (folder.data()) != nullptr)
            setenv (variable, folder.c_str(), 1);
    }

    ~CaptureRootOnDisk()
    {
        if (saved.has_value())
            setenv (variable, saved->c_str(), 1);
        else
            unsetenv (variable);

        juce::File (folder).deleteRecursively();
    }

private:
    static constexpr const char* variable = "QUORVEL_CAPTURE_ROOT";
    std::string folder = "/tmp/quorvel-bench-disk-captures-XXXXXX";
    std::optional<std::string> saved;
};

/** The steady capture with its ring in a shared-memory file: the benchmark's capture root is
    a folder in /dev/shm. */
void processBlock512SharedRing (benchmark::State& state)
{
    PlayingHead head;
    Rig rig (steadyBlockSize);

    if (! rig.processor->isCaptureKeptForRecovery())
    {
        state.SkipWithError ("the ring is not in shared memory");
        return;
    }

    steadyProcessBlock (state, rig, &head);
}

/** The same with the ring in the process's own memory. */
void processBlock512PrivateRing (benchmark::State& state)
{
    PlayingHead head;
    std::unique_ptr<Rig> rig;

    {
        const CaptureRootOnDisk onDisk;
        rig = std::make_unique<Rig> (steadyBlockSize);
    }

    if (rig->processor->isCaptureKeptForRecovery())
    {
        state.SkipWithError ("the ring is in shared memory: the disk folder was taken as a memory file system");
        return;
    }

    steadyProcessBlock (state, *rig, &head);
}

//==============================================================================
// Recovery: an instance starting beside a 600 s capture that a process which died left behind.

/** Removes every orphan in the capture root. */
void discardOrphans()
{
    const varrow::CaptureStore store;
    store.discard (store.scan (juce::Time::currentTimeMillis()).orphans);
}

/** Leaves a 600 s capture at 48 kHz in the capture root as a process that died leaves it:
    both channels hold the sine, and the write head stands a third of the way into its second
    lap. False (and why, on stderr) when the file could not be made. */
bool leaveOrphanOf600Seconds()
{
    const varrow::CaptureStore store;
    auto created = store.create (ringOf600Seconds, (int) sampleRate, { "Benchmark", "Orphan" },
                                 juce::Time::currentTimeMillis());

    if (created.file == nullptr)
    {
        std::fprintf (stderr, "error: no 600 s capture file: %s\n", created.whyNot.c_str());
        return false;
    }

    auto& file = *created.file;

    // The sine repeats every second (440 and 660 Hz), so one second of it is copied round.
    constexpr int second = (int) sampleRate;
    juce::AudioBuffer<float> oneSecond (2, second);
    fillSine (oneSecond, 0);

    for (int c = 0; c < 2; ++c)
        for (int first = 0; first < ringOf600Seconds; first += second)
            std::copy_n (oneSecond.getReadPointer (c), second, file.channel (c) + first);

    const int index = ringOf600Seconds / 3;
    file.positionSlot()->store ((std::uint64_t { 1 } << 32) | (std::uint32_t) index, std::memory_order_release);
    file.noteTime (juce::Time::currentTimeMillis(), false);
    file.keepAsOrphan (true);
    return true;   // the file is closed here, unlocked: an orphan
}

/** Timed by the wall clock: the instance's construction, its prepare, the adoption of the
    orphan and the blocks until the adopted ring is the live one and the view's columns are
    refilled from it. Making the orphan and ending the instance are not timed. */
void recoverOrphan600 (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, steadyBlockSize);
    juce::MidiBuffer midi;
    int blocks = 0;

    for (auto _ : state)
    {
        discardOrphans();

        if (! leaveOrphanOf600Seconds())
        {
            state.SkipWithError ("the orphan could not be made");
            break;
        }

        fillSine (buffer, 0);
        const auto start = wallNanoseconds();

        auto p = std::make_unique<AudioPluginAudioProcessor> (std::make_unique<SilentMessages>());
        p->prepareToPlay (sampleRate, steadyBlockSize);
        const bool found = p->getRecoveredCaptures().size() == 1;
        p->adoptRecoveredCapture (0);

        const auto isDrawn = [&p]
        {
            return p->captureBuffer != nullptr && p->captureBuffer->capacity == ringOf600Seconds
                   && p->refillProgress == 1.0;
        };

        for (blocks = 0; ! isDrawn() && blocks < 100000; ++blocks)
            p->processBlock (buffer, midi);

        state.SetIterationTime ((wallNanoseconds() - start) / 1.0e9);

        if (! found || ! isDrawn() || ! p->isCaptureKeptForRecovery())
        {
            state.SkipWithError (found ? "the orphan was not adopted and drawn" : "the orphan was not found");
            break;
        }
    }

    // The adopted file is still marked to stay (the message thread's timer would have taken it
    // over), and what the instance left is removed here.
    discardOrphans();
    state.counters["blocks"] = blocks;
}

/** The floor of capturing: the same stereo block copied into ring memory of the same
    capacity, wrapping at its end. */
void plainCopy512 (benchmark::State& state)
{
    PlainRing ring (ringOf30Seconds);
    juce::AudioBuffer<float> input (2, steadyBlockSize);
    fillSine (input, 0);

    for (auto _ : state)
    {
        ring.write (input);
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * steadyBlockSize);
}

BENCHMARK (processBlock512)->Unit (benchmark::kNanosecond)->Repetitions (5);
BENCHMARK (processBlock512NoPlayHead)->Unit (benchmark::kNanosecond)->Repetitions (5);
BENCHMARK (plainCopy512)->Unit (benchmark::kNanosecond)->Repetitions (5);
BENCHMARK (processBlock512SharedRing)->Unit (benchmark::kNanosecond)->Repetitions (5);
BENCHMARK (processBlock512PrivateRing)->Unit (benchmark::kNanosecond)->Repetitions (5);
BENCHMARK (recoverOrphan600)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1)->Repetitions (5);

} // namespace

void printCaptureFigures (const KeepingReporter& reporter)
{
    const double processNs = reporter.fastest ("processBlock512") / steadyBlockSize;
    const double processNoPlayHeadNs = reporter.fastest ("processBlock512NoPlayHead") / steadyBlockSize;
    const double copyNs = reporter.fastest ("plainCopy512") / steadyBlockSize;

    printFigure ("process_ns_per_sample", processNs);
    printFigure ("process_ns_per_sample_no_playhead", processNoPlayHeadNs);
    printFigure ("plain_copy_ns_per_sample", copyNs);
    printFigure ("steady_ratio_no_playhead", processNoPlayHeadNs / copyNs);
    printFigure ("steady_ratio", processNs / copyNs);

    const double sharedNs = reporter.fastest ("processBlock512SharedRing") / steadyBlockSize;
    const double privateNs = reporter.fastest ("processBlock512PrivateRing") / steadyBlockSize;
    printFigure ("process_ns_per_sample_shared_ring", sharedNs);
    printFigure ("process_ns_per_sample_private_ring", privateNs);
    printFigure ("shared_ring_steady_ratio", sharedNs / privateNs);

    printFigure ("recovery_ms_600s", reporter.fastestWall ("recoverOrphan600"));
    std::fflush (stdout);
}

} // namespace quorvel::bench
