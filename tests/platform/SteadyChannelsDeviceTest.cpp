/*
 * Tests SteadyChannelsDevice over a PackingDevice, a test device whose ports are connected by bit
 * masks and driven one cycle at a time. Whatever ports are connected, the callback beneath must
 * always be handed two inputs and two outputs, with each channel written to its own port and
 * unconnected outputs left alone. Start, stop and close must each reach the callback once, and a
 * device beneath that shuts down on its own thread must reach the callback as an error followed by
 * a stop on the message thread. SteadyChain wires processor, player, the counting Watch and the
 * device in the order each needs.
 */
#include "varrow/platform/SteadyChannelsDevice.h"
#include "support/PackingDevice.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <thread>
#include <juce_audio_utils/juce_audio_utils.h>

using quorvel::test::PackingDevice;
using varrow::SteadyChannelsDevice;

namespace
{

constexpr float left = 0.25f, right = -0.5f;                 // what the input ports hold
// untouched is the value PackingDevice leaves in an output port nothing has written.
constexpr float silent = 0.0f, untouched = PackingDevice::untouched;

/** Passes everything on to the standalone program's player, counting its starts and the
    blocks it is handed with other than two inputs and two outputs. */
struct Watch final : juce::AudioIODeviceCallback
{
    explicit Watch (juce::AudioIODeviceCallback& playerToCall) : player (playerToCall) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        ++blocks;
        // Any block not exactly two in and two out counts here, and the first test expects none at
        // the end.
        otherLayouts += (numInputs != 2 || numOutputs != 2) ? 1 : 0;
        player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { ++starts; player.audioDeviceAboutToStart (device); }
    void audioDeviceStopped() override                                  { player.audioDeviceStopped(); }

    juce::AudioIODeviceCallback& player;
    int starts = 0, blocks = 0, otherLayouts = 0;
};

/** The standalone program's chain on a JACK-like device kept steady: the processor, its
    player, and the device opened with two inputs and two outputs and started. */
struct SteadyChain
{
    SteadyChain()
    {
        // The processor is set before the device opens and starts, so the first block already
        // reaches it; 0b11 asks for channels 0 and 1.
        player.setProcessor (processor.processor.get());
        device.open (0b11, 0b11, 48000.0, PackingDevice::blockSize);
        device.start (&watch);
    }

    ~SteadyChain()
    {
        // Closing before detaching the processor keeps any block from reaching a player without
        // one.
        device.close();
        player.setProcessor (nullptr);
    }

    quorvel::test::ProcessorUnderTest processor { true };
    juce::AudioProcessorPlayer player;
    // Declared after player, which it holds by reference.
    Watch watch { player };
    // Kept as a raw pointer to drive the ports; the next member takes ownership, so this one must
    // stay declared before device.
    PackingDevice* ports = new PackingDevice();
    SteadyChannelsDevice device { std::unique_ptr<juce::AudioIODevice> (ports), "the server stopped" };
};

} // namespace

