#include "StandaloneFilterApp.h"
#include "AlsaDevice.h"
#include "StandaloneWindow.h"
#include "AudioPluginAudioProcessor.h"
#include "export/UnfinishedWork.h"
#include "varrow/platform/WindowManagerAtoms.h"

namespace juce
{

namespace
{

const String productName { "Quorvel" };

/** PipeWire's ALSA device names its nodes "ALSA Playback" and "ALSA Capture" unless the
    PIPEWIRE_ALSA properties say otherwise; the user's own setting stands. Set while the
    process has one thread, before any device is opened. */
void nameNodesInPipeWire()
{
    const auto properties = "{ application.name = \"" + productName + "\" node.name = \"" + productName
                            + "\" node.description = \"" + productName + "\" }";
    setenv ("PIPEWIRE_ALSA", properties.toRawUTF8(), 0);
}

} // namespace

StandaloneFilterApp::StandaloneFilterApp()
{
    // Before the framework's X window system starts with the first window.
    varrow::WindowManagerAtoms::ensureExist();

    nameNodesInPipeWire();

    // The processor reads its wrapper type while it is being constructed.
    PluginHostType::jucePlugInClientCurrentWrapperType = AudioProcessor::wrapperType_Standalone;

    PropertiesFile::Options options;
    options.applicationName = productName + " Standalone";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support/Varrow's/" + productName;
    options.folderName = "~/.config/Varrow's/" + productName;
    appProperties.setStorageParameters (options);
}

StandaloneFilterApp::~StandaloneFilterApp() = default;

const String StandaloneFilterApp::getApplicationName()        { return productName; }
const String StandaloneFilterApp::getApplicationVersion()     { return JucePlugin_VersionString; }
bool StandaloneFilterApp::moreThanOneInstanceAllowed()        { return true; }
void StandaloneFilterApp::anotherInstanceStarted (const String&) {}

StandaloneFilterWindow* StandaloneFilterApp::createWindow()
{
    return new StandaloneWindow (getApplicationName(),
                                       LookAndFeel::getDefaultLookAndFeel().findColour (ResizableWindow::backgroundColourId),
                                       appProperties.getUserSettings(), false);
}

void StandaloneFilterApp::initialise (const String&)
{
    audioDevice = std::make_unique<DeferredAudioDevice> (*appProperties.getUserSettings(), *messages, productName);
    shell.setAudioStatus ([this] { return audioDevice->status(); });
    mainWindow.reset (createWindow());
    audioDevice->windowMade (mainWindow->getDeviceManager());

    applyWindowPreferences();
    mainWindow->setVisible (true);

    // The sound card opens once the window is up.
    MessageManager::callAsync ([this]
    {
        if (mainWindow != nullptr)
            audioDevice->open (mainWindow->getDeviceManager(), mainWindow->pluginHolder->getNumInputChannels(),
                               mainWindow->pluginHolder->getNumOutputChannels());
    });
}

void StandaloneFilterApp::applyWindowPreferences()
{
    // As the processor read them (it saved the file, so that it exists from the first start).
    const auto* processor = dynamic_cast<AudioPluginAudioProcessor*> (mainWindow->getAudioProcessor());

    if (processor == nullptr)
        return;

    if (processor->borderlessWindow)
        StandaloneWindowShell::setTitleBarHeight (*mainWindow, 0);

    if (processor->pinOnTop)
        mainWindow->setAlwaysOnTop (true);
}

void StandaloneFilterApp::shutdown()
{
    reportXRuns();

    // Every way out passes here, ctrl+c in a terminal too; not only the close button and "Quit".
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    closeDialogs();
    mainWindow = nullptr;

    if (audioDevice != nullptr)
        audioDevice->windowGone();

    appProperties.saveIfNeeded();

    // The window has gone; a take still being written on a slow disk gets its moment to be
    // finished before the process ends (otherwise the next start recovers it).
    UnfinishedWork::waitUntilNone (10000);
}

void StandaloneFilterApp::closeDialogs()
{
    // The audio settings, left open at a quit, refer to the window's device manager: they go
    // before it, and message boxes left open (an audio device lost) with it, while the
    // framework is still up. Deleting a dialog also ends its modal state.
    auto& desktop = Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* dialog = desktop.getComponent (i); dynamic_cast<DialogWindow*> (dialog) != nullptr
                                                     || dynamic_cast<AlertWindow*> (dialog) != nullptr)
            delete dialog;
}

namespace
{

/** "realtime yes, SCHED_FIFO, priority 70", "realtime no, <why>", or for a JACK device, whose
    server runs the audio thread, "realtime the server's". */
String realtimeOf (AudioIODevice& device)
{
    const auto* alsa = dynamic_cast<AlsaDevice*> (&device);

    if (alsa == nullptr || ! alsa->realtime().has_value())
        return "realtime the server's";

    return String ("realtime ") + (alsa->realtime()->granted() ? "yes, " : "no, ") + String (alsa->realtime()->describe());
}

} // namespace

void StandaloneFilterApp::reportXRuns() const
{
    // Long runs on a test server ask for the audio device's count of missed deadlines.
    const auto path = SystemStats::getEnvironmentVariable ("QUORVEL_XRUN_REPORT", {});

    if (path.isEmpty() || mainWindow == nullptr)
        return;

    auto* const device = mainWindow->getDeviceManager().getCurrentAudioDevice();
    File (path).replaceWithText (device != nullptr ? device->getTypeName() + " " + device->getName()
                                                         + "\nxruns " + String (audioDevice->dropouts())
                                                         + "\nrate " + String ((int) device->getCurrentSampleRate())
                                                         + "\nbuffer " + String (device->getCurrentBufferSizeSamples())
                                                         + "\n" + realtimeOf (*device) + "\n"
                                                   : String ("no device\n"),
                 false, false, "\n");
}

void StandaloneFilterApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    if (ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        Timer::callAfterDelay (100, []
        {
            if (auto* app = JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}

} // namespace juce

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new juce::StandaloneFilterApp();
}
