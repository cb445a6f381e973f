#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace varrow
{

/** An audio back-end that comes into being, and looks for its devices, only when something
    asks for them: the audio settings listing its devices, or a stored setup that names it.
    Until then it is a name in the device manager's list of types and costs nothing.

    The device manager scans every type it holds as it opens the stored device; a back-end
    added as one of these after that is left alone until it is wanted.

    @code
    deviceManager.addAudioDeviceType (std::make_unique<OnDemandDeviceType> ("JACK", createJack));
    @endcode

    Message thread, as every device type.
*/
class OnDemandDeviceType final : public juce::AudioIODeviceType
{
public:
    using Factory = std::function<std::unique_ptr<juce::AudioIODeviceType>()>;

    /** `createBackEnd` makes the real type, of the same name, on the first call that needs it. */
    OnDemandDeviceType (const juce::String& name, Factory createBackEnd);
    ~OnDemandDeviceType() override;

    /** Whether the back-end has looked for its devices yet. */
    bool hasScanned() const noexcept { return scanned; }

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    /** Passes the back-end's "device list changed" on to this type's listeners. */
    struct ListChangeForwarder final : juce::AudioIODeviceType::Listener
    {
        explicit ListChangeForwarder (OnDemandDeviceType& ownerToTell) : owner (ownerToTell) {}
        void audioDeviceListChanged() override { owner.callDeviceChangeListeners(); }
        OnDemandDeviceType& owner;
    };

    juce::AudioIODeviceType& backEndCreated() const;
    juce::AudioIODeviceType& backEndScanned() const;

    Factory createBackEnd;
    // Made and scanned from const queries: the manager asks for names before anything else.
    mutable ListChangeForwarder forwarder { *this };
    mutable std::unique_ptr<juce::AudioIODeviceType> backEnd;
    mutable bool scanned = false;
};

} // namespace varrow
