#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "varrow/platform/UserMessages.h"

/** The standalone program's audio device, opened once the window is shown, and its failures
    told to the user.

    The framework's window opens the stored device while it is being made, after scanning
    every back-end it knows. The window is handed a setup that opens nothing instead; JACK's
    back-end joins on demand (JackBackEnd.h) and the stored setup, or the default device on a
    first start, is opened after the window is up. The window appears without waiting for the
    sound card, and JACK is touched only when the stored setup names it.

    A device that cannot be opened, or that stops by itself later (the JACK server stopping),
    leaves the capture standing still: an "Audio Device - Error" message says which device
    and why, instead of silence. A stored device that gives way to the default one stays the
    stored choice: unless the user chooses another meanwhile, the settings keep it for the
    next start.

    The framework's ALSA back-end is replaced by the program's (AlsaBackEnd.h): its audio
    thread asks real-time scheduling, and a refusal is told once, with the fix, in an
    "Audio Device - Warning" message. On PipeWire's ALSA devices, with no stored rate, the
    device opens at the graph's rate rather than the framework's 44.1 kHz, which PipeWire
    would resample.

    The dropouts the devices report are counted for as long as the program runs, across
    devices and restarts; status() says what runs, with that count.

    @code
    DeferredAudioDevice audio (settings, messages, "Quorvel");   // before the window is made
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
class DeferredAudioDevice final : private juce::ChangeListener,
                                  private juce::Timer
{
public:
    /** Sets the framework's "audioSetup" in `settings` to a setup that opens nothing, until
        windowMade(). The settings and the messages must outlive this object, and this object
        the window's device manager. */
    DeferredAudioDevice (juce::PropertySet& settings, varrow::UserMessages& messages, const juce::String& productName);
    ~DeferredAudioDevice() override;

    /** Puts the stored setup back, adds JACK's back-end to the window's device manager and
        watches it until windowGone(). */
    void windowMade (juce::AudioDeviceManager& devices);

    /** Opens the stored setup, or the default device when none is stored, with the channels
        the framework's holder asks for; once. A stored device that fails gives way to the
        default one, as in the framework; either failing is told to the user. */
    void open (juce::AudioDeviceManager& devices, int inputChannels, int outputChannels);

    /** After the window (and its device manager) has gone: if the device was never opened,
        the window stored the setup that opens nothing as it went, and the stored one is put
        back. */
    void windowGone();

    /** The dropouts the devices reported since the program started. */
    int dropouts();

    /** What runs, for the audio settings: the device's buffer size and rate, the dropouts, the
        audio thread's scheduling, and under PipeWire how the graph's quantum is changed; one
        short line each. */
    juce::String status();

    static const juce::String settingsKey;   // the framework's key, "audioSetup"
    static const juce::String messageTitle;  // "Audio Device - Error"
    static const juce::String warningTitle;  // "Audio Device - Warning"

private:
    void restore();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void tell (const juce::String& text);
    void openAtGraphRate (juce::AudioDeviceManager& devices);
    void tellIfNotRealtime (juce::AudioIODevice& device);
    bool stillTheFallback() const;

    static bool storesRate (const juce::XmlElement* setup);

    juce::PropertySet& settings;
    varrow::UserMessages& messages;
    const juce::String product;
    const juce::String storedText;
    bool opened = false;

    juce::AudioDeviceManager* watched = nullptr;
    juce::AudioIODevice* playing = nullptr;   // the device last seen playing, until it stops

    // The default device opened in place of the stored one, until the user chooses another.
    bool fellBack = false;
    juce::String fallbackType;
    juce::AudioDeviceManager::AudioDeviceSetup fallbackSetup;

    bool toldNotRealtime = false;

    // The dropout count: the devices' before the one counted now, and the one counted now.
    int dropoutsBefore = 0, dropoutsNow = 0;
    juce::AudioIODevice* counted = nullptr;
};
