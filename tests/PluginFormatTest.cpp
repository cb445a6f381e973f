// The VST3 and LV2 plug-ins as built, loaded through the framework's own hosting classes as a
// host loads them: found, described, passing audio through and keeping their state. This
// program has the framework of its own and not the shared code; each plug-in brings its copy.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "support/ChildProcess.h"
#include "support/NoDisplay.h"
#include "support/XErrors.h"

namespace juce
{
// The framework's own message pump, which its modal loops use; those are not built here.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{

//==============================================================================
struct PluginFormatCase
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
    juce::String folderToSearch;     // where the format looks for plug-ins
    juce::String fileOrIdentifier;   // the plug-in in it: a bundle or a URI
};

void PrintTo (const PluginFormatCase& c, std::ostream* os)   { *os << c.name; }

const PluginFormatCase formatCases[]
{
    { "VST3",
      [] { return std::make_unique<juce::VST3PluginFormat>(); },
      juce::File (QUORVEL_VST3_BUNDLE).getParentDirectory().getFullPathName(),
      QUORVEL_VST3_BUNDLE },
    { "LV2",
      [] { return std::make_unique<juce::LV2PluginFormat>(); },
      juce::File (QUORVEL_LV2_BUNDLE).getParentDirectory().getFullPathName(),
      QUORVEL_LV2_URI },
};

// Printed by that process once the first instance's folder request has been made.
const char* const requestMadeLine = "the folder request has been made";

// This program started again to make one plug-in's first instance in a fresh process.
constexpr const char* firstInstanceFlag = "--first-instance-on-bare-display";

// This program started again to make and destroy one plug-in's instances in quick succession.
constexpr const char* comeAndGoFlag = "--instances-come-and-go";

constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 512;

/** The plug-in's own parameters: all the host lists but the bypass it adds for the format. */
juce::Array<juce::AudioProcessorParameter*> pluginParameters (const juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> result;

    for (auto* p : instance.getParameters())
        if (p != instance.getBypassParameter())
            result.add (p);

    return result;
}

juce::AudioProcessorParameter* freezeParameter (const juce::AudioPluginInstance& instance)
{
    for (auto* p : pluginParameters (instance))
        if (p->getName (64) == "Freeze")
            return p;

    return nullptr;
}

/** Runs the message loop until done() or for at most this long. */
void dispatchMessagesUntil (const std::function<bool()>& done, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

void dispatchMessagesFor (int milliseconds)
{
    dispatchMessagesUntil ([] { return false; }, milliseconds);
}

void processBlock (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}

void processSilentBlock (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, maxBlockSize);
    buffer.clear();
    processBlock (instance, buffer);
}

/** A sine on the left, a ramp on the right, each with a different offset: no two neighbouring
    samples alike, and no sample the plug-in could produce by mistake (silence, a copy of the
    other channel, a block repeated). */
float testSignal (int channel, int n)
{
    if (channel == 0)
        return 0.5f * std::sin ((float) n * 0.031f) + 0.001f;

    return -0.9f + (float) (n % 9000) * 0.0002f;
}

/** Adds the format to the manager and finds the plug-in in it; false when there is not
    exactly one. */
bool findPlugin (const PluginFormatCase& formatCase, juce::AudioPluginFormatManager& manager,
                 juce::PluginDescription& description)
{
    manager.addFormat (formatCase.makeFormat().release());
    auto& format = *manager.getFormat (manager.getNumFormats() - 1);

    format.searchPathsForPlugins (juce::FileSearchPath (formatCase.folderToSearch), true, false);

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, formatCase.fileOrIdentifier);

    if (found.size() != 1)
        return false;

    description = *found[0];
    return true;
}

