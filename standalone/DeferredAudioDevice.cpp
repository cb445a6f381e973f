/*
 * Keeps the framework's window from opening the stored audio device while it is built. The
 * constructor saves the stored setup text and writes a placeholder that names no device.
 * windowMade() writes the text back and installs the ALSA and JACK device types created on demand,
 * then open() opens the stored or default device once. A change listener and a one-second timer
 * then watch the window's manager: they notice when the user leaves the fallback device, report a
 * playing device that stops with an error, warn once about missing real-time scheduling, and add
 * up dropout counts across devices. windowGone() clears every pointer into the manager.
 */
#include "DeferredAudioDevice.h"
#include "AlsaBackEnd.h"
#include "AlsaDevice.h"
#include "JackBackEnd.h"
#include "varrow/platform/OnDemandDeviceType.h"

#include <utility>

const juce::String DeferredAudioDevice::settingsKey { "audioSetup" };
const juce::String DeferredAudioDevice::messageTitle { "Audio Device - Error" };
const juce::String DeferredAudioDevice::warningTitle { "Audio Device - Warning" };

namespace
{

/** "\"name\" (type)", as the audio settings list the device. */
juce::String describe (const juce::String& name, const juce::String& type)
{
    // For example, name "hw:0" and type "ALSA" give "\"hw:0\" (ALSA)".
    return "\"" + name + "\" (" + type + ")";
}

/** The framework's reason, as the end of a sentence. */
juce::String because (const juce::String& error, const juce::String& type)
{
    // The framework's "No such device" reasons are replaced by plain ones, with a separate one for
    // JACK.
    if (error.startsWith ("No such device"))
        return type == JackBackEnd::typeName ? "no JACK server is running, or it has no client of that name"
                                             : "there is no such device";

    // Other errors are flattened to one line, repeated spaces are collapsed, and a trailing "." or
    // "!" is dropped. The first letter is lower-cased so the reason reads after a colon and before
    // the caller's full stop. For example, "Device busy.\n" becomes "device busy".
    auto text = error.replace ("\r", " ").replace ("\n", " ").trim();

    // A single replace only halves a run of spaces (four become two), so it repeats until none are
    // doubled.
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
    // The window has already read the placeholder, so the real setup goes back into the settings
    // from here on.
    restore();

    // The program's ALSA back-end in place of the framework's, under its name; scanned when
    // the device opens, after the window is up.
    for (auto* type : devices.getAvailableDeviceTypes())
    {
        if (type->getTypeName() == AlsaBackEnd::typeName)
        {
            // The manager's list changes here, so the loop breaks at once instead of iterating on.
            devices.removeAudioDeviceType (type);
            // It is registered under the same type name, so stored setups naming ALSA still select
            // it.
            devices.addAudioDeviceType (std::make_unique<varrow::OnDemandDeviceType> (AlsaBackEnd::typeName, AlsaBackEnd::create));
            break;
        }
    }

    devices.addAudioDeviceType (std::make_unique<varrow::OnDemandDeviceType> (JackBackEnd::typeName, JackBackEnd::create));
    devices.addChangeListener (this);
    // Read by the listener, the timer and status(); windowGone() clears it.
    watched = &devices;
    startTimer (1000);
}

bool DeferredAudioDevice::storesRate (const juce::XmlElement* setup)
{
    // A missing attribute reads as 0, so the setup counts as having no rate.
    return setup != nullptr && setup->getDoubleAttribute ("audioDeviceRate") > 0;
}

void DeferredAudioDevice::open (juce::AudioDeviceManager& devices, int inputChannels, int outputChannels)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::exchange (opened, true))
        return;

    // An empty storedText on a first start parses to null and goes down the no-stored-setup path.
    const auto stored = juce::parseXML (storedText);

    if (stored == nullptr || ! stored->hasTagName ("DEVICESETUP"))
    {
        // Forgets the setup that opened nothing.
        if (const auto error = devices.initialiseWithDefaultDevices (inputChannels, outputChannels); error.isNotEmpty())
            tell (product + " could not open the default audio device: " + because (error, devices.getCurrentAudioDeviceType())
                  + ". Nothing is captured until a device is chosen in the audio settings.");
        else
            openAtGraphRate (devices);

        return;
    }

    // false stops the manager from choosing a default on failure, so the fallback below stays
    // under this method's control.
    const auto error = devices.initialise (inputChannels, outputChannels, stored.get(), false);

    if (error.isEmpty())
    {
        // A stored rate is kept; the graph's rate is applied only when none was stored.
        if (! storesRate (stored.get()))
            openAtGraphRate (devices);

        return;
    }

    const auto type = stored->getStringAttribute ("deviceType");
    auto name = stored->getStringAttribute ("audioOutputDeviceName");

    // The output name is preferred, then the single-name key, then the input name, whichever is
    // first non-empty.
    for (const auto* key : { "audioDeviceName", "audioInputDeviceName" })
        if (name.isEmpty())
            name = stored->getStringAttribute (key);

    const auto wanted = product + " could not open the audio device " + describe (name, type) + ": " + because (error, type) + ".";
    const auto fallback = devices.initialiseWithDefaultDevices (inputChannels, outputChannels);

    // The fallback counts only if it reported no error and a device is actually open.
    if (const auto* device = devices.getCurrentAudioDevice(); fallback.isEmpty() && device != nullptr)
    {
        openAtGraphRate (devices);

        // The stored choice stays the choice until the user makes another.
        fellBack = true;
        // Recorded so stillTheFallback() can later tell whether the user has moved away from it.
        fallbackType = devices.getCurrentAudioDeviceType();
        devices.getAudioDeviceSetup (fallbackSetup);

        tell (wanted + " It uses " + describe (device->getName(), device->getTypeName())
              + " instead, until another device is chosen in the audio settings; the next start tries "
              + describe (name, type) + " again.");
    }
    else
    {
        tell (wanted + " Nothing is captured until a device is chosen in the audio settings.");
    }
}

