#pragma once

#include "AudioPluginAudioProcessor.h"
#include "Background.h"
#include "ContextMenuButton.h"
#include "PlayButton.h"
#include "RecordButton.h"
#include "varrow/view/DefaultLAF.h"
#include "varrow/view/TestComponent.h"

#include <juce_opengl/juce_opengl.h>

/** The window content: the background, the waveform with its interactive view, the pause,
    record and settings buttons, and an optional OpenGL context. Restores and stores its size through the
    processor and drives the view with one 16 ms tick.

    On screen the tick rides on the window's vertical blank, which the framework runs anyway
    (at the display's refresh rate): it costs no wake-up of its own, and what it repaints is
    painted in the same pass. The editor's timer then only watches, once a second, and
    takes the tick back whenever no vertical blank has come for a while (no window yet, or a
    host that has not shown it). */
class AudioPluginAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              public juce::Timer
{
public:
    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The tick: always the view's pointer tasks and, every sixth tick, a read of the take
        recorder's settings; repaints only while showing, the waveform image at most at the
        "Target FPS" rate. */
    void timerCallback() override;

    static constexpr int tickMilliseconds = 16;
    /** The timer's period while vertical blanks drive the tick. */
    static constexpr int watchMilliseconds = 1000;

    juce::int64 lastWaveformRepaintMs = 0;
    Background background;
    varrow::DefaultLAF defaultLAF;
    varrow::TestComponent testComponent;
    PlayButton playButton;
    RecordButton recordButton;
    ContextMenuButton contextMenuButton;
    juce::OpenGLContext openGLContext;

private:
    /** Takes the tick at the vertical blanks nearest its 16 ms grid: every blank at 60 Hz,
        five in eight at 100 Hz. */
    void vBlank();

    /** isShowing(), asked of the X server at most once a watch period while it holds. */
    bool isShowingNow (double nowMs);

    AudioPluginAudioProcessor& audioProcessor;
    double nextTickMs = 0.0, lastVBlankMs = 0.0, showingUntilMs = 0.0, takeSettingsReadMs = 0.0;
    juce::VBlankAttachment vBlankAttachment { this, [this] { vBlank(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};
