/*
 * Wraps a back-end device type built lazily by a factory. backEndCreated builds it and registers
 * the forwarder on first need, and backEndScanned also scans it once. Each query delegates to one
 * of the two. The scanned flag persists, so only an explicit scanForDevices rescans.
 */
#include "OnDemandDeviceType.h"

namespace varrow
{

OnDemandDeviceType::OnDemandDeviceType (const juce::String& name, Factory createBackEndToUse)
    : juce::AudioIODeviceType (name), createBackEnd (std::move (createBackEndToUse))
{
    jassert (createBackEnd != nullptr);
}

OnDemandDeviceType::~OnDemandDeviceType()
{
    // Only a back-end that has been created has the forwarder registered, so removal is needed
    // only then.
    if (backEnd != nullptr)
        backEnd->removeListener (&forwarder);
}

juce::AudioIODeviceType& OnDemandDeviceType::backEndCreated() const
{
    if (backEnd == nullptr)
    {
        backEnd = createBackEnd();
        jassert (backEnd != nullptr && backEnd->getTypeName() == getTypeName());
        backEnd->addListener (&forwarder);
    }

    return *backEnd;
}

juce::AudioIODeviceType& OnDemandDeviceType::backEndScanned() const
{
    auto& type = backEndCreated();

    // The first query scans and later ones reuse the list, so getDeviceNames followed by
    // createDevice scans only once.
    if (! scanned)
    {
        type.scanForDevices();
        scanned = true;
    }

    return type;
}

void OnDemandDeviceType::scanForDevices()
{
    // Asked for explicitly (the audio settings do when they show this type): always afresh.
    backEndCreated().scanForDevices();
    scanned = true;
}

juce::StringArray OnDemandDeviceType::getDeviceNames (bool wantInputNames) const
{
    return backEndScanned().getDeviceNames (wantInputNames);
}

int OnDemandDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return backEndScanned().getDefaultDeviceIndex (forInput);
}

int OnDemandDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return backEndScanned().getIndexOfDevice (device, asInput);
}

bool OnDemandDeviceType::hasSeparateInputsAndOutputs() const
{
    // Answering whether inputs and outputs are separate needs the back-end, but not a scan.
    return backEndCreated().hasSeparateInputsAndOutputs();
}

juce::AudioIODevice* OnDemandDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    return backEndScanned().createDevice (outputDeviceName, inputDeviceName);
}

} // namespace varrow