void DeferredAudioDevice::openAtGraphRate (juce::AudioDeviceManager& devices)
{
    // A PipeWire device opened at another rate than the graph's is resampled by PipeWire.
    auto* device = dynamic_cast<AlsaDevice*> (devices.getCurrentAudioDevice());

    if (device == nullptr || ! device->pipeWireGraph().has_value())
        return;

    const auto rate = (double) device->pipeWireGraph()->rate;

    // Nothing is done if the graph's rate is unknown, already in use, or not offered. For example,
    // a device at 44100 that offers 48000 under a 48000 Hz graph is reopened at 48000.
    if (rate <= 0 || device->getCurrentSampleRate() == rate || ! device->getAvailableSampleRates().contains (rate))
        return;

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    devices.getAudioDeviceSetup (setup);
    setup.sampleRate = rate;

    // true makes the manager treat the new setup as the chosen device.
    if (const auto error = devices.setAudioDeviceSetup (setup, true); error.isNotEmpty())
        tell (product + " could not open the audio device " + describe (device->getName(), device->getTypeName())
              + " at the PipeWire graph's rate of " + juce::String ((int) rate) + " Hz: " + because (error, device->getTypeName())
              + ". Nothing is captured until a device is chosen in the audio settings.");
}

bool DeferredAudioDevice::stillTheFallback() const
{
    // Once the manager is gone, the flag is answered as it stands.
    if (! fellBack || watched == nullptr)
        return fellBack;

    juce::AudioDeviceManager::AudioDeviceSetup now;
    watched->getAudioDeviceSetup (now);
    // The same type and an equal setup mean the user has chosen nothing else.
    return watched->getCurrentAudioDeviceType() == fallbackType && now == fallbackSetup;
}

void DeferredAudioDevice::windowGone()
{
    stopTimer();
    watched = nullptr;
    playing = nullptr;
    counted = nullptr;

    // If nothing was opened, or the fallback is still in use, what the window saved is replaced by
    // the stored setup.
    if (! opened || fellBack)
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

    // A setup other than the fallback's, once playing, is the user's choice.
    if (fellBack && device != nullptr && ! stillTheFallback())
        fellBack = false;

    if (device != nullptr && device->isPlaying())
    {
        playing = device;
        tellIfNotRealtime (*device);
        return;
    }

    // The device seen playing is still the chosen one, yet stopped with an error: nobody here
    // stopped it (the settings close a device before they open another).
    if (device != nullptr && device == playing && device->getLastError().isNotEmpty())
        tell (product + " lost the audio device " + describe (device->getName(), device->getTypeName()) + ": "
              + because (device->getLastError(), device->getTypeName())
              + ". Nothing is captured until a device is chosen in the audio settings.");

    // Cleared so that one stop is reported at most once.
    playing = nullptr;
}

