#include "support/PackingDevice.h"
#include "support/RealtimeGuard.h"
#include "varrow/platform/CaptureStore.h"
#include "support/TestEnvironment.h"
#include "varrow/platform/SteadyChannelsDevice.h"
#include "varrow/view/TestComponent.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quorvel::test;

namespace
{

class Realtime : public PreparedProcessor
{
protected:
    void SetUp() override
    {
        PreparedProcessor::SetUp();
        RealtimeGuard::reset();
    }

    /** Runs blocks on this thread under the guard, as the audio thread would. */
    void audioBlocks (int count, int n = 512)
    {
        for (int b = 0; b < count; ++b)
        {
            auto buffer = makeBlock (buffers, n, [b] (int c, int i) { return 0.001f * (float) ((b + i + c) % 700); });
            juce::MidiBuffer midi;

            const auto faultsBefore = minorFaults();

            {
                RealtimeGuard guard;
                p->processBlock (buffer, midi);
            }

            pageFaults += minorFaults() - faultsBefore;
        }
    }

    /** The page faults this thread has taken so far. */
    static long minorFaults()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    }

    void expectNoViolations (const char* scenario)
    {
        EXPECT_EQ (RealtimeGuard::violations(), 0) << scenario << ": " << RealtimeGuard::firstViolation();
        RealtimeGuard::reset();
    }

    int buffers = 2;
    long pageFaults = 0;   // taken inside processBlock
};

} // namespace

TEST_F (Realtime, TheGuardCatchesHeapLockAndFileCalls)
{
    {
        RealtimeGuard guard;
        delete new int (3);
    }
    EXPECT_GE (RealtimeGuard::violations(), 2);
    RealtimeGuard::reset();

    {
        std::mutex m;
        RealtimeGuard guard;
        const std::lock_guard<std::mutex> lock (m);
    }
    EXPECT_EQ (RealtimeGuard::firstViolation(), "pthread_mutex_lock");
    RealtimeGuard::reset();

    const auto probe = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("rt-probe");
    {
        RealtimeGuard guard;
        juce::ignoreUnused (probe.create());
    }
    EXPECT_GT (RealtimeGuard::violations(), 0);
    RealtimeGuard::reset();

    {
        char target[256];
        RealtimeGuard guard;
        juce::ignoreUnused (::readlink ("/proc/self/exe", target, sizeof (target)));
    }
    EXPECT_EQ (RealtimeGuard::firstViolation(), "readlink");
}

TEST_F (Realtime, TheAudioThreadNeverAllocatesLocksWaitsLogsOrTouchesFiles)
{
    // The capture lives in a shared-memory file, mapped and touched before the first block.
    // A whole lap and more writes every page of it without a page fault.
    ASSERT_TRUE (p->isCaptureKeptForRecovery());
    audioBlocks (p->captureBuffer->capacity / 512 + 50);
    expectNoViolations ("steady capture");
    EXPECT_EQ (pageFaults, 0);

    playHead.playing = true;
    playHead.bpm = 120.0;
    audioBlocks (3);
    playHead.playing = false;
    audioBlocks (3);
    expectNoViolations ("transport start and stop");

    p->parameters.getParameter ("Freeze")->setValueNotifyingHost (1.0f);
    audioBlocks (3);
    p->parameters.getParameter ("Freeze")->setValueNotifyingHost (0.0f);
    audioBlocks (3);
    expectNoViolations ("freeze parameter");

    requestZoom (*p, 0.9, 0.3);
    audioBlocks (40, 64);
    EXPECT_EQ (p->refillProgress, 1.0);
    expectNoViolations ("zoom and refill");

    p->scrollRequest = 0.5;
    p->columnsResetRequested = true;
    p->displayWidth = 1500;
    audioBlocks (40, 64);
    expectNoViolations ("scroll, reset and width change");

    p->requestRecordDuration (600);   // the memory is prepared here, on the message thread
    audioBlocks (2);
    EXPECT_EQ (p->captureBuffer->capacity, 48000 * 600);
    p->requestRecordDuration (15);
    audioBlocks (2);
    EXPECT_EQ (p->captureBuffer->capacity, 48000 * 15);
    expectNoViolations ("record duration changes");

    {
        // A capture a crash left behind, adopted: it swaps in as a restart does.
        auto orphan = varrow::CaptureStore().create (48000 * 15, 48000, {}, juce::Time::currentTimeMillis()).file;
        ASSERT_NE (orphan, nullptr);
        std::fill_n (orphan->channel (0), 1000, 0.5f);
        orphan->positionSlot()->store (1000);
        orphan->keepAsOrphan (true);
        orphan.reset();

        p->findRecoveredCaptures();
        ASSERT_EQ (p->getRecoveredCaptures().size(), 1u);
        p.messages->clear();
        p->adoptRecoveredCapture (0);

        if (! p.messages->empty())
            p.messages->back().onAnswer (true);   // its own capture holds audio: it asks first

        audioBlocks (3);
        EXPECT_TRUE (p->frozen.load());
        EXPECT_EQ (p->captureBuffer->capacity, 48000 * 15);
        p->frozen = false;
        audioBlocks (3);
        expectNoViolations ("an adopted capture");
    }

    p->requestPreviewSeek (0.001);
    p->previewFade->setTarget (1.0);
    p->previewPlaying = true;
    audioBlocks (20);
    p->previewFade->setTarget (0.0);
    p->previewPlaying = false;
    audioBlocks (20);
    expectNoViolations ("preview");

    p->outputGain.setTarget (0.0);
    audioBlocks (20);
    p->outputGain.setTarget (1.0);
    audioBlocks (20);
    expectNoViolations ("output gain glide");

    p->frozen = true;
    audioBlocks (5);
    expectNoViolations ("frozen");

    {
        // Hosts may ask for the tail from their audio thread.
        RealtimeGuard guard;
        EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    }
    expectNoViolations ("tail length query");
}

