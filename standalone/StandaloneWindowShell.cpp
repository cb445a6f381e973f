/*
 * Serves each request by finding the StandaloneFilterWindow that encloses the given view. When the
 * view has no such window, a request does nothing or answers false or zero. The shell installs
 * itself on construction and removes itself on destruction. The audio settings use
 * AudioSettingsPanel once a status function has been set, and the framework's dialog before that.
 */
#include "StandaloneWindowShell.h"
#include "AudioSettingsPanel.h"

StandaloneWindowShell::StandaloneWindowShell()
{
    install (this);
}

StandaloneWindowShell::~StandaloneWindowShell()
{
    install (nullptr);
}

void StandaloneWindowShell::setAudioStatus (std::function<juce::String()> status)
{
    audioStatus = std::move (status);
}

juce::StandaloneFilterWindow* StandaloneWindowShell::windowOf (juce::Component& view)
{
    return view.findParentComponentOfClass<juce::StandaloneFilterWindow>();
}

bool StandaloneWindowShell::hasWindow (juce::Component& view)
{
    return windowOf (view) != nullptr;
}

int StandaloneWindowShell::titleBarHeight (juce::Component& view)
{
    if (auto* window = windowOf (view))
        return window->getTitleBarHeight();

    return 0;
}

void StandaloneWindowShell::setTitleBarHeight (juce::Component& view, int height)
{
    if (auto* window = windowOf (view))
        setTitleBarHeight (*window, height);
}

void StandaloneWindowShell::setTitleBarHeight (juce::DocumentWindow& window, int height)
{
    // The difference is taken before the height changes. Example: a 26-pixel bar set to 0 gives
    // -26, so the window shrinks by 26 pixels and its content keeps its height.
    const int change = height - window.getTitleBarHeight();
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (height);
    window.setBounds (window.getBounds().withHeight (window.getHeight() + change));
}

void StandaloneWindowShell::showAudioSettings (juce::Component& view)
{
    auto* window = windowOf (view);

    if (window == nullptr)
        return;

    auto& holder = *window->pluginHolder;

    // Without a status function or a processor, the framework's dialog is shown instead.
    if (audioStatus == nullptr || holder.processor == nullptr)
    {
        holder.showAudioSettingsDialog();
        return;
    }

    // The channels the framework's own dialog offers: the processor's main buses'.
    const auto channels = [&holder] (bool isInput)
    {
        const auto* bus = holder.processor->getBus (isInput, 0);
        // A missing main bus offers zero channels; a stereo default layout offers two.
        return bus != nullptr ? bus->getDefaultLayout().size() : 0;
    };

    AudioSettingsPanel::show (holder.deviceManager, channels (true), channels (false), holder.getMuteInputValue(), audioStatus);
}

void StandaloneWindowShell::saveState (juce::Component& view)
{
    if (auto* window = windowOf (view))
        window->pluginHolder->savePluginState();
}

void StandaloneWindowShell::quit()
{
    juce::JUCEApplicationBase::quit();
}
