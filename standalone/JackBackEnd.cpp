#include "JackBackEnd.h"

#include <dlfcn.h>
#include <iostream>
#include <jack/jack.h>

// The framework's own JACK back-end, unchanged, compiled here instead of in the framework.
#include <juce_audio_devices/native/juce_linux_JackAudio.cpp>

namespace
{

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
    return std::make_unique<juce::JackAudioIODeviceType>();
}
