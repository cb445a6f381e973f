/*
 * Builds the settings popup menu from the processor's current settings and carries out the item
 * the user chose. Tables that pair item Ids with values (frame rates, display gains, durations,
 * pre-roll and hold seconds, themes) serve both sides. build ticks the entry that matches the
 * current value, and perform looks the chosen Id up in the same table to set that value. Most
 * choices change a processor field and store it as a preference under a fixed key through flip or
 * savePreference. Some go instead to the view, the window shell, the clipboard or the file
 * revealer, reached through the Target.
 */
#include "SettingsMenu.h"
#include "TestComponent.h"
#include "AudioPluginAudioProcessor.h"
#include "state/NumberText.h"

#include <cmath>
#include <functional>

namespace varrow
{

namespace
{

// Pairs a menu Id with the frames per second it sets and ticks.
struct FrameRate
{
    int id, fps;
};

constexpr FrameRate frameRates[] { { SettingsMenu::fps60, 60 }, { SettingsMenu::fps30, 30 }, { SettingsMenu::fps20, 20 },
                                   { SettingsMenu::fps15, 15 }, { SettingsMenu::fps10, 10 }, { SettingsMenu::fps5, 5 } };

struct DisplayGain
{
    int id;
    const char* text;
    double exponent;   // the gain is e^exponent: 10^(dB / 20)
};

// Following the exponent rule above, e^0.6908 is about 1.995, the gain of +6 dB, and e^-1.3816 is
// about 0.251, the gain of -12 dB.
constexpr DisplayGain displayGains[] { { SettingsMenu::gainPlus6dB, "+6db", 0.6907755278982137 },
                                       { SettingsMenu::gainUnity, "Unity (0db)", 0.0 },
                                       { SettingsMenu::gainMinus6dB, "-6db", -0.6907755278982137 },
                                       { SettingsMenu::gainMinus12dB, "-12db", -1.3815510557964275 } };

struct Duration
{
    int id, seconds;
    const char* text;
};

// The seconds are both the value compared with the shown duration and the value perform applies,
// so each must be above 0 for perform to recognise its Id.
constexpr Duration durations[] { { SettingsMenu::duration15s, 15, "15 seconds" },
                                 { SettingsMenu::duration30s, 30, "30 seconds" },
                                 { SettingsMenu::duration45s, 45, "45 seconds" },
                                 { SettingsMenu::duration60s, 60, "1 minute" },
                                 { SettingsMenu::duration90s, 90, "90 seconds" },
                                 { SettingsMenu::duration120s, 120, "2 minutes" },
                                 { SettingsMenu::duration240s, 240, "4 minutes" },
                                 { SettingsMenu::duration600s, 600, "10 minutes" } };

/** A choice of seconds for takes that start and stop by themselves. */
struct TakeSeconds
{
    int id, seconds;
    const char* text;
};

// Exactly three entries, as chooseTakeSeconds takes a reference to an array of three.
constexpr TakeSeconds preRolls[] { { SettingsMenu::preRoll1s, 1, "1 second" },
                                   { SettingsMenu::preRoll2s, 2, "2 seconds" },
                                   { SettingsMenu::preRoll5s, 5, "5 seconds" } };

// Exactly three entries, for the same reason as preRolls.
constexpr TakeSeconds holds[] { { SettingsMenu::hold2s, 2, "2 seconds" },
                                { SettingsMenu::hold5s, 5, "5 seconds" },
                                { SettingsMenu::hold10s, 10, "10 seconds" } };

// Index i holds the Id of theme number i + 1, in the order of Theme::all(); build and perform both
// index it up to Theme::count.
constexpr int themeIds[] { SettingsMenu::themeCarbon, SettingsMenu::themeRainbow, SettingsMenu::themeBright,
                           SettingsMenu::themeVintage, SettingsMenu::themeLemon };

/** The record duration the menu shows: the one asked for, until the audio thread has taken it. */
int shownDuration (const AudioPluginAudioProcessor& p)
{
    // A pending value of 0 or less means no change is waiting, so the stored duration is shown.
    const int pending = p.pendingRecordDuration.load();
    return pending > 0 ? pending : p.recordDurationSeconds.load();
}

juce::PopupMenu formatMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Channels");
    menu.addSeparator();
    // The ticks follow the channelMode values 0, 1 and 2 that perform assigns for stereo, monoLeft
    // and monoRight.
    menu.addItem (SettingsMenu::stereo, "Stereo", true, p.channelMode == 0);
    menu.addItem (SettingsMenu::monoLeft, "Mono (Left)", true, p.channelMode == 1);
    menu.addItem (SettingsMenu::monoRight, "Mono (Right)", true, p.channelMode == 2);
    menu.addSectionHeader ("Format");
    menu.addSeparator();
    menu.addItem (SettingsMenu::save24Bit, "Save 24-bit files", true, p.save24Bit);
    return menu;
}

juce::PopupMenu variousMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;
    menu.addItem (SettingsMenu::addBpmToFilename, "Add BPM to filename", true, p.appendBpm);
    menu.addItem (SettingsMenu::trimSilence, "Automatically Trim Silence", true, p.trimSilence);

