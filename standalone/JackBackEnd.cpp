#include "JackBackEnd.h"
#include "JackLibrary.h"
#include "varrow/platform/SteadyChannelsDevice.h"

#include <atomic>
#include <dlfcn.h>
#include <jack/jack.h>

// The framework's own JACK back-end, unchanged, compiled here instead of in the framework.
#include <juce_audio_devices/native/juce_linux_JackAudio.cpp>

namespace
{

/** The framework's JACK type, whose devices keep the channels they were opened with while
    ports are connected and disconnected (varrow::SteadyChannelsDevice). */
class SteadyJackType final : public juce::JackAudioIODeviceType
{
public:
    // The framework's scan opens a client, and a Debug build prints the failure when no server
    // answers; asked quietly first, a type with no server lists nothing.
    void scanForDevices() override
    {
        serverUp = juce::juce_libjackHandle != nullptr && JackLibrary::serverAnswers (juce::juce_libjackHandle, scanClientName);

        if (serverUp)
            JackAudioIODeviceType::scanForDevices();
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return serverUp ? JackAudioIODeviceType::getDeviceNames (wantInputNames) : juce::StringArray();
    }

    int getDefaultDeviceIndex (bool forInput) const override
    {
        return serverUp ? JackAudioIODeviceType::getDefaultDeviceIndex (forInput) : -1;
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (auto* device = JackAudioIODeviceType::createDevice (outputDeviceName, inputDeviceName))
            return new varrow::SteadyChannelsDevice (std::unique_ptr<juce::AudioIODevice> (device), stoppedAlone);

        return nullptr;
    }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        if (! serverUp)
            return -1;

        if (auto* steady = dynamic_cast<varrow::SteadyChannelsDevice*> (device))
            device = &steady->getInnerDevice();

        return JackAudioIODeviceType::getIndexOfDevice (device, asInput);
    }

private:
    static constexpr const char* scanClientName = "JuceJackDummy";   // the framework's scan's
    bool serverUp = false;

    // The framework's JACK device closes by itself only when the server shuts its client down.
    static constexpr const char* stoppedAlone = "the JACK server stopped, or shut the program's connection";
};

/** Chooses the library before the framework's JACK code makes its first call, which loads
    "libjack.so.0" itself only when none is loaded yet. */
std::atomic<bool> pipeWireChosen { false };

void loadLibjack()
{
    if (juce::juce_libjackHandle != nullptr)
        return;

    const auto choice = JackLibrary::load (JUCE_JACK_CLIENT_NAME);
    juce::juce_libjackHandle = choice.handle;
    pipeWireChosen = choice.path.find ("/pipewire-") != std::string::npos;
}

} // namespace

bool JackBackEnd::servedByPipeWire()
{
    return pipeWireChosen;
}

std::unique_ptr<juce::AudioIODeviceType> JackBackEnd::create()
{
    loadLibjack();
    return std::make_unique<SteadyJackType>();
}
