/*
 * Feeds an audio processor stereo test signals block by block, as a host's audio thread would,
 * under the processor's callback lock. Each processed block can also be timed beside a plain ring
 * copy of the same samples. A Rig counts the samples it has fed, so each new block continues the
 * signal where the last one ended. settle and processUntilRefilled keep feeding blocks until the
 * processor's refillProgress reaches exactly 1.0.
 */
#include "BenchmarkSupport.h"

#include <cmath>
#include <cstdio>

#include <sndfile.h>

namespace quorvel::bench
{

void fillSine (juce::AudioBuffer<float>& block, juce::int64 first) noexcept
{
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        // Time runs from the start of the stream rather than from the block, so blocks join
        // without a phase jump; e.g. first = 48000, i = 0 gives t = 1.0 s.
        const double t = (double) (first + i) / sampleRate;
        block.setSample (0, i, (float) (0.5 * std::sin (twoPi * 440.0 * t)));
        block.setSample (1, i, (float) (0.5 * std::sin (twoPi * 660.0 * t)));
    }
}

juce::int64 stereoFramesIn (const juce::File& file)
{
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
        return -1;

    sf_close (sf);
    // Mono files and files at any other rate also give -1.
    return info.channels == 2 && info.samplerate == (int) sampleRate ? (juce::int64) info.frames : -1;
}

namespace
{

/** A stereo signal that never falls below 0.25 in magnitude (a sine over an offset): a
    snippet of it has nothing for the silence trim to cut. */
float loudSample (int channel, juce::int64 index) noexcept
{
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    const double t = (double) index / sampleRate;
    // Stays between 0.25 and 0.75 on both channels.
    return (float) (0.5 + 0.25 * std::sin (twoPi * (channel == 0 ? 440.0 : 660.0) * t));
}

void fillLoud (juce::AudioBuffer<float>& block, juce::int64 first) noexcept
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, loudSample (c, first + i));
}

} // namespace

//==============================================================================
Rig::Rig (int blockSizeToUse, Signal signalToFeed, std::unique_ptr<varrow::UserMessages> messages)
    : blockSize (blockSizeToUse),
      signal (signalToFeed),
      processor (std::make_unique<AudioPluginAudioProcessor> (std::move (messages))),
      buffer (2, blockSizeToUse),
      plainRing (ringOf30Seconds)
{
    processor->prepareToPlay (sampleRate, blockSize);
}

void Rig::fillInput() noexcept
{
    if (signal == Signal::loud)
        fillLoud (buffer, samplesFed);
    else
        fillSine (buffer, samplesFed);

    // Advanced after filling, so the next call starts exactly where this block ended.
    samplesFed += blockSize;
}

void Rig::callProcessBlock()
{
    const juce::ScopedLock sl (processor->getCallbackLock());
    processor->processBlock (buffer, midi);
}

void Rig::process()
{
    fillInput();
    callProcessBlock();
}

TimedBlock Rig::processTimed()
{
    fillInput();
    const auto processed = timeBlock ([this] { callProcessBlock(); });

    // The copy takes the same lock, so both timings include the cost of taking it.
    const auto plainCopy = timeBlock ([this]
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        plainRing.write (buffer);
    });

    return { processed, plainCopy };
}

bool Rig::processUntilRefilled (std::vector<TimedBlock>* timed)
{
    // The one-million-block cap (about 10,700 s of audio at 512 samples) stops a refill that never
    // finishes from hanging the run.
    for (int block = 0; block < 1000000; ++block)
    {
        if (timed != nullptr)
            timed->push_back (processTimed());
        else
            process();

        // Checked after each block, so a block that applies a pending request and restarts the
        // refill is counted.
        if (processor->refillProgress == 1.0)
            return true;
    }

    return false;
}

bool Rig::settle()
{
    const bool refilled = processUntilRefilled();

    // Integer division: 48000 / 512 gives 93 blocks, or 47,616 samples.
    for (int i = 0; i < (int) sampleRate / blockSize; ++i)
        process();

    return refilled;
}

//==============================================================================
void printFigure (const char* name, double value)
{
    std::printf ("figure %s %.4f\n", name, value);
}

} // namespace quorvel::bench