    // Offered only when hostIsAbletonLive is set; the item flips snapFileLength.
    if (p.hostIsAbletonLive)
        menu.addItem (SettingsMenu::preventAutoWarp, "Try to Prevent Auto-Warp", true, p.snapFileLength);

    return menu;
}

juce::PopupMenu performanceMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Waveform FPS");
    menu.addSeparator();

    for (const auto& rate : frameRates)
        menu.addItem (rate.id, juce::String (rate.fps), true, p.targetFps == rate.fps);

    menu.addSeparator();
    menu.addItem (SettingsMenu::useOpenGL, "Use OpenGL", true, p.useOpenGL);
    return menu;
}

juce::PopupMenu displayGainMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;

    for (const auto& gain : displayGains)
        menu.addItem (gain.id, gain.text, true, std::abs (p.displayGain - std::exp (gain.exponent)) < 0.001);

    menu.addSeparator();
    // The label carries the current gain's decibel text; choosing it stores displayGain itself as
    // the default.
    menu.addItem (SettingsMenu::setDefaultGain, "Set default gain to: " + SettingsMenu::gainText (p.displayGain) + "db", true, false);
    return menu;
}

juce::PopupMenu visualMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;
    // Ticked while legacyDisplay is off: the item names the opposite of the flag that perform
    // flips.
    menu.addItem (SettingsMenu::asymmetricalDisplay, "Asymmetrical Display", true, ! p.legacyDisplay);
    menu.addItem (SettingsMenu::showPauseButton, "Show Pause Button", true, p.showPauseButton);

    // Listed, unticked, only while the settings button is hidden; perform then toggles it through
    // toggleSettingsButton.
    if (! p.showContextButton)
        menu.addItem (SettingsMenu::showSettingsButton, "Show Settings Button", true, false);

    return menu;
}

juce::PopupMenu settingsMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("File");
    menu.addSeparator();
    menu.addItem (SettingsMenu::setRecordingPath, "Set Recording Path");
    menu.addSubMenu ("Format", formatMenu (p));
    menu.addSubMenu ("Various", variousMenu (p));
    menu.addSectionHeader ("Display");
    menu.addSeparator();
    menu.addSubMenu ("Performance", performanceMenu (p));
    menu.addSubMenu ("Display Gain", displayGainMenu (p));
    menu.addSubMenu ("Visual", visualMenu (p));

    juce::PopupMenu input;
    input.addItem (SettingsMenu::useLegacyKeys, "Use Legacy Keys", true, p.legacyModifiers);
    menu.addSubMenu ("Input", input);

    menu.addSectionHeader ("Recording");
    menu.addSeparator();

    // Capture Playback is offered only in a plug-in, not in the standalone program.
    if (! p.isStandalone)
        menu.addItem (SettingsMenu::capturePlayback, "Capture Playback", true, p.capturePlayback);

    menu.addItem (SettingsMenu::muteOutput, "Mute Output", true, p.previewOnly);
    menu.addSeparator();
    menu.addItem (SettingsMenu::openManual, "Open Online Manual");
    // Disabled, so it only shows the version; perform has no case for its Id and ignores it.
    menu.addItem (SettingsMenu::versionLine, "Version: " + juce::String (JucePlugin_VersionString), false, false);
    return menu;
}

juce::PopupMenu durationMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;
    // Ticks a duration that has been chosen but not yet taken by the audio thread, so the tick
    // moves at once.
    const int shown = shownDuration (p);

    for (const auto& duration : durations)
        menu.addItem (duration.id, duration.text, true, shown == duration.seconds);

    menu.addSeparator();
    menu.addItem (SettingsMenu::setDefaultDuration, "Set as default");
    return menu;
}

