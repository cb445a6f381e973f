/*
 * Tests DeferredAudioDevice against the order of calls the standalone program makes. First the
 * DeferredAudioDevice is constructed from the settings. Then a device manager is initialised from
 * what the settings hold, followed by windowMade, open, and finally windowGone after the manager's
 * setup has been stored. Test back-ends stand in for the machine's audio: FakeType wraps
 * PackingDevices in SteadyChannelsDevice, and GraphType wraps a RateDevice in AlsaDevice with a
 * fixed PipeWire clock and a real-time request that is always refused. The tests check which
 * device plays, what each setting holds at the end, and which messages reach the RecordingMessages
 * log.
 */
#include "AlsaDevice.h"
#include "DeferredAudioDevice.h"
#include "support/PackingDevice.h"
#include "support/TestEnvironment.h"
#include "varrow/platform/OnDemandDeviceType.h"
#include "varrow/platform/SteadyChannelsDevice.h"

#include <gtest/gtest.h>
#include <future>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{

// A setup naming JACK's "system" ports at 48000 Hz and 512 samples, which the tests expect to be
// held back while the window is made and then put back unchanged.
const juce::String storedJack { "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" "
                                "audioOutputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\"/>" };

/** What the framework's holder does with the settings: opens what "audioSetup" holds as the
    window is made, and stores the device manager's setup as the window goes. */
struct HolderStandIn
{
    // Runs after DeferredAudioDevice's constructor has rewritten the setting, so what it opens is
    // the setup DeferredAudioDevice handed over, not the stored one.
    explicit HolderStandIn (juce::PropertySet& settingsToUse) : settings (settingsToUse)
    {
        const auto setup = settings.getXmlValue (DeferredAudioDevice::settingsKey);
        // Zero input and output channels, with the last argument asking the manager to fall back
        // to a default device if the setup fails to open.
        devices.initialise (0, 0, setup.get(), true);
    }

    // Overwrites the setting with whatever the manager holds; when nothing was opened, that is the
    // setup that opens nothing, which windowGone must then undo.
    void windowGoes()
    {
        const auto setup = devices.createStateXml();
        settings.setValue (DeferredAudioDevice::settingsKey, setup.get());
    }

    juce::PropertySet& settings;
    juce::AudioDeviceManager devices;
};

// Shared by the tests that never look at what was shown; the vector only grows and nothing clears
// it.
quorvel::test::RecordingMessages messages { std::make_shared<std::vector<quorvel::test::ShownMessage>>() };

// Collects the type name of each back-end the manager lists, so a test can look for "JACK" without
// opening any of them.
juce::StringArray typeNames (juce::AudioDeviceManager& devices)
{
    juce::StringArray names;

    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    return names;
}

} // namespace

// Construction must swap the stored setup for one naming no device, and windowMade must restore
// the stored string character for character.
TEST (DeferredAudioDevice, TheWindowIsHandedASetupThatOpensNothingAndTheStoredOneIsPutBack)
{
    juce::PropertySet settings;
    settings.setValue (DeferredAudioDevice::settingsKey, storedJack);

    DeferredAudioDevice audio (settings, messages, "Quorvel");
    const auto handed = settings.getXmlValue (DeferredAudioDevice::settingsKey);
    ASSERT_NE (handed, nullptr);
    EXPECT_TRUE (handed->hasTagName ("DEVICESETUP"));
    // If any of these three attributes were present, the holder's initialise could open a device
    // before the window is up.
    EXPECT_FALSE (handed->hasAttribute ("audioInputDeviceName") || handed->hasAttribute ("audioOutputDeviceName")
                  || handed->hasAttribute ("audioDeviceName"));

    HolderStandIn holder (settings);
    EXPECT_EQ (holder.devices.getCurrentAudioDevice(), nullptr);

    // After windowMade, the key holds storedJack again, so a crash from here on leaves the user's
    // choice stored.
    audio.windowMade (holder.devices);
    EXPECT_EQ (settings.getValue (DeferredAudioDevice::settingsKey), storedJack);

    // JACK is listed, but not looked for until it is wanted.
    EXPECT_TRUE (typeNames (holder.devices).contains ("JACK"));
}

