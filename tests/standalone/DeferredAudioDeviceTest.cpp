#include "DeferredAudioDevice.h"
#include "support/PackingDevice.h"
#include "support/TestEnvironment.h"
#include "varrow/platform/OnDemandDeviceType.h"
#include "varrow/platform/SteadyChannelsDevice.h"

#include <gtest/gtest.h>
#include <thread>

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

quorvel::test::RecordingMessages messages { std::make_shared<std::vector<quorvel::test::ShownMessage>>() };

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

    DeferredAudioDevice audio (settings, messages, "Quorvel");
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

        DeferredAudioDevice audio (settings, messages, "Quorvel");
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

    DeferredAudioDevice audio (settings, messages, "Quorvel");
    HolderStandIn holder (settings);
    audio.windowMade (holder.devices);
    audio.open (holder.devices, 0, 0);
    EXPECT_EQ (holder.devices.getCurrentAudioDeviceType(), "ALSA");

    // What the window stores as it goes (here, another device chosen meanwhile) stands.
    settings.setValue (DeferredAudioDevice::settingsKey, "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"chosen later\"/>");
    audio.windowGone();
    EXPECT_TRUE (settings.getValue (DeferredAudioDevice::settingsKey).contains ("chosen later"));
}

namespace
{

/** A back-end of the test's own, listed first: "works" (a JACK-like device kept steady, as
    JackBackEnd makes them) and "unplugged", whose device fails to open. */
class FakeType final : public juce::AudioIODeviceType
{
public:
    explicit FakeType (const juce::String& defaultDevice) : juce::AudioIODeviceType ("Fake"), byDefault (defaultDevice) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override                  { return { "works", "unplugged" }; }
    int getDefaultDeviceIndex (bool) const override                         { return getDeviceNames (false).indexOf (byDefault); }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? getDeviceNames (false).indexOf (device->getName()) : -1; }
    bool hasSeparateInputsAndOutputs() const override                       { return false; }

    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        const auto name = output.isNotEmpty() ? output : input;
        ports = new quorvel::test::PackingDevice (name, "Fake");

        if (name == "unplugged")
            ports->openError = "The card has gone.";

        return new varrow::SteadyChannelsDevice (std::unique_ptr<juce::AudioIODevice> (ports), "the device went away");
    }

    const juce::String byDefault;
    quorvel::test::PackingDevice* ports = nullptr;   // the last device made
};

juce::PropertySet settingsHolding (const juce::String& storedSetup)
{
    juce::PropertySet settings;

    if (storedSetup.isNotEmpty())
        settings.setValue (DeferredAudioDevice::settingsKey, storedSetup);

    return settings;
}

/** The standalone program's window as DeferredAudioDevice sees it: a device manager whose
    only back-end is the test's own, opened as the framework's holder opens it, then JACK's
    added on demand and the device opened once the window is up; and the user's messages. */
struct Window
{
    explicit Window (const juce::String& storedSetup, const juce::String& defaultDevice = "works")
        : settings (settingsHolding (storedSetup))
    {
        auto type = std::make_unique<FakeType> (defaultDevice);
        fake = type.get();
        devices.addAudioDeviceType (std::move (type));

        const auto handed = settings.getXmlValue (DeferredAudioDevice::settingsKey);
        devices.initialise (0, 0, handed.get(), true);
        audio.windowMade (devices);
        audio.open (devices, 2, 2);
    }

    ~Window()
    {
        devices.closeAudioDevice();
        audio.windowGone();
    }

    std::vector<quorvel::test::ShownMessage>& shown() const { return *messageLog; }

    juce::PropertySet settings;
    std::shared_ptr<std::vector<quorvel::test::ShownMessage>> messageLog = std::make_shared<std::vector<quorvel::test::ShownMessage>>();
    quorvel::test::RecordingMessages messages { messageLog };
    DeferredAudioDevice audio { settings, messages, "Quorvel" };
    juce::AudioDeviceManager devices;
    FakeType* fake = nullptr;
};

const juce::String storedFake (const juce::String& device)
{
    return "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"" + device + "\" audioOutputDeviceName=\"" + device + "\"/>";
}

} // namespace

