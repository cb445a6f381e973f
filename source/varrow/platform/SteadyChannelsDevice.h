#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace varrow
{

/** An audio device that keeps the channels it was opened with, whatever the device beneath
    it does with them.

    The framework's JACK device hands its callback only the channels whose ports are
    connected, packed together, and restarts the callback whenever a connection comes or
    goes. Ports connected or disconnected one at a time then restart the processor with
    one output or none (layouts it does not support), or feed the right port from the left
    channel. This device presents every channel it was opened with, always, each in its
    place, and starts its callback once: an output whose port is not connected writes into
    a scratch buffer, an input whose port is not connected reads silence, and the restarts
    beneath only rearrange the channels. One input connected alone feeds every input
    channel, as the framework's player feeds a processor from a one-input device: a mono
    source is heard and captured on both sides.

    @code
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        if (auto* device = Base::createDevice (output, input))
            return new SteadyChannelsDevice (std::unique_ptr<juce::AudioIODevice> (device));

        return nullptr;
    }
    @endcode

    The device beneath may also stop by itself, for good: the framework's JACK device closes
    when the server stops or drops its client, and tells nobody. This device then hands its
    callback audioDeviceError() with `stoppedAlone` (also its getLastError() from then on)
    and audioDeviceStopped(), on the message thread, so that the device's owner hears of it.
    A restart beneath (stopped and started again by a connection change) is no such stop.

    Message thread, as every device. The device beneath must stop calling its callback
    before it starts it again, as the framework's devices do; it may stop from any thread.
    The audio callback neither allocates nor locks.
*/
class SteadyChannelsDevice final : public juce::AudioIODevice,
                                   private juce::AudioIODeviceCallback,
                                   private juce::AsyncUpdater
{
public:
    /** Takes over `device`, not yet opened. `stoppedAlone` says why the device beneath stops
        by itself, as the end of a sentence ("the server stopped"). */
    SteadyChannelsDevice (std::unique_ptr<juce::AudioIODevice> device, const juce::String& stoppedAlone);
    ~SteadyChannelsDevice() override;

    /** The device beneath, for its type's look-ups. */
    juce::AudioIODevice& getInnerDevice() const noexcept { return *inner; }

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;

    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    /** The channels opened, connected or not. */
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    bool hasControlPanel() const override;
    bool showControlPanel() override;
    bool setAudioPreprocessingEnabled (bool shouldBeEnabled) override;
    int getXRunCount() const noexcept override;

private:
    // The device beneath calls these.
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    /** After the device beneath stopped: whether it stopped by itself, and if so, telling the callback. */
    void handleAsyncUpdate() override;

    void passBlock (const float* const* inputChannelData, int numInputChannels,
                    float* const* outputChannelData, int numOutputChannels,
                    int offset, int numSamples, const juce::AudioIODeviceCallbackContext& context) noexcept;

    std::unique_ptr<juce::AudioIODevice> inner;
    const juce::String whyStoppedAlone;
    bool stoppedByItself = false;                      // since the last open
    juce::BigInteger inputs, outputs;                  // opened: what the callback is given
    juce::AudioIODeviceCallback* callback = nullptr;   // written only while the device beneath is stopped

    // Set while the device beneath is stopped (its start calls audioDeviceAboutToStart first).
    std::vector<int> inputPlaces, outputPlaces;        // per channel passed from beneath: its place, or -1
    int loneInput = -1;                                // the one input passed that is ours, when alone
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    juce::AudioBuffer<float> silence, scratch;
};

} // namespace varrow
