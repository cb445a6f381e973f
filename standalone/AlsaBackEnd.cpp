/*
 * Provides an ALSA device type that forwards scanning, device names and default indices to the
 * framework's own ALSA type. Each device it creates is wrapped in an AlsaDevice. The wrapper gets
 * a PipeWire clock when either device name is a PipeWire device, and a callback that asks for
 * real-time scheduling of a thread.
 */
#include "AlsaBackEnd.h"
#include "AlsaDevice.h"

namespace
{

/** The framework's ALSA type, its devices wrapped. */
class RealtimeAlsaType final : public juce::AudioIODeviceType
{
public:
    RealtimeAlsaType()
        : juce::AudioIODeviceType (AlsaBackEnd::typeName),
          framework (juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
    {
        jassert (framework != nullptr);
    }

    void scanForDevices() override                                    { framework->scanForDevices(); }
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return framework->getDeviceNames (wantInputNames); }
    int getDefaultDeviceIndex (bool forInput) const override          { return framework->getDefaultDeviceIndex (forInput); }
    bool hasSeparateInputsAndOutputs() const override                 { return framework->hasSeparateInputsAndOutputs(); }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        // The devices this type hands out are AlsaDevice wrappers, which the framework type cannot
        // find. Unwrapping to the inner device lets the framework type look up the index.
        if (auto* alsa = dynamic_cast<AlsaDevice*> (device))
            device = &alsa->getInnerDevice();

        return framework->getIndexOfDevice (device, asInput);
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        auto device = std::unique_ptr<juce::AudioIODevice> (framework->createDevice (outputDeviceName, inputDeviceName));

        // When the framework creates no device, this type creates none either.
        if (device == nullptr)
            return nullptr;

        std::optional<varrow::PipeWireClock> graph;

        // The graph is queried only for PipeWire devices. For any other device the optional stays
        // empty.
        if (AlsaBackEnd::isPipeWireDevice (outputDeviceName) || AlsaBackEnd::isPipeWireDevice (inputDeviceName))
            graph = varrow::PipeWireGraph::query();

        return new AlsaDevice (std::move (device), graph, [] (pid_t thread)
        {
            return varrow::RealtimeScheduling().request (thread);
        });
    }

private:
    const std::unique_ptr<juce::AudioIODeviceType> framework;
};

} // namespace

bool AlsaBackEnd::isPipeWireDevice (const juce::String& deviceName)
{
    // A case-insensitive substring match, so both "PipeWire Sound Server" and "pipewire" count.
    return deviceName.containsIgnoreCase ("PipeWire");
}

std::unique_ptr<juce::AudioIODeviceType> AlsaBackEnd::create()
{
    return std::make_unique<RealtimeAlsaType>();
}
