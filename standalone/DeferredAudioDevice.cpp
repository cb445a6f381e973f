#include "DeferredAudioDevice.h"
#include "JackBackEnd.h"
#include "varrow/platform/OnDemandDeviceType.h"

#include <utility>

const juce::String DeferredAudioDevice::settingsKey { "audioSetup" };
const juce::String DeferredAudioDevice::messageTitle { "Audio Device - Error" };

namespace
{

/** "\"name\" (type)", as the audio settings list the device. */
juce::String describe (const juce::String& name, const juce::String& type)
{
    return "\"" + name + "\" (" + type + ")";
}

/** The framework's reason, as the end of a sentence. */
juce::String because (const juce::String& error, const juce::String& type)
{
    if (error.startsWith ("No such device"))
        return type == JackBackEnd::typeName ? "no JACK server is running, or it has no client of that name"
                                             : "there is no such device";

    auto text = error.replace ("\r", " ").replace ("\n", " ").trim();

    while (text.contains ("  "))
        text = text.replace ("  ", " ");

    text = text.trimCharactersAtEnd (".!");
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}

} // namespace

DeferredAudioDevice::DeferredAudioDevice (juce::PropertySet& settingsToUse, varrow::UserMessages& messagesToUse,
                                          const juce::String& productName)
    : settings (settingsToUse), messages (messagesToUse), product (productName),
      storedText (settingsToUse.getValue (settingsKey))
{
    // No device names: the manager opens nothing and, finding no fault, tries no other device.
    juce::XmlElement noDevice ("DEVICESETUP");
    noDevice.setAttribute ("deviceType", "ALSA");
    settings.setValue (settingsKey, &noDevice);
}

DeferredAudioDevice::~DeferredAudioDevice() = default;

void DeferredAudioDevice::windowMade (juce::AudioDeviceManager& devices)
{
    restore();
    devices.addAudioDeviceType (std::make_unique<varrow::OnDemandDeviceType> (JackBackEnd::typeName, JackBackEnd::create));
    devices.addChangeListener (this);
    watched = &devices;
}

void DeferredAudioDevice::open (juce::AudioDeviceManager& devices, int inputChannels, int outputChannels)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::exchange (opened, true))
        return;

    const auto stored = juce::parseXML (storedText);

    if (stored == nullptr || ! stored->hasTagName ("DEVICESETUP"))
    {
        // Forgets the setup that opened nothing.
        if (const auto error = devices.initialiseWithDefaultDevices (inputChannels, outputChannels); error.isNotEmpty())
            tell (product + " could not open the default audio device: " + because (error, devices.getCurrentAudioDeviceType())
                  + ". Nothing is captured until a device is chosen in the audio settings.");

        return;
    }

    const auto error = devices.initialise (inputChannels, outputChannels, stored.get(), false);

    if (error.isEmpty())
        return;

    const auto type = stored->getStringAttribute ("deviceType");
    auto name = stored->getStringAttribute ("audioOutputDeviceName");

    for (const auto* key : { "audioDeviceName", "audioInputDeviceName" })
        if (name.isEmpty())
            name = stored->getStringAttribute (key);

    const auto wanted = product + " could not open the audio device " + describe (name, type) + ": " + because (error, type) + ".";
    const auto fallback = devices.initialiseWithDefaultDevices (inputChannels, outputChannels);

    if (const auto* device = devices.getCurrentAudioDevice(); fallback.isEmpty() && device != nullptr)
        tell (wanted + " It uses " + describe (device->getName(), device->getTypeName())
              + " instead; the audio settings choose another.");
    else
        tell (wanted + " Nothing is captured until a device is chosen in the audio settings.");
}

void DeferredAudioDevice::windowGone()
{
    watched = nullptr;
    playing = nullptr;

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

void DeferredAudioDevice::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* const device = watched != nullptr ? watched->getCurrentAudioDevice() : nullptr;

    if (device != nullptr && device->isPlaying())
    {
        playing = device;
        return;
    }

    // The device seen playing is still the chosen one, yet stopped with an error: nobody here
    // stopped it (the settings close a device before they open another).
    if (device != nullptr && device == playing && device->getLastError().isNotEmpty())
        tell (product + " lost the audio device " + describe (device->getName(), device->getTypeName()) + ": "
              + because (device->getLastError(), device->getTypeName())
              + ". Nothing is captured until a device is chosen in the audio settings.");

    playing = nullptr;
}

void DeferredAudioDevice::tell (const juce::String& text)
{
    messages.show (juce::MessageBoxIconType::InfoIcon, messageTitle, text);
}
