#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

/** The standalone program's audio settings: the framework's device selector and its "Mute audio
    input" switch, laid out as the framework lays them out, with the state of the running
    device below them (what runs, the dropouts the back-end reported, the audio thread's
    scheduling, and under PipeWire how the graph's quantum sets the buffer size).

    The status is asked of `status` twice a second while the panel is shown.
*/
class AudioSettingsPanel final : public juce::Component,
                                 private juce::Timer
{
public:
    AudioSettingsPanel (juce::AudioDeviceManager& devices, int maxInputs, int maxOutputs,
                        juce::Value& muteInput, std::function<juce::String()> status);
    ~AudioSettingsPanel() override;

    /** Opens the panel in a dialog titled "Audio/MIDI Settings", as the framework's window does. */
    static void show (juce::AudioDeviceManager& devices, int maxInputs, int maxOutputs,
                      juce::Value& muteInput, std::function<juce::String()> status);

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

private:
    void timerCallback() override;
    void updateStatus();
    int statusHeight() const;
    void fitToContent();

    juce::AudioDeviceSelectorComponent selector;
    juce::Label muteLabel { "Feedback Loop:", "Feedback Loop:" };
    juce::ToggleButton muteButton { "Mute audio input" };
    juce::Label statusLabel;
    const std::function<juce::String()> status;
    bool resizing = false;
};
