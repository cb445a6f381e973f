#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>

namespace quorvel::test
{

/** A two-in, two-out device that behaves as the framework's JACK device does: its callback
    is handed only the channels whose ports are connected, packed together, and is stopped
    and started again whenever the connections change. A test connects ports and runs
    cycles, reading and writing the ports' own buffers.

    Nothing here allocates or locks once opened: cycles may run under the real-time guard. */
class PackingDevice final : public juce::AudioIODevice
{
public:
    static constexpr int blockSize = 256;
    static constexpr float untouched = 9.0f;    // what an output port holds until written

    explicit PackingDevice (const juce::String& deviceName = "quorvel_e2e_sink", const juce::String& deviceType = "JACK")
        : juce::AudioIODevice (deviceName, deviceType) {}

    juce::StringArray getOutputChannelNames() override       { return { "out_1", "out_2" }; }
    juce::StringArray getInputChannelNames() override        { return { "in_1", "in_2" }; }
    juce::Array<double> getAvailableSampleRates() override   { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override      { return { blockSize }; }
    int getDefaultBufferSize() override                      { return blockSize; }

    /** Connects the ports asked for, as the framework's device does as it opens. */
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override
    {
        if (openError.isNotEmpty())
            return openError;

        opened = true;
        connectedInputs = inputChannels;
        connectedOutputs = outputChannels;
        return {};
    }

    void close() override                                    { stop(); opened = false; }
    bool isOpen() override                                   { return opened; }
    bool isPlaying() override                                { return callback != nullptr; }
    juce::String getLastError() override                     { return {}; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == callback)
            return;

        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        auto* const oldCallback = callback;
        callback = newCallback;

        if (oldCallback != nullptr)
            oldCallback->audioDeviceStopped();
    }

    void stop() override                                     { start (nullptr); }

    int getCurrentBufferSizeSamples() override               { return blockSize; }
    double getCurrentSampleRate() override                   { return 48000.0; }
    int getCurrentBitDepth() override                        { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return connectedOutputs; }
    juce::BigInteger getActiveInputChannels() const override  { return connectedInputs; }
    int getOutputLatencyInSamples() override                 { return 0; }
    int getInputLatencyInSamples() override                  { return 0; }

    /** The server going away, as the framework's JACK device meets it: on the thread that
        calls this, the callback is stopped and the device closes, telling nobody. */
    void shutDown()
    {
        stop();
        opened = false;
    }

    /** What open() fails with, when not empty. */
    juce::String openError;

    /** Connections changed: the callback restarts with the connected ports, as in the
        framework's JACK device. */
    void connect (int inputBits, int outputBits)
    {
        auto* const running = callback;
        stop();
        connectedInputs = inputBits;
        connectedOutputs = outputBits;
        start (running);
    }

    /** One cycle of `numSamples` (up to 4 blocks): the input ports hold `inputValues`, the
        output ports `untouched` until the callback writes them. */
    void cycle (std::array<float, 2> inputValues, int numSamples = blockSize) noexcept
    {
        const float* passedInputs[2] {};
        float* passedOutputs[2] {};
        int numInputs = 0, numOutputs = 0;

        for (int port = 0; port < 2; ++port)
        {
            juce::FloatVectorOperations::fill (inputPorts[port].data(), inputValues[(size_t) port], numSamples);
            juce::FloatVectorOperations::fill (outputPorts[port].data(), untouched, numSamples);

            if (connectedInputs[port])   passedInputs[numInputs++] = inputPorts[port].data();
            if (connectedOutputs[port])  passedOutputs[numOutputs++] = outputPorts[port].data();
        }

        if (callback != nullptr && numInputs + numOutputs > 0)
            callback->audioDeviceIOCallbackWithContext (passedInputs, numInputs, passedOutputs, numOutputs, numSamples, {});
    }

    /** What output port `port` (0 or 1) held at sample `index` after the last cycle. */
    float output (int port, int index = 0) const noexcept    { return outputPorts[port][(size_t) index]; }

private:
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger connectedInputs, connectedOutputs;
    std::array<float, 4 * blockSize> inputPorts[2] {}, outputPorts[2] {};
};

} // namespace quorvel::test