/** The settings of takes that start and stop by themselves: with the host's transport (a plug-in
    only), or with sound; how much of the ring before the start they keep, and how long a silence
    ends a sound-activated one. */
juce::PopupMenu takesMenu (const AudioPluginAudioProcessor& p)
{
    juce::PopupMenu menu;

    if (! p.isStandalone)
        menu.addItem (SettingsMenu::recordWithTransport, "Record With Transport", true, p.recordWithTransport);

    menu.addItem (SettingsMenu::soundActivatedTakes, "Sound-Activated Takes", true, p.soundActivatedTakes);

    // Generic over the TakeSeconds arrays: ticks the choice whose seconds equal current, and none
    // when current matches no entry.
    const auto addChoices = [&menu] (const char* header, const auto& choices, int current)
    {
        menu.addSectionHeader (header);
        menu.addSeparator();

        for (const auto& choice : choices)
            menu.addItem (choice.id, choice.text, true, current == choice.seconds);
    };

    addChoices ("Pre-Roll", preRolls, p.takePreRollSeconds);
    addChoices ("Hold", holds, p.takeHoldSeconds);
    return menu;
}

/** The last snippet's name and what can be done with it, once one has been written: a way
    out where a host's window refuses drags. Offered disabled once the file has gone. */
void addLastSnippet (juce::PopupMenu& menu, const juce::File& snippet)
{
    // A default File means no snippet has been written yet, and the section is left out entirely.
    if (snippet == juce::File())
        return;

    // Checked when the menu is built; withLastSnippet checks again when an item is chosen, since
    // the file can go while the menu is open.
    const bool present = snippet.existsAsFile();
    menu.addSectionHeader (snippet.getFileName() + (present ? "" : " (deleted or moved)"));
    menu.addSeparator();
    menu.addItem (SettingsMenu::copyLastSnippet, "Copy Last Snippet", present, false);
    menu.addItem (SettingsMenu::showLastSnippetInFolder, "Show Last Snippet in Folder", present, false);
}

/** Runs `action` on the last snippet; says so instead when the file has gone since the menu
    was opened. */
void withLastSnippet (AudioPluginAudioProcessor& p, const std::function<void (const juce::File&)>& action)
{
    // A copy, so the action keeps its file even if lastSnippetFile is replaced meanwhile.
    const auto snippet = p.lastSnippetFile;

    if (snippet == juce::File())
        return;

    if (! snippet.existsAsFile())
    {
        p.notifyUser ("Last Snippet - Error", "The last snippet, " + snippet.getFullPathName() + ", has been deleted or moved.");
        return;
    }

    action (snippet);
}

void copySnippet (const SettingsMenu::Target& t)
{
    auto& p = t.processor;

    withLastSnippet (p, [&] (const juce::File& snippet)
    {
        // Only a false return from the clipboard is reported; success shows nothing.
        if (! t.clipboard.copy (snippet))
            p.notifyUser ("Last Snippet - Error",
                          p.productName + " could not put the snippet " + snippet.getFullPathName() + " on the clipboard.");
    });
}

void revealSnippet (const SettingsMenu::Target& t)
{
    auto& p = t.processor;

    withLastSnippet (p, [&] (const juce::File& snippet)
    {
        // The callback holds its own copy of the snippet and a SafePointer to the view, so it
        // stays usable if reveal calls it after this frame has returned. It reports a failure only
        // while the view still exists.
        t.revealer.reveal (snippet, [&p, snippet, view = juce::Component::SafePointer<TestComponent> (&t.view)] (const juce::String& cause)
        {
            if (view != nullptr)
                p.notifyUser ("Last Snippet - Error", p.productName + " could not show the snippet " + snippet.getFullPathName()
                                                          + " in a file manager: " + cause + ".");
        });
    });
}

void flip (AudioPluginAudioProcessor& p, bool& flag, const char* key)
{
    // Inverts the flag and stores the new value under key at once, so a setting toggled through
    // here is saved.
    flag = ! flag;
    p.savePreference (key, flag);
}

void toggleSettingsButton (const SettingsMenu::Target& t)
{
    t.processor.toggleDisplayContextButton();
    // Visibility is read back after the toggle, so the button shows whatever showContextButton now
    // holds.
    t.settingsButton.setVisible (t.processor.showContextButton);
}

