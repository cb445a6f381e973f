#include "AudioPluginAudioProcessorEditor.h"

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p)
    : AudioProcessorEditor (&p),
      background (&testComponent),
      testComponent (p, playButton, contextMenuButton),
      playButton (testComponent),
      recordButton (testComponent),
      contextMenuButton (testComponent),
      audioProcessor (p)
{
    if (audioProcessor.useOpenGL)
        openGLContext.attachTo (*this);

    // The standalone window's own background follows the dark look.
    if (audioProcessor.isStandalone)
        if (auto* v4 = dynamic_cast<juce::LookAndFeel_V4*> (&getLookAndFeel()))
            v4->getCurrentColourScheme().setUIColour (juce::LookAndFeel_V4::ColourScheme::windowBackground,
                                                      juce::Colour (0xff242424));

    setOpaque (true);
    addAndMakeVisible (background);
    addAndMakeVisible (testComponent.waveformDisplay);

    testComponent.onThemeChanged = [this]
    {
        background.repaint();
        testComponent.waveformDisplay.repaint();
        repaint();
    };

    addAndMakeVisible (testComponent);
    addAndMakeVisible (playButton);
    addAndMakeVisible (recordButton);
    testComponent.setRecordButton (recordButton);
    addAndMakeVisible (contextMenuButton);

    const auto [width, height] = audioProcessor.getDisplaySize();

    // The limits hold for resizing with the corner; a stored size is restored as it was.
    setResizeLimits (134, 54, 10000, 10000);
    setResizable (false, true);
    setSize (width, height);

    if (resizableCorner != nullptr)
        resizableCorner->setLookAndFeel (&defaultLAF);

    // The tick reads the take recorder's settings while the editor is open, on a wake-up it has
    // anyway; the recorder's own timer then only watches.
    audioProcessor.getTakeFlow().setReadByOthers (true);

    startTimer (tickMilliseconds);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    audioProcessor.saveDisplaySize (getWidth(), getHeight());

    if (resizableCorner != nullptr)
        resizableCorner->setLookAndFeel (nullptr);

    stopTimer();
    audioProcessor.getTakeFlow().setReadByOthers (false);
    openGLContext.detach();
}

void AudioPluginAudioProcessorEditor::paint (juce::Graphics&)
{
    // The background always covers the whole editor.
}

void AudioPluginAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight(), m = testComponent.margin;

    background.setBounds (0, 0, w, h);
    testComponent.waveformDisplay.setBounds (m, m, w - 2 * m, h - 2 * m);
    testComponent.setBounds (0, 0, w, h);
    playButton.setBounds (m, m, 20, 20);
    recordButton.setBounds (playButton.getRight() + m, m, 20, 20);
    contextMenuButton.setBounds (w - 20 - m, m, 20, 20);

    const auto show = [] (juce::Component& button, bool shown)
    {
        if (button.isVisible() != shown)
            button.setVisible (shown);
    };

    show (playButton, audioProcessor.showPauseButton);
    show (recordButton, audioProcessor.showPauseButton);   // comes and goes with the pause button
    show (contextMenuButton, audioProcessor.showContextButton);
}

void AudioPluginAudioProcessorEditor::vBlank()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    lastVBlankMs = now;

    if (getTimerInterval() != watchMilliseconds)
        startTimer (watchMilliseconds);

    // The blank nearest each tick's time takes it (half a 100 Hz blank early at most).
    if (now >= nextTickMs - 5.0)
        timerCallback();
}

bool AudioPluginAudioProcessorEditor::isShowingNow (double nowMs)
{
    // Whether the window is minimised is a round trip to the X server. A window found showing
    // is taken as showing for a watch period; one found hidden is asked again at every tick,
    // so it is drawn as soon as it comes back.
    if (showingUntilMs > nowMs && isVisible())
        return true;

    const bool showing = isShowing();
    showingUntilMs = showing ? nowMs + watchMilliseconds : 0.0;
    return showing;
}

void AudioPluginAudioProcessorEditor::timerCallback()
{
    const auto tickMs = juce::Time::getMillisecondCounterHiRes();

    // The ticks keep to their 16 ms grid on average, whichever blanks carry them; after a
    // pause the grid starts again from now.
    nextTickMs = tickMs - nextTickMs < tickMilliseconds ? nextTickMs + tickMilliseconds
                                                        : tickMs + tickMilliseconds;

    // The blanks stopped (the window went, or never came): the timer ticks again.
    if (getTimerInterval() != tickMilliseconds && tickMs - lastVBlankMs > watchMilliseconds)
        startTimer (tickMilliseconds);

    testComponent.timerTasks();

    // Six ticks: about the 100 ms the recorder's own timer keeps while no editor is open.
    if (tickMs - takeSettingsReadMs >= 6.0 * tickMilliseconds - 1.0)
    {
        audioProcessor.getTakeFlow().readSettingsNow();
        takeSettingsReadMs = tickMs;
    }

    if (! isShowingNow (tickMs))
        return;

    const auto now = testComponent.getClock().now().toMilliseconds();
    const auto changes = testComponent.changesSinceLastTick();

    // A wall clock set back would otherwise hold the waveform still until it caught up. A
    // changed look (theme, display gain, shape) is drawn at once, whatever the frame rate. A
    // frame repaints only what of the waveform changed.
    if (changes.waveform || now < lastWaveformRepaintMs
        || (double) (now - lastWaveformRepaintMs) * 0.001 > (double) (1.0f / (float) audioProcessor.targetFps))
    {
        testComponent.waveformDisplay.repaintChanged();
        lastWaveformRepaintMs = now;
    }

    // The overlays are drawn anew every tick; while only the write head moves, only what it
    // swept needs it.

    if (changes.everything)
    {
        repaint();
        return;
    }

    repaint (changes.writeHead);
    repaint (changes.grip);
    repaint (changes.take);
}