// Runs once with JACK stored and once with nothing stored; in the second case the key must end up
// absent, not holding the empty setup the holder wrote.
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
        // windowGone comes after windowGoes on purpose: the holder has just overwritten the key,
        // and windowGone must put the stored value back over it.
        audio.windowGone();

        EXPECT_EQ (settings.getValue (DeferredAudioDevice::settingsKey), stored);
        // For the empty case, getValue gives an empty string whether or not the key exists, so
        // containsKey is what proves the key was removed.
        EXPECT_EQ (settings.containsKey (DeferredAudioDevice::settingsKey), stored.isNotEmpty());
    }
}

// Once open has run, the setting the window writes on its way out is the user's, and windowGone
// must leave it as written.
TEST (DeferredAudioDevice, OnceOpenedTheSetupTheWindowStoresStands)
{
    // A stored setup that opens no device: nothing here depends on the machine's sound cards.
    const juce::String storedNoDevice { "<DEVICESETUP deviceType=\"ALSA\"/>" };
    juce::PropertySet settings;
    settings.setValue (DeferredAudioDevice::settingsKey, storedNoDevice);

    DeferredAudioDevice audio (settings, messages, "Quorvel");
    HolderStandIn holder (settings);
    audio.windowMade (holder.devices);
    // Opening with zero channels still selects the stored ALSA type, which the next line checks,
    // without needing a sound card.
    audio.open (holder.devices, 0, 0);
    EXPECT_EQ (holder.devices.getCurrentAudioDeviceType(), "ALSA");

    // What the window stores as it goes (here, another device chosen meanwhile) stands.
    settings.setValue (DeferredAudioDevice::settingsKey, "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"chosen later\"/>");
    // In contrast with the previous test, here windowGone runs after open, so the "chosen later"
    // setup written just above stays in place.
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
    // The device the back-end reports as default is set by byDefault; a name missing from the list
    // gives an index of -1 through indexOf.
    explicit FakeType (const juce::String& defaultDevice) : juce::AudioIODeviceType ("Fake"), byDefault (defaultDevice) {}

    void scanForDevices() override {}
    // Only these three names exist, so storedFake ("gone") names a device the back-end does not
    // have.
    juce::StringArray getDeviceNames (bool) const override                  { return { "works", "unplugged", "other" }; }
    int getDefaultDeviceIndex (bool) const override                         { return getDeviceNames (false).indexOf (byDefault); }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? getDeviceNames (false).indexOf (device->getName()) : -1; }
    bool hasSeparateInputsAndOutputs() const override                       { return false; }

    // Takes the output name, or the input name if the output name is empty. Each call makes a new
    // PackingDevice and wraps it in a SteadyChannelsDevice, which owns it through the unique_ptr.
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        const auto name = output.isNotEmpty() ? output : input;
        ports = new quorvel::test::PackingDevice (name, "Fake");

        // The open error surfaces in the shown text with its first letter lowered, for example ":
        // the card has gone.", as the expected messages below require.
        if (name == "unplugged")
            ports->openError = "The card has gone.";

        // "the device went away" is the reason that later appears in the "lost the audio device"
        // message.
        return new varrow::SteadyChannelsDevice (std::unique_ptr<juce::AudioIODevice> (ports), "the device went away");
    }

    const juce::String byDefault;
    // A raw pointer into the wrapper's PackingDevice, overwritten on every createDevice; it stays
    // usable only as long as that wrapper exists.
    quorvel::test::PackingDevice* ports = nullptr;   // the last device made
};