TEST (SteadyChannelsDevice, PortsConnectedOneAtATimeKeepTheProcessorInStereoAndEachChannelOnItsPort)
{
    struct Connections { const char* what; int inputs, outputs; float out1, out2; };
    // With one input connected both outputs carry that input, with no input both carry silence,
    // and an unconnected output keeps untouched, e.g. "in_1 and out_2" leaves out_1 untouched and
    // puts left on out_2.
    const Connections table[] {
        { "all ports",              0b11, 0b11, left,      right },
        { "in_1 alone, both sides", 0b01, 0b11, left,      left },
        { "in_2 alone, both sides", 0b10, 0b11, right,     right },
        { "no input",               0b00, 0b11, silent,    silent },
        { "out_1 alone",            0b11, 0b01, left,      untouched },
        { "out_2 alone",            0b11, 0b10, untouched, right },
        { "in_1 and out_2",         0b01, 0b10, untouched, left },
        { "no output",              0b11, 0b00, untouched, untouched },
        { "all ports again",        0b11, 0b11, left,      right },
    };

    SteadyChain chain;
    // Two channels are active even before any port is connected.
    EXPECT_EQ (chain.device.getActiveInputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ (chain.device.getActiveOutputChannels().countNumberOfSetBits(), 2);

    for (const auto& connections : table)
    {
        SCOPED_TRACE (connections.what);
        chain.ports->connect (connections.inputs, connections.outputs);
        const int blocksBefore = chain.watch.blocks;

        for (int cycle = 0; cycle < 3; ++cycle)
            chain.ports->cycle ({ left, right });

        EXPECT_EQ (chain.watch.blocks, blocksBefore + 3);   // the processor hears every cycle
        EXPECT_EQ (chain.processor->getTotalNumInputChannels(), 2);
        EXPECT_EQ (chain.processor->getTotalNumOutputChannels(), 2);

        // The first and last sample of the block are both checked.
        for (const int index : { 0, PackingDevice::blockSize - 1 })
        {
            EXPECT_EQ (chain.ports->output (0, index), connections.out1) << "out_1, sample " << index;
            EXPECT_EQ (chain.ports->output (1, index), connections.out2) << "out_2, sample " << index;
        }
    }

    // Started once; every block two in and two out.
    EXPECT_EQ (chain.watch.starts, 1);
    EXPECT_EQ (chain.watch.otherLayouts, 0);
}

TEST (SteadyChannelsDevice, ACycleLongerThanTheBlockGoesThroughWhole)
{
    SteadyChain chain;
    // 3 × blockSize + 5 samples arrive as four blocks, three full ones and one of 5, and the last
    // sample is at index 3 × blockSize + 4.
    chain.ports->cycle ({ left, right }, 3 * PackingDevice::blockSize + 5);

    EXPECT_EQ (chain.watch.blocks, 4);
    EXPECT_EQ (chain.ports->output (0, 3 * PackingDevice::blockSize + 4), left);
    EXPECT_EQ (chain.ports->output (1, 3 * PackingDevice::blockSize + 4), right);
}

TEST (SteadyChannelsDevice, StartStopAndCloseReachTheCallbackOnceEach)
{
    struct Counter final : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override { ++blocks; }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override { ++stops; }
        int starts = 0, stops = 0, blocks = 0;
    };

    auto* ports = new PackingDevice();
    SteadyChannelsDevice device { std::unique_ptr<juce::AudioIODevice> (ports), "the server stopped" };
    EXPECT_EQ (device.getName(), "quorvel_e2e_sink");
    EXPECT_EQ (device.getTypeName(), "JACK");

    Counter counter;
    // start before open reaches nothing, so starts stays 0.
    device.start (&counter);                     // not open: nothing starts
    EXPECT_EQ (counter.starts, 0);

    device.open (0b01, 0b11, 48000.0, PackingDevice::blockSize);
    device.start (&counter);
    EXPECT_TRUE (device.isPlaying());
    // Only out_1 is connected and no input, yet the block still reaches the callback.
    ports->connect (0b00, 0b01);
    ports->cycle ({ left, right });
    EXPECT_EQ (counter.blocks, 1);

    device.stop();
    EXPECT_FALSE (device.isPlaying());
    // Once stopped, a cycle delivers no block.
    ports->cycle ({ left, right });
    EXPECT_EQ (counter.blocks, 1);

    device.start (&counter);
    // close stops the device it had just started, so starts and stops both reach 2.
    device.close();
    EXPECT_FALSE (device.isOpen());
    EXPECT_EQ (counter.starts, 2);
    EXPECT_EQ (counter.stops, 2);
}

TEST (SteadyChannelsDevice, ADeviceBeneathThatStopsByItselfIsToldToTheCallbackOnTheMessageThread)
{
    struct Recorder final : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override {}
        void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
        void audioDeviceStopped() override { stops.add (juce::MessageManager::getInstance()->isThisTheMessageThread()); }
        void audioDeviceError (const juce::String& message) override
        {
            errors.add (message);
            errorsOnMessageThread = errorsOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        }

        int starts = 0;
        juce::Array<bool> stops;
        juce::StringArray errors;
        bool errorsOnMessageThread = true;
    };

    Recorder recorder;   // outlives the device, which may still call it as it goes
    auto* ports = new PackingDevice();
    SteadyChannelsDevice device { std::unique_ptr<juce::AudioIODevice> (ports), "the server stopped" };
    device.open (0b11, 0b11, 48000.0, PackingDevice::blockSize);
    device.start (&recorder);

    // Restarts beneath (connections changing) and our own stop are no such thing.
    ports->connect (0b01, 0b01);
    ports->connect (0b11, 0b11);
    // Runs whatever the restarts may have posted before checking that no error arrived.
    quorvel::test::runPendingMessages();
    EXPECT_TRUE (recorder.errors.isEmpty());
    EXPECT_TRUE (device.isPlaying());
    EXPECT_TRUE (device.getLastError().isEmpty());

    // The server goes, on a thread of its own.
    std::thread server ([ports] { ports->shutDown(); });
    server.join();
    ASSERT_TRUE (quorvel::test::dispatchMessagesUntil ([&recorder] { return ! recorder.stops.isEmpty(); }));

    EXPECT_EQ (recorder.errors, juce::StringArray ("the server stopped"));
    EXPECT_TRUE (recorder.errorsOnMessageThread);
    // Each entry records whether that stop came on the message thread.
    EXPECT_EQ (recorder.stops, juce::Array<bool> { true });
    EXPECT_FALSE (device.isPlaying());
    EXPECT_FALSE (device.isOpen());
    EXPECT_EQ (device.getLastError(), "the server stopped");

    // Opened and started again: a fresh start, and stopping it ourselves says nothing.
    device.open (0b11, 0b11, 48000.0, PackingDevice::blockSize);
    EXPECT_TRUE (device.getLastError().isEmpty());
    device.start (&recorder);
    EXPECT_EQ (recorder.starts, 2);
    device.close();
    quorvel::test::runPendingMessages();
    // Our own close adds a stop but no error.
    EXPECT_EQ (recorder.errors.size(), 1);
    EXPECT_EQ (recorder.stops.size(), 2);
}