//==============================================================================
class PluginFormatTest : public ::testing::TestWithParam<PluginFormatCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (findPlugin (GetParam(), manager, description)) << "no single plug-in at " << GetParam().fileOrIdentifier;
    }

    void TearDown() override
    {
        // The host's handler hears every X error, the plug-in's included; none may come.
        EXPECT_EQ (quorvel::test::xErrorCount(), 0) << quorvel::test::firstXError();
        quorvel::test::resetXErrors();
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = manager.createPluginInstance (description, sampleRate, maxBlockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    std::unique_ptr<juce::AudioPluginInstance> createPreparedInstance()
    {
        auto instance = createInstance();

        if (instance != nullptr)
            instance->prepareToPlay (sampleRate, maxBlockSize);

        return instance;
    }

    juce::AudioPluginFormatManager manager;
    juce::PluginDescription description;
};

TEST_P (PluginFormatTest, DescribesItselfAsQuorvelByVarrowWithStereoInAndOut)
{
    EXPECT_EQ (description.name, "Quorvel");
    EXPECT_EQ (description.manufacturerName, "Varrow");
    EXPECT_FALSE (description.isInstrument);

    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Quorvel");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getLatencySamples(), 0);
}

TEST_P (PluginFormatTest, HasOneParameterFreezeThatIsOffOrOn)
{
    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto parameters = pluginParameters (*instance);
    ASSERT_EQ (parameters.size(), 1);

    const auto& freeze = *parameters[0];
    EXPECT_EQ (freeze.getName (64), "Freeze");
    EXPECT_EQ (freeze.getText (0.0f, 64), "Off");
    EXPECT_EQ (freeze.getText (1.0f, 64), "On");
    EXPECT_EQ (freeze.getValue(), 0.0f);
    EXPECT_EQ (freeze.getCurrentValueAsText(), "Off");
}

TEST_P (PluginFormatTest, PassesItsInputThroughSampleForSample)
{
    const auto instance = createPreparedInstance();
    ASSERT_NE (instance, nullptr);

    int position = 0;

    for (const int blockSize : { 512, 1, 64, 511, 100, 37, 512, 256, 3, 512 })
    {
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, testSignal (c, position + i));

        processBlock (*instance, buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (c, i), testSignal (c, position + i))
                    << "channel " << c << ", sample " << position + i << " (a block of " << blockSize << ")";

        position += blockSize;
    }

    instance->releaseResources();
}

TEST_P (PluginFormatTest, KeepsFreezeOnThroughItsStateInAnotherInstance)
{
    const auto first = createPreparedInstance();
    ASSERT_NE (first, nullptr);
    auto* freeze = freezeParameter (*first);
    ASSERT_NE (freeze, nullptr);

    // The change reaches the plug-in with the next block; a host may save right after it.
    freeze->setValueNotifyingHost (1.0f);
    processSilentBlock (*first);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    const auto second = createPreparedInstance();
    ASSERT_NE (second, nullptr);
    auto* restoredFreeze = freezeParameter (*second);
    ASSERT_NE (restoredFreeze, nullptr);
    ASSERT_EQ (restoredFreeze->getCurrentValueAsText(), "Off");

    // An LV2 plug-in tells its host the values it restored with its next block.
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    processSilentBlock (*second);
    dispatchMessagesUntil ([&] { return restoredFreeze->getValue() == 1.0f; }, 2000);

    EXPECT_EQ (restoredFreeze->getValue(), 1.0f);
    EXPECT_EQ (restoredFreeze->getCurrentValueAsText(), "On");

    juce::MemoryBlock savedAgain;
    second->getStateInformation (savedAgain);
    EXPECT_TRUE (savedAgain == saved) << "the restored instance saves other bytes ("
                                  << savedAgain.getSize() << " instead of " << saved.getSize() << ")";
}

TEST_P (PluginFormatTest, OpensItsEditorInAWindow)
{
    const auto instance = createPreparedInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    dispatchMessagesFor (500);

    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);
    EXPECT_TRUE (editor->isShowing());

    editor = nullptr;
    dispatchMessagesFor (100);
}