// An empty stored setup leaves the key absent rather than set to an empty value, which matters for
// the "nothing stored" cases.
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
        // The fake type is added before initialise, so the handed setup and any fallback device
        // are looked up among its devices.
        devices.addAudioDeviceType (std::move (type));

        const auto handed = settings.getXmlValue (DeferredAudioDevice::settingsKey);
        devices.initialise (0, 0, handed.get(), true);
        audio.windowMade (devices);
        // Asks for two inputs and two outputs; this is where the stored device is actually tried
        // and where any error message is raised.
        audio.open (devices, 2, 2);
    }

    // Closes the device before windowGone, following the same order as the holder sequence in the
    // test that stores the setup by hand.
    ~Window()
    {
        devices.closeAudioDevice();
        audio.windowGone();
    }

    std::vector<quorvel::test::ShownMessage>& shown() const { return *messageLog; }

    juce::PropertySet settings;
    // Declared before messages, which keeps a copy of this pointer, so the window and its
    // RecordingMessages record into the same vector.
    std::shared_ptr<std::vector<quorvel::test::ShownMessage>> messageLog = std::make_shared<std::vector<quorvel::test::ShownMessage>>();
    quorvel::test::RecordingMessages messages { messageLog };
    // Declared after settings and messages because it is constructed from both in declaration
    // order.
    DeferredAudioDevice audio { settings, messages, "Quorvel" };
    juce::AudioDeviceManager devices;
    FakeType* fake = nullptr;
};

// Builds a Fake setup naming the device as both input and output; for example storedFake ("works")
// yields deviceType "Fake" with both names set to "works".
const juce::String storedFake (const juce::String& device)
{
    return "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"" + device + "\" audioOutputDeviceName=\"" + device + "\"/>";
}

} // namespace

