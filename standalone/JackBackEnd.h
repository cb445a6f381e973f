#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** The framework's JACK back-end ("JACK"), made on request.

    The framework is built without it: its device manager would create and scan it at every
    start, opening two clients on a running server and printing libjack's complaints on the
    terminal without one. The program adds it instead as a varrow::OnDemandDeviceType, so
    that JACK is touched only when the stored setup names it or the audio settings list it.
    Its devices keep the channels they were opened with as ports are connected and
    disconnected (varrow::SteadyChannelsDevice).
*/
struct JackBackEnd
{
    static constexpr const char* typeName = "JACK";

    /** A new, unscanned JACK device type. libjack is chosen and loaded first (JackLibrary:
        the system's, or PipeWire's when only PipeWire serves JACK), its error and info
        messages silenced: a failed look for a server is an answer here, not an error. */
    static std::unique_ptr<juce::AudioIODeviceType> create();

    /** Whether the library loaded is PipeWire's: PipeWire's graph runs the JACK clients. */
    static bool servedByPipeWire();
};