// A display without a window manager, as on CI machines, kiosks and validators' virtual
// displays: none of the atoms a window manager makes exists there until a client makes them.
// Inserting the first instance with no recording folder stored opens the folder request.
TEST_P (PluginFormatTest, TheFirstInstanceOnABareDisplayRaisesNoXErrorInTheHost)
{
    const quorvel::test::PrivateXServer server;
    ASSERT_NE (server.display(), "") << server.problem();

    const auto run = quorvel::test::runSelf ({ firstInstanceFlag, GetParam().name },
                                             { "DISPLAY=" + server.display(), "XAUTHORITY" }, 60);

    EXPECT_TRUE (run.exited && run.exitCode == 0) << run.describe();

    // The host creates the instance on its own thread: the request must still be made on the
    // plug-in's message thread, where the framework checks every window it is given. (What the
    // framework's own shutdown does on the host's thread afterwards is not ours to check.)
    const auto made = run.errors.substr (0, run.errors.find (requestMadeLine));
    EXPECT_EQ (made.find ("JUCE Assertion failure"), std::string::npos) << run.describe();
}

// A scan, a preset browser or an undo makes an instance and destroys it again at once. With no
// folder stored, each instance asks for one from the plug-in's own message thread while the host
// destroys it on the host's: nothing the instance posted may run once it has gone, whether its
// request was still waiting, being shown, or shown. The instances live from no time at all to
// a little longer than a request takes to show, so that their ends meet every one of those.
TEST_P (PluginFormatTest, InstancesMadeAndDestroyedInQuickSuccessionWithNoFolderStoredLeaveNothingRunning)
{
    const quorvel::test::PrivateXServer server;
    ASSERT_NE (server.display(), "") << server.problem();

    const auto run = quorvel::test::runSelf ({ comeAndGoFlag, GetParam().name },
                                             { "DISPLAY=" + server.display(), "XAUTHORITY" }, 240);

    EXPECT_TRUE (run.exited && run.exitCode == 0) << run.describe();
}

std::string formatName (const ::testing::TestParamInfo<PluginFormatCase>& format)
{
    return format.param.name;
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginFormatTest, ::testing::ValuesIn (formatCases), formatName);

//==============================================================================
/** HOME and the XDG folders in a fresh temporary folder for this process, so that the plug-in
    never touches the user's files; with a recording folder stored in the preferences, unless
    asked not to, so that the plug-in does not ask for one. */
class TemporaryHome
{
public:
    explicit TemporaryHome (bool storeRecordingFolder = true)
    {
        std::string pattern = "/tmp/quorvel-format-home-XXXXXX";

        if (mkdtemp (pattern.data()) == nullptr)
            std::abort();

        folder = juce::File (pattern);
        setenv ("HOME", pattern.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);

        // Captures live in shared memory: a folder of this home's own there.
        std::string captures = "/dev/shm/quorvel-format-captures-XXXXXX";

        if (mkdtemp (captures.data()) == nullptr)
            std::abort();

        captureFolder = juce::File (captures);
        setenv ("QUORVEL_CAPTURE_ROOT", captures.c_str(), 1);

        juce::XmlElement preferences ("PROPERTIES");

        const auto store = [&preferences] (const juce::String& name, const juce::String& text)
        {
            auto* value = preferences.createNewChildElement ("VALUE");
            value->setAttribute ("name", name);
            value->setAttribute ("val", text);
        };

        if (storeRecordingFolder)
        {
            const auto recordings = folder.getChildFile ("Recordings");
            recordings.createDirectory();
            store ("Recording Path", recordings.getFullPathName());
        }

       #if defined (QUORVEL_PLUGINS_LEAK_CHECKED)
        // The framework's GLX attachment never frees the visual it is given (the OpenGL tests
        // run without the leak check for it); the editor draws in software here.
        store ("OpenGL", "0");
       #endif

        if (preferences.getNumChildElements() == 0)
            return;

        const auto file = folder.getChildFile (".config/Varrow's/Quorvel/Quorvel.vasettings");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (preferences.toString());
    }