TEST (DeferredAudioDevice, ADeviceThatCannotBeOpenedAtTheStartIsToldSayingWhichAndWhy)
{
    constexpr auto nothing = " Nothing is captured until a device is chosen in the audio settings.";
    struct Case { const char* what; juce::String stored; const char* byDefault; juce::String told; const char* playing; };

    const Case cases[] {
        { "the stored device works", storedFake ("works"), "works", {}, "works" },
        { "the stored device fails", storedFake ("unplugged"), "works",
          "Quorvel could not open the audio device \"unplugged\" (Fake): the card has gone. "
          "It uses \"works\" (Fake) instead; the audio settings choose another.", "works" },
        { "the stored device is not there", storedFake ("gone"), "works",
          "Quorvel could not open the audio device \"gone\" (Fake): there is no such device. "
          "It uses \"works\" (Fake) instead; the audio settings choose another.", "works" },
        { "the stored and the default device fail", storedFake ("unplugged"), "unplugged",
          juce::String ("Quorvel could not open the audio device \"unplugged\" (Fake): the card has gone.") + nothing, nullptr },
        { "nothing stored, the default device fails", {}, "unplugged",
          juce::String ("Quorvel could not open the default audio device: the card has gone.") + nothing, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Window window (c.stored, c.byDefault);
        const auto* device = window.devices.getCurrentAudioDevice();

        if (c.playing != nullptr)
        {
            ASSERT_NE (device, nullptr);
            EXPECT_EQ (device->getName(), c.playing);
        }
        else
        {
            EXPECT_EQ (device, nullptr);
        }

        if (c.told.isEmpty())
        {
            EXPECT_TRUE (window.shown().empty());
        }
        else
        {
            ASSERT_EQ (window.shown().size(), 1u);
            EXPECT_TRUE (quorvel::test::isMessage (window.shown()[0], juce::MessageBoxIconType::InfoIcon, "Audio Device - Error", c.told));
        }
    }
}

TEST (DeferredAudioDevice, ADeviceThatStopsByItselfIsToldOnceAndOnlyThen)
{
    Window window (storedFake ("works"));
    auto* ports = window.fake->ports;
    ASSERT_NE (window.devices.getCurrentAudioDevice(), nullptr);
    quorvel::test::runPendingMessages();

    // Connections changing restart the device beneath: nothing to tell.
    ports->connect (0b01, 0b11);
    ports->connect (0b11, 0b11);
    quorvel::test::runPendingMessages();
    EXPECT_TRUE (window.shown().empty());

    // The server goes, on a thread of its own.
    std::thread server ([ports] { ports->shutDown(); });
    server.join();
    ASSERT_TRUE (quorvel::test::dispatchMessagesUntil ([&window] { return ! window.shown().empty(); }));
    quorvel::test::runPendingMessages();

    ASSERT_EQ (window.shown().size(), 1u);
    EXPECT_TRUE (quorvel::test::isMessage (window.shown()[0], juce::MessageBoxIconType::InfoIcon, "Audio Device - Error",
                                           "Quorvel lost the audio device \"works\" (Fake): the device went away. "
                                           "Nothing is captured until a device is chosen in the audio settings."));

    // Chosen again in the audio settings, it plays; closed there, nothing is told.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    window.devices.getAudioDeviceSetup (setup);
    window.devices.closeAudioDevice();
    EXPECT_EQ (window.devices.setAudioDeviceSetup (setup, true), "");
    ASSERT_NE (window.devices.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (window.devices.getCurrentAudioDevice()->isPlaying());
    quorvel::test::runPendingMessages();

    window.devices.closeAudioDevice();
    quorvel::test::runPendingMessages();
    EXPECT_EQ (window.shown().size(), 1u);

    // JACK's back-end was added, and never looked for.
    const auto& types = window.devices.getAvailableDeviceTypes();
    const auto jack = std::find_if (types.begin(), types.end(), [] (auto* t) { return t->getTypeName() == "JACK"; });
    ASSERT_NE (jack, types.end());
    EXPECT_FALSE (dynamic_cast<varrow::OnDemandDeviceType&> (**jack).hasScanned());
}
