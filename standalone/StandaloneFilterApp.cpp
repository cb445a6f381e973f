#include "StandaloneFilterApp.h"
#include "AudioPluginAudioProcessor.h"
#include "JackBackEnd.h"
#include "varrow/platform/OnDemandDeviceType.h"
#include "varrow/platform/WindowManagerAtoms.h"

namespace juce
{

namespace
{

const String productName { "Quorvel" };

// The framework's key for the audio device setup in the wrapper's settings.
const String audioSetupKey { "audioSetup" };

} // namespace

StandaloneFilterApp::StandaloneFilterApp()
{
    // Before the framework's X window system starts with the first window.
    varrow::WindowManagerAtoms::ensureExist();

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
    return new StandaloneFilterWindow (getApplicationName(),
                                       LookAndFeel::getDefaultLookAndFeel().findColour (ResizableWindow::backgroundColourId),
                                       appProperties.getUserSettings(), false);
}

void StandaloneFilterApp::initialise (const String&)
{
    // The window's device manager opens the stored device as the window is made, after
    // scanning every back-end it knows: JACK joins only afterwards (JackBackEnd.h says why).
    // A stored JACK setup is handed over as one that opens nothing, so that the manager does
    // not fall back to another device, and is opened once JACK is there.
    auto& settings = *appProperties.getUserSettings();
    const auto storedSetupText = settings.getValue (audioSetupKey);
    const auto storedSetup = parseXML (storedSetupText);
    const bool storedOnJack = storedSetup != nullptr && storedSetup->getStringAttribute ("deviceType") == JackBackEnd::typeName;

    if (storedOnJack)
    {
        XmlElement noDevice ("DEVICESETUP");
        noDevice.setAttribute ("deviceType", "ALSA");
        settings.setValue (audioSetupKey, &noDevice);
    }

    mainWindow.reset (createWindow());

    auto& devices = mainWindow->getDeviceManager();
    devices.addAudioDeviceType (std::make_unique<varrow::OnDemandDeviceType> (JackBackEnd::typeName, JackBackEnd::create));

    if (storedOnJack)
    {
        settings.setValue (audioSetupKey, storedSetupText);
        const auto& holder = *mainWindow->pluginHolder;
        devices.initialise (holder.getNumInputChannels(), holder.getNumOutputChannels(), storedSetup.get(), true);
    }

    applyWindowPreferences();
    mainWindow->setVisible (true);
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

    mainWindow = nullptr;
    appProperties.saveIfNeeded();
}

void StandaloneFilterApp::reportXRuns() const
{
    // Long runs on a test server ask for the audio device's count of missed deadlines.
    const auto path = SystemStats::getEnvironmentVariable ("QUORVEL_XRUN_REPORT", {});

    if (path.isEmpty() || mainWindow == nullptr)
        return;

    const auto* device = mainWindow->getDeviceManager().getCurrentAudioDevice();
    File (path).replaceWithText (device != nullptr ? device->getTypeName() + " " + device->getName() + "\nxruns "
                                                         + String (device->getXRunCount()) + "\n"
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
