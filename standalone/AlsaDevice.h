#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "varrow/platform/PipeWireGraph.h"
#include "varrow/platform/RealtimeScheduling.h"

#include <functional>
#include <memory>
#include <optional>

/** An ALSA device of the framework, with its audio thread made real-time and, on PipeWire's
    ALSA devices, the buffer size that really runs.

    The framework starts its ALSA thread as an ordinary time-shared thread, which a busy
    machine preempts for whole periods. Once the device beneath has opened (its thread is
    running, the callback not yet started), the thread is asked real-time scheduling
    (varrow::RealtimeScheduling: SCHED_FIFO, or RealtimeKit); realtime() says what came of it.
    The audio thread itself makes no call for it.

    PipeWire's ALSA devices hand their audio to the PipeWire graph, which runs at its own
    rate and quantum: a period of another size is cut or gathered into quanta, and the size
    the framework shows is not the one that runs. On such a device (`graph` set) the device
    opens with the quantum the graph runs a client at (the forced quantum, or the size asked
    within the graph's bounds) and offers only those sizes.

    Message thread, as every device; the callback goes to the device beneath unchanged.
*/
class AlsaDevice final : public juce::AudioIODevice
{
public:
    using Scheduler = std::function<varrow::RealtimeScheduling::Result (pid_t)>;

    /** Takes over `device`, not yet opened. `graph`: the PipeWire graph's clock when the device
        is one of PipeWire's. `scheduler` makes a thread of this process real-time. */
    AlsaDevice (std::unique_ptr<juce::AudioIODevice> device, std::optional<varrow::PipeWireClock> graph, Scheduler scheduler);
    ~AlsaDevice() override;

    juce::AudioIODevice& getInnerDevice() const noexcept { return *inner; }

    /** The PipeWire graph's clock when this is one of PipeWire's devices. */
    const std::optional<varrow::PipeWireClock>& pipeWireGraph() const noexcept { return graph; }

    /** What came of asking real-time scheduling for the audio thread at the last open;
        nothing before an open. */
    const std::optional<varrow::RealtimeScheduling::Result>& realtime() const noexcept { return scheduling; }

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
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    bool hasControlPanel() const override;
    bool showControlPanel() override;
    bool setAudioPreprocessingEnabled (bool shouldBeEnabled) override;
    int getXRunCount() const noexcept override;

    /** The framework's name for its ALSA thread. */
    static constexpr const char* threadName = "JUCE ALSA";

    /** The threads of this process of that name, by kernel thread id. */
    static std::vector<pid_t> threadsNamed (const char* name);

private:
    void makeAudioThreadRealtime (const std::vector<pid_t>& before);

    std::unique_ptr<juce::AudioIODevice> inner;
    const std::optional<varrow::PipeWireClock> graph;
    const Scheduler scheduler;
    std::optional<varrow::RealtimeScheduling::Result> scheduling;
};