void toggleBorderless (const SettingsMenu::Target& t)
{
    auto& p = t.processor;

    // Without a shell window for the view there is no title bar to change, and the preference
    // stays as it is.
    if (! t.shell.hasWindow (t.view))
        return;

    // Toggles on the bar's actual height: from 0 to titleBarHeight, or from anything else to 0;
    // the stored flag is flipped alongside.
    t.shell.setTitleBarHeight (t.view, t.shell.titleBarHeight (t.view) == 0 ? SettingsMenu::titleBarHeight : 0);
    flip (p, p.borderlessWindow, "Borderless Window");
    p.notifyUser ("Borderless Window - Success",
                  juce::String ("Borderless Window has been turned ")
                      + (p.borderlessWindow ? "on. \nYou can move the window by holding ctrl/command + alt and dragging it."
                                            : "off. "));
}

/** Sets and stores the seconds of the choice with this Id, when it is one of `choices`. */
bool chooseTakeSeconds (AudioPluginAudioProcessor& p, int itemId, const TakeSeconds (&choices)[3], int& seconds, const char* key)
{
    // Returns false when the Id belongs to none of these choices, so perform can try the next
    // table.
    for (const auto& choice : choices)
    {
        if (itemId == choice.id)
        {
            seconds = choice.seconds;
            p.savePreference (key, seconds);
            return true;
        }
    }

    return false;
}

void saveDefaultDuration (AudioPluginAudioProcessor& p)
{
    // Stores the shown duration, pending or taken, so a duration chosen a moment ago becomes the
    // default even before the audio thread has taken it.
    const int seconds = shownDuration (p);
    p.savePreference ("Record Duration", seconds);
    p.notifyUser ("Recording Duration - Success",
                  "Default recording duration has successfully been set to: " + juce::String (seconds) + " seconds.");
}

} // namespace

//==============================================================================
double SettingsMenu::gainInDb (double gain) noexcept
{
    constexpr double floorDb = -150.0;

    // The negated test also sends 0, negative gains and NaN to the floor. 2^-25 is about 2.98e-8,
    // whose decibel value of about -150.5 would be clamped anyway.
    if (! (gain >= std::ldexp (1.0, -25)))
        return floorDb;

    // Natural log times this factor gives decibels; for example, gain 2 gives 0.6931 × 8.6859,
    // about 6.02 dB.
    const double dB = std::log (gain) * 8.685889638065037;
    return dB < floorDb ? floorDb : dB;
}

juce::String SettingsMenu::gainText (double gain)
{
    return NumberText::general (gainInDb (gain));
}

juce::Colour SettingsMenu::themeLabelColour (int themeNumber)
{
    const auto& themes = Theme::all();

    // The case values are indices into Theme::all(). Indices 2 and 4 get fixed colours rather than
    // a theme field, and any other index outside 1 to 4 falls back to theme 0's accent.
    switch (Theme::indexForNumber (themeNumber))
    {
        case 1:  return themes[1].accent.toJuceColor();
        case 2:  return juce::Colour ((juce::uint8) 181, (juce::uint8) 36, (juce::uint8) 36).withBrightness (1.5f);
        case 3:  return themes[3].waveform.toJuceColor().withMultipliedBrightness (1.4f);
        case 4:  return juce::Colour (0xffa3db1f);
        default: return themes[0].accent.toJuceColor();
    }
}

int SettingsMenu::themeItemId (int themeNumber) noexcept
{
    // Theme::indexForNumber must return 0 to 4, the range of themeIds.
    return themeIds[Theme::indexForNumber (themeNumber)];
}

int SettingsMenu::durationSecondsFor (int itemId) noexcept
{
    // Returns the first match; an Id not in durations gives 0, which perform takes as no duration.
    for (const auto& duration : durations)
        if (duration.id == itemId)
            return duration.seconds;

    return 0;
}

