/*
 * Shows the framework's device selector, a mute toggle bound to a shared Value, and a status label
 * that the timer refreshes every 500 ms. The panel's height is a derived sum: one item-height row
 * for the toggle, a half-row gap, the selector's height, and room for the status text's lines.
 * fitToContent() recomputes it when the selector changes size or the status gains or loses lines,
 * and resized() spends the same sum on the children. The resizing flag keeps layout from
 * triggering another resize.
 */
#include "AudioSettingsPanel.h"

AudioSettingsPanel::AudioSettingsPanel (juce::AudioDeviceManager& devices, int maxInputs, int maxOutputs,
                                        juce::Value& muteInput, std::function<juce::String()> statusToShow)
    : selector (devices, 0, maxInputs, 0, maxOutputs, true, false, true, false),
      status (std::move (statusToShow))
{
    // status is called here, through updateStatus, and on every timer tick, so an empty function
    // would throw.
    jassert (status != nullptr);
    setOpaque (true);

    muteButton.setClickingTogglesState (true);
    // referTo shares the Value, so clicking changes muteInput and changes made elsewhere show on
    // the button.
    muteButton.getToggleStateValue().referTo (muteInput);
    addAndMakeVisible (muteButton);
    addAndMakeVisible (muteLabel);
    muteLabel.attachToComponent (&muteButton, true);

    addAndMakeVisible (selector);

    statusLabel.setJustificationType (juce::Justification::topLeft);
    statusLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (statusLabel);

    // Filled before show() measures the panel, so the first height already counts the status
    // lines.
    updateStatus();
    startTimer (500);
}

AudioSettingsPanel::~AudioSettingsPanel() = default;

void AudioSettingsPanel::show (juce::AudioDeviceManager& devices, int maxInputs, int maxOutputs,
                               juce::Value& muteInput, std::function<juce::String()> status)
{
    auto panel = std::make_unique<AudioSettingsPanel> (devices, maxInputs, maxOutputs, muteInput, std::move (status));
    // The width of 500 stays; the height of 550 is only a start that fitToContent replaces.
    panel->setSize (500, 550);
    panel->fitToContent();

    juce::DialogWindow::LaunchOptions options;
    options.dialogBackgroundColour = panel->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // The dialog takes ownership, hence release() so the unique_ptr does not delete the panel too.
    options.content.setOwned (panel.release());
    options.dialogTitle = "Audio/MIDI Settings";
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}

void AudioSettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

int AudioSettingsPanel::statusHeight() const
{
    const auto lines = juce::StringArray::fromLines (statusLabel.getText()).size();
    // For each line, the font height plus 2 is rounded up, then half an item height and 8 px are
    // added. For example, 3 lines, a 15 px font and 24 px items give 3*17 + 12 + 8 = 71.
    return lines * (int) std::ceil (statusLabel.getFont().getHeight() + 2.0f) + selector.getItemHeight() / 2 + 8;
}

void AudioSettingsPanel::resized()
{
    // Setting the selector's bounds below calls childBoundsChanged; the flag stops it from
    // resizing the panel in the middle of layout.
    const juce::ScopedValueSetter<bool> scope (resizing, true);

    // The framework's layout: the switch in a row of its own above the selector.
    auto area = getLocalBounds();
    const auto itemHeight = selector.getItemHeight();
    const auto row = area.removeFromTop (itemHeight);
    // The toggle sits at 35% of the width, half an item down, and is 60% wide.
    muteButton.setBounds ({ row.proportionOfWidth (0.35f), itemHeight / 2, row.proportionOfWidth (0.60f), itemHeight });
    area.removeFromTop (itemHeight / 2);

    statusLabel.setBounds (area.removeFromBottom (statusHeight()).reduced (12, 4));
    selector.setBounds (area);
}

void AudioSettingsPanel::childBoundsChanged (juce::Component* child)
{
    if (! resizing && child == &selector)
        fitToContent();
}

void AudioSettingsPanel::fitToContent()
{
    const auto itemHeight = selector.getItemHeight();
    // This is the same sum resized() removes, so the selector is given back exactly its current
    // height.
    setSize (getWidth(), itemHeight + itemHeight / 2 + selector.getHeight() + statusHeight());
}

void AudioSettingsPanel::timerCallback()
{
    updateStatus();
}

void AudioSettingsPanel::updateStatus()
{
    const auto text = status();

    if (text == statusLabel.getText())
        return;

    // statusHeight depends only on the line count, so the panel is refitted only when that count
    // changes.
    const auto lines = juce::StringArray::fromLines (statusLabel.getText()).size();
    statusLabel.setText (text, juce::dontSendNotification);

    if (juce::StringArray::fromLines (text).size() != lines)
        fitToContent();
}
