#include "JackBackEnd.h"
#include "varrow/platform/SteadyChannelsDevice.h"

#include <dlfcn.h>
#include <iostream>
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
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (auto* device = JackAudioIODeviceType::createDevice (outputDeviceName, inputDeviceName))
            return new varrow::SteadyChannelsDevice (std::unique_ptr<juce::AudioIODevice> (device), stoppedAlone);

        return nullptr;
    }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        if (auto* steady = dynamic_cast<varrow::SteadyChannelsDevice*> (device))
            device = &steady->getInnerDevice();

        return JackAudioIODeviceType::getIndexOfDevice (device, asInput);
    }

private:
    // The framework's JACK device closes by itself only when the server shuts its client down.
    static constexpr const char* stoppedAlone = "the JACK server stopped, or shut the program's connection";
};

void ignoreJackMessage (const char*) {}

void silenceLibjack()
{
    using juce::juce_libjackHandle;

    // The same library, looked up the same way, as the back-end's own first scan.
    if (juce_libjackHandle == nullptr)  juce_libjackHandle = dlopen ("libjack.so.0", RTLD_LAZY);
    if (juce_libjackHandle == nullptr)  juce_libjackHandle = dlopen ("libjack.so",   RTLD_LAZY);
    if (juce_libjackHandle == nullptr)  return;

    using SetMessageFunction = void (*) (void (*) (const char*));

    for (const auto* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* setFunction = reinterpret_cast<SetMessageFunction> (dlsym (juce_libjackHandle, name)))
            setFunction (ignoreJackMessage);
}

} // namespace

std::unique_ptr<juce::AudioIODeviceType> JackBackEnd::create()
{
    silenceLibjack();
    return std::make_unique<SteadyJackType>();
}