void DeferredAudioDevice::tell (const juce::String& text)
{
    messages.show (juce::MessageBoxIconType::InfoIcon, messageTitle, text);
}

void DeferredAudioDevice::tellIfNotRealtime (juce::AudioIODevice& device)
{
    const auto* alsa = dynamic_cast<AlsaDevice*> (&device);

    // Nothing is shown for devices other than AlsaDevice, before any open, or when scheduling was
    // granted. exchange makes sure the warning appears at most once.
    if (alsa == nullptr || ! alsa->realtime().has_value() || alsa->realtime()->granted() || std::exchange (toldNotRealtime, true))
        return;

    messages.show (juce::MessageBoxIconType::WarningIcon, warningTitle,
                   product + "'s audio thread runs without real-time scheduling: " + juce::String (alsa->realtime()->why)
                   + ". On a busy machine its audio can drop out. To allow real-time scheduling, add yourself to the "
                     "\"audio\" group (sudo adduser $USER audio) with a real-time limit for it in /etc/security/limits.d/ "
                     "(\"@audio - rtprio 95\" and \"@audio - memlock unlimited\", as the jackd2 package offers to set), "
                     "or install rtkit; then log in again.");
}

void DeferredAudioDevice::timerCallback()
{
    dropouts();
}

int DeferredAudioDevice::dropouts()
{
    // A device's count starts again when it is replaced or reopened: what it had counted is kept.
    auto* const device = watched != nullptr ? watched->getCurrentAudioDevice() : nullptr;
    const auto now = device != nullptr ? device->getXRunCount() : 0;

    // A new device or a count that went down starts a new segment. For example, with 0 before and
    // 5 counted now, a reopened device that reports 2 gives before 5, now 2, and a total of 7.
    if (device != counted || now < dropoutsNow)
    {
        dropoutsBefore += dropoutsNow;
        dropoutsNow = 0;
        counted = device;
    }

    dropoutsNow = now;
    return dropoutsBefore + dropoutsNow;
}

juce::String DeferredAudioDevice::status()
{
    auto* const device = watched != nullptr ? watched->getCurrentAudioDevice() : nullptr;
    // Called here as well, so the count is current between timer ticks.
    const auto dropped = dropouts();

    if (device == nullptr || ! device->isOpen())
        return "No audio device is running.\nDropouts the devices reported since the start: " + juce::String (dropped) + ".";

    const auto size = device->getCurrentBufferSizeSamples();
    const auto rate = device->getCurrentSampleRate();
    juce::StringArray lines;
    lines.add ("Running: " + juce::String (size) + " samples at " + juce::String ((int) rate) + " Hz ("
               + juce::String (rate > 0 ? 1000.0 * size / rate : 0.0, 1) + " ms).");
    lines.add ("Dropouts the devices reported since the start: " + juce::String (dropped) + ".");

    const auto* alsa = dynamic_cast<AlsaDevice*> (device);

    if (alsa != nullptr && alsa->realtime().has_value())
        lines.add (alsa->realtime()->granted() ? "Audio thread: real-time, " + juce::String (alsa->realtime()->describe()) + "."
                                               : juce::String ("Audio thread: not real-time (see the message at the start)."));

    // The quantum hint appears for the program's ALSA device on a PipeWire graph, or for JACK when
    // PipeWire's library was loaded.
    if ((alsa != nullptr && alsa->pipeWireGraph().has_value())
        || (device->getTypeName() == JackBackEnd::typeName && JackBackEnd::servedByPipeWire()))
    {
        // The suggested quantum is half the current size (1024 gives 512); sizes of 64 or less
        // suggest 128.
        const auto example = juce::String (size > 64 ? size / 2 : 128);
        lines.add ("PipeWire's graph quantum sets the buffer size. To change it:");
        lines.add ("  for " + product + " alone, start it with PIPEWIRE_QUANTUM=" + example + "/" + juce::String ((int) rate));
        lines.add ("  for the session: pw-metadata -n settings 0 clock.force-quantum " + example);
    }

    return lines.joinIntoString ("\n");
}
