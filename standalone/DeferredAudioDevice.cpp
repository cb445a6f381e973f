#include "DeferredAudioDevice.h"
#include "JackBackEnd.h"
#include "varrow/platform/OnDemandDeviceType.h"

#include <utility>

const juce::String DeferredAudioDevice::settingsKey { "audioSetup" };

DeferredAudioDevice::DeferredAudioDevice (juce::PropertySet& settingsToUse)
    : settings (settingsToUse), storedText (settingsToUse.getValue (settingsKey))
{
    // No device names: the manager opens nothing and, finding no fault, tries no other device.
    juce::XmlElement noDevice ("DEVICESETUP");
    noDevice.setAttribute ("deviceType", "ALSA");
    settings.setValue (settingsKey, &noDevice);
}

void DeferredAudioDevice::windowMade (juce::AudioDeviceManager& devices)
{
    restore();
    devices.addAudioDeviceType (std::make_unique<varrow::OnDemandDeviceType> (JackBackEnd::typeName, JackBackEnd::create));
}

void DeferredAudioDevice::open (juce::AudioDeviceManager& devices, int inputChannels, int outputChannels)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::exchange (opened, true))
        return;

    if (const auto stored = juce::parseXML (storedText); stored != nullptr && stored->hasTagName ("DEVICESETUP"))
        devices.initialise (inputChannels, outputChannels, stored.get(), true);
    else
        devices.initialiseWithDefaultDevices (inputChannels, outputChannels);   // forgets the setup that opened nothing
}

void DeferredAudioDevice::windowGone()
{
    if (! opened)
        restore();
}

void DeferredAudioDevice::restore()
{
    if (storedText.isEmpty())
        settings.removeValue (settingsKey);
    else
        settings.setValue (settingsKey, storedText);
}