namespace
{

/** "Recovered Captures": the captures a crash left behind, while there are any. */
void addRecoveredCaptures (juce::PopupMenu& menu, const AudioPluginAudioProcessor& p)
{
    // Nothing is added while there are no recovered captures.
    const auto& recovered = p.getRecoveredCaptures();

    if (recovered.empty())
        return;

    juce::PopupMenu list;
    const auto now = juce::Time::currentTimeMillis();
    // Lists at most as many captures as there are Ids from firstRecoveredCapture to
    // lastRecoveredCapture; if that range spans 10 Ids and 12 captures exist, only the first 10
    // appear.
    const int shown = std::min ((int) recovered.size(), SettingsMenu::lastRecoveredCapture - SettingsMenu::firstRecoveredCapture + 1);

    // Item Id minus firstRecoveredCapture is the capture's index, which perform passes back to
    // adoptRecoveredCapture.
    for (int i = 0; i < shown; ++i)
        list.addItem (SettingsMenu::firstRecoveredCapture + i, CaptureRecovery::describe (recovered[(size_t) i], now));

    list.addSeparator();
    // Reuses the disabled versionLine Id for a line of information that cannot be chosen.
    list.addItem (SettingsMenu::versionLine, p.getCaptureRecovery().memoryText(), false, false);
    list.addItem (SettingsMenu::discardRecoveredCaptures, "Discard Recovered Captures");
    menu.addSubMenu ("Recovered Captures", list);
}

} // namespace

juce::PopupMenu SettingsMenu::build (const AudioPluginAudioProcessor& p, int themeNumber, bool keepRecording)
{
    juce::PopupMenu menu;

    // While frozen no take can start (and Freeze has stopped any that ran).
    menu.addItem (SettingsMenu::keepRecording, "Keep Recording", ! p.frozen.load(), keepRecording);
    menu.addSubMenu ("Takes", takesMenu (p));
    addRecoveredCaptures (menu, p);
    menu.addSeparator();

    // Offered at the top level only until a path is set; settingsMenu always offers it.
    if (! p.recordingPathSet)
        menu.addItem (setRecordingPath, "Set Recording Path");

    addLastSnippet (menu, p.lastSnippetFile);

    // Audio settings, the window options and Quit exist only in the standalone program.
    if (p.isStandalone)
    {
        menu.addSectionHeader ("Standalone");
        menu.addSeparator();
        menu.addItem (audioSettings, "Audio Settings");

        juce::PopupMenu window;
        window.addItem (borderlessWindow, "Borderless Window", true, p.borderlessWindow);
        window.addItem (pinOnTop, "Pin On Top", true, p.pinOnTop);
        menu.addSubMenu ("Window", window);
    }

    menu.addSectionHeader ("Sampler");
    menu.addSeparator();
    menu.addSubMenu ("Settings", settingsMenu (p));
    menu.addSubMenu ("Duration", durationMenu (p));
    menu.addItem (muteOutput, "Mute Output", true, p.previewOnly);
    menu.addSectionHeader (" Themes ");
    menu.addSeparator();

    // Theme numbers start at 1 and item indices at 0: theme i + 1 sits at index i, for both the
    // label colour and the tick.
    const int current = Theme::indexForNumber (themeNumber);

    for (int i = 0; i < Theme::count; ++i)
        menu.addColouredItem (themeIds[i], Theme::all()[(size_t) i].name, themeLabelColour (i + 1), true, i == current);

    if (p.isStandalone)
    {
        menu.addSeparator();
        menu.addItem (quit, "Quit");
    }

    return menu;
}

