#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** The framework's ALSA back-end ("ALSA"), whose devices run their audio thread real-time and,
    on PipeWire's ALSA devices, at the graph's quantum (AlsaDevice).

    It takes the place of the framework's own ALSA type in the window's device manager, under
    the same name, so that a stored ALSA setup opens through it.
*/
struct AlsaBackEnd
{
    static constexpr const char* typeName = "ALSA";

    /** Whether a device of this name hands its audio to PipeWire: PipeWire's ALSA devices
        ("PipeWire Sound Server", and the default device pipewire-alsa installs) say so in
        their description, which is the name the framework lists. */
    static bool isPipeWireDevice (const juce::String& deviceName);

    /** A new, unscanned ALSA device type. */
    static std::unique_ptr<juce::AudioIODeviceType> create();
};
