#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The standalone program's audio device, opened once the window is shown.

    The framework's window opens the stored device while it is being made, after scanning
    every back-end it knows. The window is handed a setup that opens nothing instead; JACK's
    back-end joins on demand (JackBackEnd.h) and the stored setup, or the default device on a
    first start, is opened after the window is up. The window appears without waiting for the
    sound card, and JACK is touched only when the stored setup names it.

    @code
    DeferredAudioDevice audio (settings);        // before the window is made
    window.reset (new StandaloneFilterWindow (..., &settings, ...));
    audio.windowMade (window->getDeviceManager());
    window->setVisible (true);
    MessageManager::callAsync ([&] { audio.open (window->getDeviceManager(), inputs, outputs); });
    ...
    window = nullptr;
    audio.windowGone();
    @endcode

    Message thread.
*/
class DeferredAudioDevice
{
public:
    /** Sets the framework's "audioSetup" in `settings` to a setup that opens nothing, until
        windowMade(). The settings must outlive this object. */
    explicit DeferredAudioDevice (juce::PropertySet& settings);

    /** Puts the stored setup back and adds JACK's back-end to the window's device manager. */
    void windowMade (juce::AudioDeviceManager& devices);

    /** Opens the stored setup, or the default device when none is stored, with the channels
        the framework's holder asks for; once. */
    void open (juce::AudioDeviceManager& devices, int inputChannels, int outputChannels);

    /** After the window has gone: if the device was never opened, the window stored the setup
        that opens nothing as it went, and the stored one is put back. */
    void windowGone();

    static const juce::String settingsKey;   // the framework's key, "audioSetup"

private:
    void restore();

    juce::PropertySet& settings;
    const juce::String storedText;
    bool opened = false;
};