//==============================================================================
void SettingsMenu::perform (int itemId, const Target& t)
{
    auto& p = t.processor;

    // The menu has been seen: the notice of recovered captures has done its work.
    p.getCaptureRecovery().noticeWanted = false;

    // Tried before the tables; each lookup returns at its first match, so the switch sees only Ids
    // that none of them claimed.
    if (itemId >= firstRecoveredCapture && itemId <= lastRecoveredCapture)
    {
        p.adoptRecoveredCapture (itemId - firstRecoveredCapture);
        return;
    }

    for (int i = 0; i < Theme::count; ++i)
    {
        if (itemId == themeIds[i])
        {
            // Passing i + 1 mirrors the index-to-number mapping used in build.
            t.view.selectTheme (i + 1);
            p.saveSelectedTheme (i + 1);

            if (t.view.onThemeChanged)
                t.view.onThemeChanged();

            return;
        }
    }

    for (const auto& rate : frameRates)
    {
        if (itemId == rate.id)
        {
            p.targetFps = rate.fps;
            p.savePreference ("Target FPS", rate.fps);
            return;
        }
    }

    for (const auto& gain : displayGains)
    {
        if (itemId == gain.id)
        {
            // A display gain choice is not stored; only Set default gain saves displayGain as a
            // preference.
            p.displayGain = std::exp (gain.exponent);
            return;
        }
    }

    if (const int seconds = durationSecondsFor (itemId); seconds > 0)
    {
        p.changeRecordDuration (seconds);
        return;
    }

    // Pre-roll Ids are tried before hold Ids, and the || stops at the first table that claims the
    // Id.
    if (chooseTakeSeconds (p, itemId, preRolls, p.takePreRollSeconds, "Take Pre-Roll")
        || chooseTakeSeconds (p, itemId, holds, p.takeHoldSeconds, "Take Hold"))
        return;

    switch (itemId)
    {
        case setRecordingPath:      p.launchRecordPathDialogue(); break;
        case addBpmToFilename:      flip (p, p.appendBpm, "Append BPM"); break;
        case useOpenGL:             p.toggleOpenGL(); break;
        case audioSettings:         t.shell.showAudioSettings (t.view); break;
        case borderlessWindow:      toggleBorderless (t); break;
        case trimSilence:           p.toggleTrimSilence(); break;
        case asymmetricalDisplay:   flip (p, p.legacyDisplay, "Legacy Display"); break;
        case capturePlayback:       flip (p, p.capturePlayback, "Capture Playback"); break;
        case save24Bit:             flip (p, p.save24Bit, "24 bit"); break;
        case preventAutoWarp:       flip (p, p.snapFileLength, "Snap File Length"); break;
        case openManual:            p.openManual(); break;
        case setDefaultDuration:    saveDefaultDuration (p); break;
        // The channel mode is set without being saved as a preference here.
        case stereo:                p.channelMode = 0; break;
        case monoLeft:              p.channelMode = 1; break;
        case monoRight:             p.channelMode = 2; break;
        case showSettingsButton:    toggleSettingsButton (t); break;
        case keepRecording:         t.view.toggleKeepRecording(); break;
        case soundActivatedTakes:   flip (p, p.soundActivatedTakes, "Sound-Activated Takes"); break;
        case copyLastSnippet:       copySnippet (t); break;
        case discardRecoveredCaptures: p.discardRecoveredCaptures(); break;
        case showLastSnippetInFolder: revealSnippet (t); break;

        case quit:
            // State is saved only when the shell has a window for this view, while quit runs
            // either way.
            if (t.shell.hasWindow (t.view))
                t.shell.saveState (t.view);

            t.shell.quit();
            break;

        case pinOnTop:
            // Negating the old flag before flip changes it gives the window the new value; with no
            // top-level component, only the preference flips.
            if (auto* window = t.view.getTopLevelComponent())
                window->setAlwaysOnTop (! p.pinOnTop);

            flip (p, p.pinOnTop, "Pin");
            break;

        case setDefaultGain:
            // Stores the gain itself, while the message shows it in decibels with two decimals.
            p.savePreference ("Display Gain", p.displayGain);
            p.notifyUser ("Display Gain - Success", "Default display gain has successfully been set to: "
                                                        + NumberText::twoDecimals (gainInDb (p.displayGain)) + "dBs.");
            break;

        case muteOutput:
            // The output gain's target follows the mute flag; the flag is not stored as a
            // preference.
            p.previewOnly = ! p.previewOnly;
            p.outputGain.setTarget (p.previewOnly ? 0.0 : 1.0);
            break;

        case showPauseButton:
            flip (p, p.showPauseButton, "Pause Button");
            // The record button, when there is one, follows the pause button's visibility.
            t.pauseButton.setVisible (p.showPauseButton);

            if (t.recordButton != nullptr)
                t.recordButton->setVisible (p.showPauseButton);

            break;

        case recordWithTransport:
            // The standalone program has no transport to follow.
            if (! p.isStandalone)
                flip (p, p.recordWithTransport, "Record With Transport");

            break;

        case useLegacyKeys:
            // While the settings button is hidden, switching the key mode also toggles it through
            // toggleSettingsButton.
            flip (p, p.legacyModifiers, "Legacy Modifiers");

            if (! p.showContextButton)
                toggleSettingsButton (t);

            break;

        // Unknown Ids, and the disabled versionLine, do nothing.
        default:
            break;
    }
}

} // namespace varrow
