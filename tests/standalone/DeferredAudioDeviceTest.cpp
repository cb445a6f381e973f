#include "DeferredAudioDevice.h"

#include <gtest/gtest.h>

namespace
{

const juce::String storedJack { "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" "
                                "audioOutputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\"/>" };

/** What the framework's holder does with the settings: opens what "audioSetup" holds as the
    window is made, and stores the device manager's setup as the window goes. */
struct HolderStandIn
{
    explicit HolderStandIn (juce::PropertySet& settingsToUse) : settings (settingsToUse)
    {
        const auto setup = settings.getXmlValue (DeferredAudioDevice::settingsKey);
        devices.initialise (0, 0, setup.get(), true);
    }

    void windowGoes()
    {
        const auto setup = devices.createStateXml();
        settings.setValue (DeferredAudioDevice::settingsKey, setup.get());
    }

    juce::PropertySet& settings;
    juce::AudioDeviceManager devices;
};

juce::StringArray typeNames (juce::AudioDeviceManager& devices)
{
    juce::StringArray names;

    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    return names;
}

} // namespace

TEST (DeferredAudioDevice, TheWindowIsHandedASetupThatOpensNothingAndTheStoredOneIsPutBack)
{
    juce::PropertySet settings;
    settings.setValue (DeferredAudioDevice::settingsKey, storedJack);

    DeferredAudioDevice audio (settings);
    const auto handed = settings.getXmlValue (DeferredAudioDevice::settingsKey);
    ASSERT_NE (handed, nullptr);
    EXPECT_TRUE (handed->hasTagName ("DEVICESETUP"));
    EXPECT_FALSE (handed->hasAttribute ("audioInputDeviceName") || handed->hasAttribute ("audioOutputDeviceName")
                  || handed->hasAttribute ("audioDeviceName"));

    HolderStandIn holder (settings);
    EXPECT_EQ (holder.devices.getCurrentAudioDevice(), nullptr);

    audio.windowMade (holder.devices);
    EXPECT_EQ (settings.getValue (DeferredAudioDevice::settingsKey), storedJack);

    // JACK is listed, but not looked for until it is wanted.
    EXPECT_TRUE (typeNames (holder.devices).contains ("JACK"));
}

TEST (DeferredAudioDevice, AWindowClosedBeforeTheDeviceOpenedLeavesTheStoredSetup)
{
    for (const auto& stored : { storedJack, juce::String() })
    {
        SCOPED_TRACE (stored.isEmpty() ? "nothing stored" : "JACK stored");
        juce::PropertySet settings;

        if (stored.isNotEmpty())
            settings.setValue (DeferredAudioDevice::settingsKey, stored);

        DeferredAudioDevice audio (settings);
        HolderStandIn holder (settings);
        audio.windowMade (holder.devices);

        // Quit before the device opened: the holder stores the setup that opened nothing.
        holder.windowGoes();
        audio.windowGone();

        EXPECT_EQ (settings.getValue (DeferredAudioDevice::settingsKey), stored);
        EXPECT_EQ (settings.containsKey (DeferredAudioDevice::settingsKey), stored.isNotEmpty());
    }
}

TEST (DeferredAudioDevice, OnceOpenedTheSetupTheWindowStoresStands)
{
    // A stored setup that opens no device: nothing here depends on the machine's sound cards.
    const juce::String storedNoDevice { "<DEVICESETUP deviceType=\"ALSA\"/>" };
    juce::PropertySet settings;
    settings.setValue (DeferredAudioDevice::settingsKey, storedNoDevice);

    DeferredAudioDevice audio (settings);
    HolderStandIn holder (settings);
    audio.windowMade (holder.devices);
    audio.open (holder.devices, 0, 0);
    EXPECT_EQ (holder.devices.getCurrentAudioDeviceType(), "ALSA");

    // What the window stores as it goes (here, another device chosen meanwhile) stands.
    settings.setValue (DeferredAudioDevice::settingsKey, "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"chosen later\"/>");
    audio.windowGone();
    EXPECT_TRUE (settings.getValue (DeferredAudioDevice::settingsKey).contains ("chosen later"));
}