TEST_F (Realtime, AMonoLayoutStaysRealtimeSafeToo)
{
    p->releaseResources();
    p->setPlayConfigDetails (1, 1, 48000.0, 64);
    p->prepareToPlay (48000.0, 64);
    buffers = 1;
    RealtimeGuard::reset();

    audioBlocks (20, 64);
    p->requestPreviewSeek (0.0);
    p->previewPlaying = true;
    p->previewFade->setTarget (1.0);
    audioBlocks (20, 64);
    expectNoViolations ("mono");
}

TEST_F (Realtime, RebuildingTheWaveformReusesItsStorage)
{
    juce::Component a, b;
    varrow::TestComponent view (*p, a, b);
    view.waveformDisplay.setSize (2560, 400);
    p->displayWidth = 2560;
    audioBlocks (200);

    view.waveformDisplay.rebuild (1.0f);   // grows once to the width
    RealtimeGuard::reset();

    for (int frame = 0; frame < 10; ++frame)
    {
        audioBlocks (1);
        RealtimeGuard guard;
        view.waveformDisplay.rebuild ((float) frame);
    }

    expectNoViolations ("waveform rebuild");
}

TEST_F (Realtime, ATakeWrittenBesideTheAudioThreadChangesNothingThere)
{
    audioBlocks (100);
    RealtimeGuard::reset();
    p->toggleKeepRecording();
    ASSERT_TRUE (p->isKeepRecording());

    // The take's thread copies from the ring and writes the file while blocks run, until it
    // has written some of them (or the patience runs out).
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    for (int round = 0; round < 20 || (p->getTakeProgress().writtenClock <= p->getTakeProgress().firstClock
                                       && juce::Time::getMillisecondCounter() < deadline); ++round)
    {
        audioBlocks (20);
        usleep (20000);
    }

    expectNoViolations ("a take running");

    const auto written = p->getTakeProgress().writtenClock;
    EXPECT_GT (written, p->getTakeProgress().firstClock);
    p->toggleKeepRecording();
    audioBlocks (20);
    expectNoViolations ("a take stopping");
}

TEST_F (Realtime, TheStandaloneJackDeviceRearrangesChannelsWithoutHeapLockOrFile)
{
    // Copies its inputs to its outputs, touching nothing else.
    struct Through final : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int channel = 0; channel < numOutputs; ++channel)
                juce::FloatVectorOperations::copy (outputs[channel], inputs[std::min (channel, numInputs - 1)], numSamples);
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    };

    auto* ports = new PackingDevice();
    varrow::SteadyChannelsDevice device { std::unique_ptr<juce::AudioIODevice> (ports), "the server stopped" };
    device.open (0b11, 0b11, 48000.0, PackingDevice::blockSize);
    Through through;
    device.start (&through);

    // Each change of connections restarts beneath on this (the message) thread; the cycles
    // after it, whole blocks and longer ones in pieces, run under the guard.
    for (const auto& [inputs, outputs] : { std::pair { 0b11, 0b11 }, { 0b01, 0b10 }, { 0b10, 0b00 }, { 0b00, 0b11 } })
    {
        ports->connect (inputs, outputs);
        RealtimeGuard guard;
        ports->cycle ({ 0.25f, -0.5f });
        ports->cycle ({ 0.25f, -0.5f }, 2 * PackingDevice::blockSize + 3);
    }

    device.close();
    expectNoViolations ("the standalone program's JACK device");
    EXPECT_EQ (ports->output (1), 0.0f);   // the cycles went through: out_2 carries the silence of in_2, unconnected
}
