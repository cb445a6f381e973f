// The capture path: processBlock against a plain copy of the same block. Its figures:
//
//   steady_ratio         processBlock's time per sample (512-sample blocks, a host's play head
//                        reporting a playing transport at 120 bpm) over that of a plain copy of
//                        the same block into ring memory of the same capacity; the fastest of
//                        five repetitions, in CPU time. _no_playhead: the same without a play head

#include "BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>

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

void steadyProcessBlock (benchmark::State& state, juce::AudioPlayHead* head)
{
    Rig rig (steadyBlockSize);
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
    steadyProcessBlock (state, &head);
}

/** As the standalone program runs it, without a play head. */
void processBlock512NoPlayHead (benchmark::State& state)
{
    steadyProcessBlock (state, nullptr);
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
    std::fflush (stdout);
}

} // namespace quorvel::bench