TEST (DeferredAudioDevice, ADeviceThatCannotBeOpenedAtTheStartIsToldSayingWhichAndWhy)
{
    // Appended when no device ends up playing, as in the last two cases.
    constexpr auto nothing = " Nothing is captured until a device is chosen in the audio settings.";
    struct Case { const char* what; juce::String stored; const char* byDefault; juce::String told; const char* playing; };

    // The stored device either plays, gives way to the default "works" with a note that the next
    // start retries it, or, when the default also fails, nothing plays at all.
    const Case cases[] {
        { "the stored device works", storedFake ("works"), "works", {}, "works" },
        { "the stored device fails", storedFake ("unplugged"), "works",
          "Quorvel could not open the audio device \"unplugged\" (Fake): the card has gone. "
          "It uses \"works\" (Fake) instead, until another device is chosen in the audio settings; "
          "the next start tries \"unplugged\" (Fake) again.", "works" },
        { "the stored device is not there", storedFake ("gone"), "works",
          "Quorvel could not open the audio device \"gone\" (Fake): there is no such device. "
          "It uses \"works\" (Fake) instead, until another device is chosen in the audio settings; "
          "the next start tries \"gone\" (Fake) again.", "works" },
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

        // An empty expected text means no message at all; otherwise exactly one, with the info
        // icon and the error title.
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
    // Clears messages posted during opening, so that later checks see only what the connection
    // changes and the shutdown cause.
    quorvel::test::runPendingMessages();

    // Connections changing restart the device beneath: nothing to tell.
    ports->connect (0b01, 0b11);
    // Two connection changes restart the inner device; the steady wrapper must keep these restarts
    // from being reported as a lost device.
    ports->connect (0b11, 0b11);
    quorvel::test::runPendingMessages();
    EXPECT_TRUE (window.shown().empty());

    // The server goes, on a thread of its own.
    std::thread server ([ports] { ports->shutDown(); });
    server.join();
    ASSERT_TRUE (quorvel::test::dispatchMessagesUntil ([&window] { return ! window.shown().empty(); }));
    // Pumps the messages still pending, so a second report, if any, would already be counted by
    // the size check below.
    quorvel::test::runPendingMessages();

    ASSERT_EQ (window.shown().size(), 1u);
    EXPECT_TRUE (quorvel::test::isMessage (window.shown()[0], juce::MessageBoxIconType::InfoIcon, "Audio Device - Error",
                                           "Quorvel lost the audio device \"works\" (Fake): the device went away. "
                                           "Nothing is captured until a device is chosen in the audio settings."));

    // Chosen again in the audio settings, it plays; closed there, nothing is told.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    window.devices.getAudioDeviceSetup (setup);
    window.devices.closeAudioDevice();
    // An empty string from setAudioDeviceSetup means the device reopened; choosing it in the
    // settings must bring it back playing.
    EXPECT_EQ (window.devices.setAudioDeviceSetup (setup, true), "");
    ASSERT_NE (window.devices.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (window.devices.getCurrentAudioDevice()->isPlaying());
    quorvel::test::runPendingMessages();

    // A close made in the settings is the user's own doing, so the message count must stay at one.
    window.devices.closeAudioDevice();
    quorvel::test::runPendingMessages();
    EXPECT_EQ (window.shown().size(), 1u);

    // JACK's back-end was added, and never looked for.
    const auto& types = window.devices.getAvailableDeviceTypes();
    const auto jack = std::find_if (types.begin(), types.end(), [] (auto* t) { return t->getTypeName() == "JACK"; });
    ASSERT_NE (jack, types.end());
    // A dynamic_cast to a reference throws std::bad_cast if the JACK type is not an
    // OnDemandDeviceType. hasScanned being false shows that JACK was never probed.
    EXPECT_FALSE (dynamic_cast<varrow::OnDemandDeviceType&> (**jack).hasScanned());
}

// Each pass builds a Window, stores the manager's setup the way the holder would, and records what
// the key holds once the window is gone.
TEST (DeferredAudioDevice, AStoredDeviceThatGaveWayStaysTheChoiceUntilTheUserMakesAnother)
{
    for (const bool userChooses : { false, true })
    {
        SCOPED_TRACE (userChooses ? "another device chosen" : "nothing chosen");
        juce::String storedAtTheEnd;

        {
            Window window (storedFake ("unplugged"));
            ASSERT_NE (window.devices.getCurrentAudioDevice(), nullptr);
            EXPECT_EQ (window.devices.getCurrentAudioDevice()->getName(), "works");
            ASSERT_EQ (window.shown().size(), 1u);
            EXPECT_TRUE (window.shown()[0].text.contains ("the next start tries \"unplugged\" (Fake) again"));
            quorvel::test::runPendingMessages();

            if (userChooses)
            {
                juce::AudioDeviceManager::AudioDeviceSetup setup;
                window.devices.getAudioDeviceSetup (setup);
                // Setting both names to "other" and passing true to setAudioDeviceSetup makes this
                // a choice of the user's, which must replace the stored "unplugged".
                setup.inputDeviceName = setup.outputDeviceName = "other";
                ASSERT_EQ (window.devices.setAudioDeviceSetup (setup, true), "");
                quorvel::test::runPendingMessages();
            }

            // The holder stores the manager's setup as the window goes; then the window is gone.
            const auto setup = window.devices.createStateXml();
            window.settings.setValue (DeferredAudioDevice::settingsKey, setup.get());
            window.devices.closeAudioDevice();
            window.audio.windowGone();
            storedAtTheEnd = window.settings.getValue (DeferredAudioDevice::settingsKey);
        }

        // The quotes around the name make sure an attribute value is matched, not just some text
        // inside another string.
        EXPECT_EQ (storedAtTheEnd.contains ("\"unplugged\""), ! userChooses) << storedAtTheEnd;
        EXPECT_EQ (storedAtTheEnd.contains ("\"other\""), userChooses) << storedAtTheEnd;
    }
}

namespace
{

/** A device with the rates a PipeWire ALSA device offers, a dropout count, and the rate and
    buffer size it was opened with. Like the framework's ALSA device it runs a thread named
    "JUCE ALSA" from open to close. */
class RateDevice final : public juce::AudioIODevice
{
public:
    RateDevice() : juce::AudioIODevice ("PipeWire Sound Server", "Graph") {}
    ~RateDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override       { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override        { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override   { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override      { return { 128, 256, 512, 1024 }; }
    int getDefaultBufferSize() override                      { return 512; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double sampleRate, int bufferSize) override
    {
        // Ends any thread from an earlier open first, so a reopen never leaves two threads running
        // or joins a promise that is already spent.
        close();
        rate = sampleRate;
        size = bufferSize;
        opened = true;
        // Each open starts counting dropouts again, so any total kept across reopens has to be
        // summed by the caller.
        xruns = 0;

        // started is captured by reference, so open waits on named.get() until the new thread has
        // reported its id; threadId is set before open returns.
        std::promise<pid_t> started;
        auto named = started.get_future();
        // A promise can be fulfilled only once, so each open makes a fresh closing promise and
        // moves its future into the thread.
        closing = std::promise<void>();
        thread = std::thread ([this, &started, closed = closing.get_future()]
        {
            pthread_setname_np (pthread_self(), AlsaDevice::threadName);
            started.set_value (gettid());
            closed.wait();
        });
        threadId = named.get();
        return {};
    }

    // Calls stop first so the callback hears audioDeviceStopped. Calling close again is harmless,
    // since the thread is no longer joinable after the first join.
    void close() override
    {
        stop();
        opened = false;

        if (thread.joinable())
        {
            closing.set_value();
            thread.join();
        }
    }

    bool isOpen() override                                   { return opened; }
    // The callback is told it is about to start before it is stored, and isPlaying goes by whether
    // one is stored.
    void start (juce::AudioIODeviceCallback* callback) override
    {
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);

        playing = callback;
    }
    void stop() override
    {
        // std::exchange clears the stored callback before telling it, so each started callback is
        // told it stopped only once.
        if (auto* callback = std::exchange (playing, nullptr))
            callback->audioDeviceStopped();
    }
    bool isPlaying() override                                { return playing != nullptr; }
    juce::String getLastError() override                     { return {}; }
    int getCurrentBufferSizeSamples() override               { return size; }
    double getCurrentSampleRate() override                   { return rate; }
    int getCurrentBitDepth() override                        { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override  { return 3; }
    int getOutputLatencyInSamples() override                 { return 0; }
    int getInputLatencyInSamples() override                  { return 0; }
    int getXRunCount() const noexcept override               { return xruns; }

    double rate = 0;
    int size = 0, xruns = 0;
    bool opened = false;
    juce::AudioIODeviceCallback* playing = nullptr;
    pid_t threadId = 0;
    std::thread thread;
    std::promise<void> closing;
};

/** A back-end with one PipeWire device whose graph runs at 48 kHz with a forced quantum of
    256, and a kernel that refuses real-time scheduling. */
class GraphType final : public juce::AudioIODeviceType
{
public:
    GraphType() : juce::AudioIODeviceType ("Graph") {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override                  { return { "PipeWire Sound Server" }; }
    int getDefaultDeviceIndex (bool) const override                         { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override                       { return false; }

    // Each device is given the same clock: 48000 Hz, with a forced quantum of 256 that the test
    // expects to override both the usual quantum of 1024 and any stored buffer size.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        varrow::PipeWireClock graph;
        graph.rate = 48000;
        graph.quantum = 1024;
        graph.minQuantum = 32;
        graph.maxQuantum = 2048;
        graph.forcedQuantum = 256;

        made = new RateDevice();
        // AlsaDevice takes ownership of the RateDevice. The function it is given logs the thread
        // id each time and returns a Result whose why is set, which is the refusal the warning
        // reports.
        return new AlsaDevice (std::unique_ptr<juce::AudioIODevice> (made), graph, [this] (pid_t threadId)
        {
            askedFor.push_back (threadId);
            varrow::RealtimeScheduling::Result refused;
            refused.why = "the system allows this user no real-time priority";
            return refused;
        });
    }

    // Overwritten on each createDevice; it points into the AlsaDevice that owns it.
    RateDevice* made = nullptr;     // the last device made
    std::vector<pid_t> askedFor;    // the threads real-time scheduling was asked for
};

// Built in the same order as Window, over the graph back-end; shown is the log that messages
// records into.
struct GraphWindow
{
    explicit GraphWindow (const juce::String& storedSetup) : settings (settingsHolding (storedSetup))
    {
        auto type = std::make_unique<GraphType>();
        graph = type.get();
        devices.addAudioDeviceType (std::move (type));

        const auto handed = settings.getXmlValue (DeferredAudioDevice::settingsKey);
        devices.initialise (0, 0, handed.get(), true);
        audio.windowMade (devices);
        audio.open (devices, 2, 2);
    }

    ~GraphWindow()
    {
        devices.closeAudioDevice();
        audio.windowGone();
    }

    juce::PropertySet settings;
    std::shared_ptr<std::vector<quorvel::test::ShownMessage>> shown = std::make_shared<std::vector<quorvel::test::ShownMessage>>();
    quorvel::test::RecordingMessages messages { shown };
    DeferredAudioDevice audio { settings, messages, "Quorvel" };
    juce::AudioDeviceManager devices;
    GraphType* graph = nullptr;
};

} // namespace

// With no rate stored, the graph's 48000 Hz is used; a stored 44100 Hz wins. In every case the
// buffer is 256, not the stored 512.
TEST (DeferredAudioDevice, APipeWireDeviceOpensAtTheGraphsRateAndQuantumUnlessTheUserChoseARate)
{
    const juce::String device { "audioInputDeviceName=\"PipeWire Sound Server\" audioOutputDeviceName=\"PipeWire Sound Server\"" };
    struct Case { const char* what; juce::String stored; double rate; };

    const Case cases[] {
        { "nothing stored", {}, 48000.0 },
        { "no rate stored", "<DEVICESETUP deviceType=\"Graph\" " + device + " audioDeviceBufferSize=\"512\"/>", 48000.0 },
        { "a rate stored", "<DEVICESETUP deviceType=\"Graph\" " + device + " audioDeviceRate=\"44100.0\" audioDeviceBufferSize=\"512\"/>", 44100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GraphWindow window (c.stored);
        auto* running = window.devices.getCurrentAudioDevice();
        ASSERT_NE (running, nullptr);
        EXPECT_EQ (running->getCurrentSampleRate(), c.rate);

        // The graph's forced quantum is the size that runs, shown and offered.
        EXPECT_EQ (running->getCurrentBufferSizeSamples(), 256);
        EXPECT_EQ (running->getAvailableBufferSizes(), juce::Array<int> ({ 256 }));
        // The int cast drops the ".0", so the expected text reads, for example, "Running: 256
        // samples at 44100 Hz".
        EXPECT_TRUE (window.audio.status().contains ("Running: 256 samples at " + juce::String ((int) c.rate) + " Hz"));
        EXPECT_TRUE (window.audio.status().contains ("pw-metadata -n settings 0 clock.force-quantum"));
    }
}

TEST (DeferredAudioDevice, ARefusedRealtimeThreadIsToldOnceAndDropoutsAreKeptAcrossRestarts)
{
    GraphWindow window ("<DEVICESETUP deviceType=\"Graph\" audioOutputDeviceName=\"PipeWire Sound Server\" audioDeviceRate=\"48000.0\"/>");
    // Shows the real-time warning posted during open, so the count checked at the end includes it.
    quorvel::test::runPendingMessages();
    // Set directly on the device made last, so dropouts() must be reading the live count.
    window.graph->made->xruns = 3;
    EXPECT_EQ (window.audio.dropouts(), 3);
    EXPECT_EQ (window.graph->askedFor, std::vector<pid_t> { window.graph->made->threadId });

    // Reopened (as a buffer size chosen in the settings does): its count starts again.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    window.devices.getAudioDeviceSetup (setup);
    window.devices.closeAudioDevice();
    // Closing and setting the setup again opens the device afresh; open resets its count to zero
    // and asks for real-time scheduling again for the new thread.
    ASSERT_EQ (window.devices.setAudioDeviceSetup (setup, true), "");
    quorvel::test::runPendingMessages();
    window.graph->made->xruns = 2;
    // Three dropouts from before the reopen plus two after give 5, showing the earlier count was
    // kept and added to the new one.
    EXPECT_EQ (window.audio.dropouts(), 5);

    // Each open asks for its own thread; the refusal is told once.
    ASSERT_EQ (window.graph->askedFor.size(), 2u);
    EXPECT_EQ (window.graph->askedFor[1], window.graph->made->threadId);
    EXPECT_TRUE (window.audio.status().contains ("Dropouts the devices reported since the start: 5."));

    // Two refusals were logged in askedFor, yet only one warning may have been shown.
    ASSERT_EQ (window.shown->size(), 1u);
    const auto& told = (*window.shown)[0];
    EXPECT_EQ (told.title, "Audio Device - Warning");
    EXPECT_TRUE (told.text.contains ("without real-time scheduling: the system allows this user no real-time priority"));
    EXPECT_TRUE (told.text.contains ("sudo adduser $USER audio"));
}