    ~TemporaryHome()
    {
        folder.deleteRecursively();
        captureFolder.deleteRecursively();
    }

private:
    juce::File folder, captureFolder;
};

/** findPlugin for the format case named `formatName`; says so on stdout when there is none. */
bool findNamedPlugin (const juce::String& formatName, juce::AudioPluginFormatManager& manager,
                      juce::PluginDescription& description)
{
    const auto* formatCase = std::find_if (std::begin (formatCases), std::end (formatCases),
                                           [&] (const PluginFormatCase& c) { return formatName == c.name; });

    if (formatCase != std::end (formatCases) && findPlugin (*formatCase, manager, description))
        return true;

    std::printf ("no %s plug-in\n", formatName.toRawUTF8());
    return false;
}

/** In a fresh process started by TheFirstInstanceOnABareDisplayRaisesNoXErrorInTheHost, with
    no recording folder stored: makes the first instance of the format named, waits for its
    folder request and counts the X errors that reach this host meanwhile. 0 when the request
    showed and none came. */
int firstInstanceOnABareDisplay (const juce::String& formatName)
{
    const TemporaryHome home (false);
    quorvel::test::recordXErrors();
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::AudioPluginFormatManager manager;
    juce::PluginDescription description;

    if (! findNamedPlugin (formatName, manager, description))
        return 2;

    juce::String error;
    auto instance = manager.createPluginInstance (description, sampleRate, maxBlockSize, error);

    if (instance == nullptr)
    {
        std::printf ("no instance: %s\n", error.toRawUTF8());
        return 2;
    }

    // The plug-in shows the request from its own message thread; looked for every 50 ms.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    bool shown = false;

    while (! (shown = quorvel::test::isWindowTitledShowing ("Set Recording Directory")) && juce::Time::getMillisecondCounter() < end)
        dispatchMessagesFor (50);

    dispatchMessagesFor (500);   // the errors of what was made, if any, come back
    std::fprintf (stderr, "%s\n", requestMadeLine);
    instance = nullptr;
    dispatchMessagesFor (100);

    if (! shown)
        std::printf ("no folder request was shown\n");

    if (quorvel::test::xErrorCount() != 0)
        std::printf ("%d X errors reached the host; the first: %s\n", quorvel::test::xErrorCount(),
                     quorvel::test::firstXError().c_str());

    return shown && quorvel::test::xErrorCount() == 0 ? 0 : 1;
}

/** In a fresh process started by InstancesMadeAndDestroyedInQuickSuccession..., with no
    recording folder stored: makes and destroys instances of the format named one after another
    on this host's message thread, which runs its loop as a host's does, each instance living a
    little longer than the one before, from no time at all to 40 ms. 0 when every instance was
    made (a crash ends the process). */
int instancesComeAndGo (const juce::String& formatName)
{
    const TemporaryHome home (false);
    quorvel::test::ignoreXErrors();
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::AudioPluginFormatManager manager;
    juce::PluginDescription description;

    if (! findNamedPlugin (formatName, manager, description))
        return 2;

    constexpr int rounds = 24;
    constexpr int longestLifeMs = 40;

    for (int round = 0; round < rounds; ++round)
    {
        juce::String error;
        auto instance = manager.createPluginInstance (description, sampleRate, maxBlockSize, error);

        if (instance == nullptr)
        {
            std::printf ("no instance in round %d: %s\n", round, error.toRawUTF8());
            return 2;
        }

        dispatchMessagesFor (round * longestLifeMs / rounds);
        instance = nullptr;
    }

    dispatchMessagesFor (100);
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    quorvel::test::useGivenDisplayOrNone();

    if (argc == 3 && std::strcmp (argv[1], firstInstanceFlag) == 0)
        return firstInstanceOnABareDisplay (argv[2]);

    if (argc == 3 && std::strcmp (argv[1], comeAndGoFlag) == 0)
        return instancesComeAndGo (argv[2]);

    // Before the framework (or a plug-in) first looks the home folder up.
    const TemporaryHome home;
    quorvel::test::recordXErrors();

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
