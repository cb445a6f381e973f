/*
 * Tests the settings popup menu of the plug-in's and the standalone program's view, both what it
 * lists and what each Id does when picked. A menu is written out as indented text by MenuText:
 * describe() renders the menu the view last showed, and expectedMenu() renders the menu a Shape
 * calls for, so a whole menu is checked with one string comparison. The fixture hands the view
 * fakes for the standalone window, the clipboard, the file manager and the manual opener, and
 * these fakes record what they are asked to do. openMenu() asks the view to show its menu, and
 * choose() picks an Id through the handler the view registered. Tests then check the processor's
 * fields, the stored preferences, the messages shown and the fakes' records.
 */
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

using namespace quorvel::test;

namespace
{

using Icon = juce::MessageBoxIconType;
using Processor = AudioPluginAudioProcessor;

//==============================================================================
/** A menu tree written out one entry per line, sub-menus indented under their entry, so that
    two menus compare as text and a difference shows as a line diff. */
class MenuText
{
public:
    // A section header is written as its text in brackets, e.g. "[Pre-Roll]", at the current
    // indent.
    MenuText& header (const juce::String& text)     { return line ("[" + text + "]"); }
    MenuText& separator()                            { return line ("---"); }

    // item ("Carbon", 2, true, true, 0xff5096f0) writes "Carbon" #2 ticked colour ff5096f0. A zero
    // colour adds nothing, and zero is what a default juce::Colour reports, so only entries given
    // a colour carry one.
    MenuText& item (const juce::String& text, int id, bool ticked = false, bool enabled = true, juce::uint32 argb = 0)
    {
        return line ("\"" + text + "\" #" + juce::String (id) + flags (ticked, enabled)
                     + (argb != 0 ? " colour " + juce::String::toHexString ((juce::int64) argb) : juce::String()));
    }

    /** Opens a sub-menu; the entries that follow belong to it until end(). */
    MenuText& sub (const juce::String& text, bool ticked = false, bool enabled = true)
    {
        // The entry line ends in ">" and shows no Id, because describe() requires that sub-menu
        // entries have Id 0.
        line ("\"" + text + "\" >" + flags (ticked, enabled));
        ++depth;
        return *this;
    }

    // Each sub() needs its own end(). Otherwise every later line is indented one level too deep
    // and no longer matches the other side.
    MenuText& end()   { --depth; return *this; }

    std::string str() const   { return lines.toStdString(); }

private:
    // The flags are written in this order, so an entry that is ticked and disabled ends in "
    // ticked disabled", and an unticked enabled one adds nothing.
    static juce::String flags (bool ticked, bool enabled)
    {
        return juce::String (ticked ? " ticked" : "") + (enabled ? "" : " disabled");
    }

    MenuText& line (const juce::String& s)
    {
        // Two spaces per level: an entry inside Settings > Format is at depth 2 and starts with
        // four spaces.
        lines << juce::String::repeatedString ("  ", depth) << s << "\n";
        return *this;
    }

    juce::String lines;
    int depth = 0;
};

// The iterator walks one level only, so each sub-menu is handled here by recursion between sub()
// and end(), which indents its entries under their entry. Separators and headers are tested before
// sub-menus, and any other entry is written as an item with its Id, tick, enabled state and
// colour.
void describe (const juce::PopupMenu& menu, MenuText& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator)
            out.separator();
        else if (item.isSectionHeader)
            out.header (item.text);
        else if (item.subMenu != nullptr)
        {
            // A sub-menu entry must carry no Id of its own; a nonzero Id fails the test and
            // reports the entry's text.
            EXPECT_EQ (item.itemID, 0) << item.text;
            out.sub (item.text, item.isTicked, item.isEnabled);
            describe (*item.subMenu, out);
            out.end();
        }
        else
            out.item (item.text, item.itemID, item.isTicked, item.isEnabled, item.colour.getARGB());
    }
}

// Renders a whole menu from depth 0 as one string, to compare with expectedMenu().
std::string describe (const juce::PopupMenu& menu)
{
    MenuText out;
    describe (menu, out);
    return out.str();
}

/** What the settings menu must read for a build and a state; `ticked` holds the Ids that carry
    a tick (an Id offered twice is ticked in both places). */
struct Shape
{
    bool standalone = false;
    bool pathSet = true;
    bool live = false;
    bool settingsButtonHidden = false;
    std::set<int> ticked;
    juce::String gainText = "0";
    juce::String lastSnippet;        // the name of the last snippet written, if any
    bool lastSnippetThere = true;    // it has not been deleted since
    bool keepRecordingOffered = true;   // enabled: not frozen
};

// Makes the same MenuText calls describe() makes, in the order the view must use, so equal strings
// mean the same entries, order, nesting, ticks, enabled states and colours. The local item lambda
// takes its tick from s.ticked and always leaves the entry enabled.
std::string expectedMenu (const Shape& s)
{
    MenuText m;
    const auto item = [&] (const char* text, int id, juce::uint32 argb = 0) { m.item (text, id, s.ticked.count (id) > 0, true, argb); };

    // Keep Recording takes its tick from the set like the other entries, but its enabled state
    // comes from keepRecordingOffered.
    m.item ("Keep Recording", 70, s.ticked.count (70) > 0, s.keepRecordingOffered);
    m.sub ("Takes");
    // Record With Transport is offered only in the plug-in, never in the standalone program.
    if (! s.standalone)
        item ("Record With Transport", 71);
    item ("Sound-Activated Takes", 72);
    // In this menu every section header is followed by a separator line.
    m.header ("Pre-Roll").separator();
    item ("1 second", 73);
    item ("2 seconds", 74);
    item ("5 seconds", 75);
    m.header ("Hold").separator();
    item ("2 seconds", 76);
    item ("5 seconds", 77);
    item ("10 seconds", 78);
    m.end();
    m.separator();

    // Without a recording folder, Set Recording Path is also offered at the top, so Id 1 is listed
    // twice, and a tick on 1 would show in both places.
    if (! s.pathSet)
        item ("Set Recording Path", 1);

    // The snippet block appears only once a snippet name is known. When the file is gone, the
    // header says so and both entries stay listed but disabled.
    if (s.lastSnippet.isNotEmpty())
    {
        m.header (s.lastSnippet + (s.lastSnippetThere ? "" : " (deleted or moved)")).separator();
        m.item ("Copy Last Snippet", 60, false, s.lastSnippetThere);
        m.item ("Show Last Snippet in Folder", 61, false, s.lastSnippetThere);
    }

    // Only the standalone program has the Standalone section with Audio Settings and its Window
    // sub-menu.
    if (s.standalone)
    {
        m.header ("Standalone").separator();
        item ("Audio Settings", 23);
        m.sub ("Window");
        item ("Borderless Window", 24);
        item ("Pin On Top", 26);
        m.end();
    }

    m.header ("Sampler").separator();

    // The Settings sub-menu holds File, Display and Recording sections, each with its own nested
    // sub-menus.
    m.sub ("Settings");
    m.header ("File").separator();
    item ("Set Recording Path", 1);
    m.sub ("Format").header ("Channels").separator();
    item ("Stereo", 32);
    item ("Mono (Left)", 33);
    item ("Mono (Right)", 34);
    m.header ("Format").separator();
    item ("Save 24-bit files", 43);
    m.end();
    m.sub ("Various");
    item ("Add BPM to filename", 15);
    item ("Automatically Trim Silence", 28);
    // Try to Prevent Auto-Warp is offered only when the host is Ableton Live.
    if (s.live)
        item ("Try to Prevent Auto-Warp", 44);
    m.end();
    m.header ("Display").separator();
    // The frame rates are listed from fast to slow, so their Ids run 18, 17, 16, then 48, 49, 50.
    m.sub ("Performance").header ("Waveform FPS").separator();
    item ("60", 18);
    item ("30", 17);
    item ("20", 16);
    item ("15", 48);
    item ("10", 49);
    item ("5", 50);
    m.separator();
    item ("Use OpenGL", 20);
    m.end();
    m.sub ("Display Gain");
    item ("+6db", 35);
    item ("Unity (0db)", 36);
    item ("-6db", 37);
    item ("-12db", 38);
    m.separator();
    // The default-gain entry is never ticked. Its text carries the current display gain in dB,
    // e.g. "Set default gain to: -6db" for a gain of 0.5011872336272722.
    m.item ("Set default gain to: " + s.gainText + "db", 39);
    m.end();
    m.sub ("Visual");
    item ("Asymmetrical Display", 29);
    item ("Show Pause Button", 45);
    // Show Settings Button is offered only while the settings button is hidden.
    if (s.settingsButtonHidden)
        item ("Show Settings Button", 46);
    m.end();
    m.sub ("Input");
    item ("Use Legacy Keys", 47);
    m.end();
    m.header ("Recording").separator();
    if (! s.standalone)
        item ("Capture Playback", 31);
    item ("Mute Output", 40);
    m.separator();
    item ("Open Online Manual", 42);
    // The version line uses Id -1 and is always disabled and unticked.
    m.item ("Version: 1.0.4", -1, false, false);
    m.end();

    m.sub ("Duration");
    item ("15 seconds", 22);
    item ("30 seconds", 9);
    item ("45 seconds", 10);
    item ("1 minute", 11);
    item ("90 seconds", 12);
    item ("2 minutes", 13);
    item ("4 minutes", 21);
    item ("10 minutes", 27);
    m.separator();
    item ("Set as default", 14);
    m.end();

    // Mute Output (Id 40) is offered a second time at the top level, so a tick on 40 shows in both
    // places.
    item ("Mute Output", 40);
    // This header's text has a space on each side, and it must match exactly.
    m.header (" Themes ").separator();
    item ("Carbon", 2, 0xff5096f0);    // (80, 150, 240)
    item ("Rainbow", 3, 0xffe7c505);   // (231, 197, 5)
    item ("Bright", 4, 0xffff3333);    // (181, 36, 36) at full brightness: (255, 51, 51)
    // 0xca6fa2 is (202, 111, 162), which is 201.6, 110.6 and 162.4 rounded to the nearest whole
    // number.
    item ("Vintage", 30, 0xffca6fa2);  // (144, 79, 116) 1.4 times as bright: (201.6, 110.6, 162.4)
    item ("Lemon", 41, 0xffa3db1f);

    // Quit closes the standalone menu, after a separator.
    if (s.standalone)
    {
        m.separator();
        item ("Quit", 25);
    }

    return m.str();
}

/** Every setting the menu shows, at values that tick as little as possible. */
void setPlainState (Processor& p)
{
    // Sets every field the menu reads, so that each case changes one thing from a known baseline.
    // legacyDisplay true leaves Asymmetrical Display unticked, showContextButton true keeps Show
    // Settings Button out of the menu, and hostIsAbletonLive false keeps the Auto-Warp entry out.
    p.recordingPathSet = true;
    p.channelMode = 0;
    p.save24Bit = p.appendBpm = p.trimSilence = p.snapFileLength = p.useOpenGL = false;
    p.targetFps = 20;
    p.displayGain = 1.0;
    p.legacyDisplay = true;
    p.showPauseButton = p.legacyModifiers = p.capturePlayback = p.previewOnly = false;
    p.showContextButton = true;
    p.borderlessWindow = p.pinOnTop = false;
    p.hostIsAbletonLive = false;
    p.recordDurationSeconds = 30;
    // -1 means no duration has been asked for, so the tick follows recordDurationSeconds.
    p.pendingRecordDuration = -1;
    p.recordWithTransport = p.soundActivatedTakes = false;
    p.takePreRollSeconds = 2;
    p.takeHoldSeconds = 5;
    // With frozen false, Keep Recording is offered enabled.
    p.frozen = false;
}

// Stereo, 20 fps, unity, 30 seconds, Carbon, a pre-roll of 2 seconds and a hold of 5.
const std::set<int> plainTicks { 32, 16, 36, 9, 2, 74, 77 };

// `less` is removed before `more` is added, so an Id in both stays ticked: plainTicksWith ({ 9 },
// { 9 }) still holds 9, while plainTicksWith ({ 33 }, { 32 }) swaps Stereo for Mono (Left).
std::set<int> plainTicksWith (std::initializer_list<int> more, std::initializer_list<int> less = {})
{
    auto ticks = plainTicks;

    for (const int id : less)
        ticks.erase (id);

    ticks.insert (more);
    return ticks;
}

//==============================================================================
/** The standalone window as the menu sees it, recording what it is asked to do. */
class FakeShell final : public varrow::StandaloneShell
{
public:
    // Every override except quit() stores the component it was given, so tests can check that the
    // view passes itself.
    bool hasWindow (juce::Component& v) override            { lastView = &v; return window; }
    int titleBarHeight (juce::Component& v) override         { lastView = &v; return height; }
    void setTitleBarHeight (juce::Component& v, int h) override
    {
        lastView = &v;
        height = h;
        // Only calls that act are recorded; hasWindow and titleBarHeight are queries and leave
        // calls unchanged.
        calls.add ("title bar " + juce::String (h));
    }
    void showAudioSettings (juce::Component& v) override    { lastView = &v; calls.add ("audio settings"); }
    void saveState (juce::Component& v) override            { lastView = &v; calls.add ("save state"); }
    void quit() override                                     { calls.add ("quit"); }

    // With window false the view sees no standalone window. A height of 27 stands for a window
    // with a title bar, and 0 for a borderless one.
    bool window = true;
    int height = 27;
    juce::StringArray calls;
    juce::Component* lastView = nullptr;
};

/** Records the files a desktop program is asked to open, and fails with `failure` when one is set. */
struct AskedToOpen
{
    void ask (const juce::File& file, const std::function<void (const juce::String&)>& onFailed)
    {
        // The path is recorded before any failure is reported, so a failed attempt is still
        // counted in files.
        files.add (file.getFullPathName());

        if (failure.isNotEmpty())
            onFailed (failure);
    }

    juce::String failure;
    juce::StringArray files;
};

/** Finds and opens the manual as the test says. */
class FakeManual final : public varrow::ManualOpener,
                         public AskedToOpen
{
public:
    juce::File findPage() const override   { return page; }
    // open() records the file and reports `failure` through the shared AskedToOpen. findPage()
    // returns `page` whether or not that file exists.
    void open (const juce::File& file, std::function<void (const juce::String&)> onFailed) override   { ask (file, onFailed); }

    juce::File page;
};

/** A file manager that shows what it is told to, or fails as the test says. */
class FakeRevealer final : public varrow::FileRevealer,
                           public AskedToOpen
{
public:
    void reveal (const juce::File& file, std::function<void (const juce::String&)> onFailed) override   { ask (file, onFailed); }
};

/** A clipboard that records what is put on it. */
class FakeClipboard final : public varrow::FileClipboard
{
public:
    bool copy (const juce::File& file) override
    {
        copied.add (file.getFullPathName());
        // The path is recorded even when the copy is refused; accepts false makes copy() report
        // failure.
        return accepts;
    }

    bool accepts = true;
    juce::StringArray copied;
};

// Loads the raw bytes of the preferences file. Tests compare these bytes before and after a pick
// to show that the pick wrote no preference. A file that cannot be read leaves the block empty on
// both sides.
juce::MemoryBlock preferencesBytes()
{
    juce::MemoryBlock bytes;
    preferencesFile().loadFileAsData (bytes);
    return bytes;
}

//==============================================================================
/** The plug-in's (or the standalone program's) view with the settings menu reached through it. */
class SettingsMenuView : public ViewFixture
{
protected:
    explicit SettingsMenuView (bool isStandalone = false) : ViewFixture (isStandalone) {}

    // Hands the fakes to the view before any test runs. The processor takes ownership of the
    // manual opener, and the fixture keeps a raw pointer in `manual` so tests can set its page and
    // failure.
    void SetUp() override
    {
        ViewFixture::SetUp();
        view->setStandaloneShell (shell);
        view->setFileClipboard (clipboard);
        view->setFileRevealer (revealer);
        view->setRecordButton (recordButton);
        auto opener = std::make_unique<FakeManual>();
        manual = opener.get();
        (*p)->manualOpener = std::move (opener);
        // Pin On Top is then seen on `window`, through isAlwaysOnTop.
        window.addAndMakeVisible (*view);   // the view's top-level component
    }

    void TearDown() override
    {
        // Detaches the view so that `window` no longer refers to it when the fixture's members are
        // destroyed.
        window.removeChildComponent (view.get());
    }

    std::string openMenu()
    {
        // Counting the menus shown before and after proves that each call shows exactly one menu,
        // and that it is the settings menu. The emptiness check keeps back() from running on an
        // empty list.
        const auto before = menus.shown.size();
        view->showContextMenu();
        EXPECT_EQ (menus.shown.size(), before + 1);
        EXPECT_TRUE (! menus.shown.empty() && menus.shown.back() == varrow::MenuPresenter::Menu::settings);
        // Returns the text of the menu the view handed over, so a test can compare it with
        // expectedMenu().
        return describe (menus.lastMenu);
    }

    /** Opens the menu and picks the item, as the user would. */
    void choose (int id)
    {
        openMenu();
        // If the view registered no handler, the ASSERT ends choose() here and fails the test.
        ASSERT_TRUE (menus.choose != nullptr);
        // The handler receives only the Id. Tests that pick from a menu opened earlier call
        // menus.choose directly, without opening the menu again.
        menus.choose (id);
    }

    Processor& proc()   { return **p; }
    std::vector<ShownMessage>& messages()   { return *p->messages; }

    FakeShell shell;
    FakeClipboard clipboard;
    FakeRevealer revealer;
    FakeManual* manual = nullptr;
    juce::Component window;
    juce::Component recordButton;
};

class SettingsMenuStandalone : public SettingsMenuView
{
protected:
    // The same tests and fakes, with the view built as the standalone program's.
    SettingsMenuStandalone() : SettingsMenuView (true) {}
};

} // namespace

//==============================================================================
TEST_F (SettingsMenuView, ThePlugInMenuListsEveryOptionWithTheLiveStateTicked)
{
    // Each case changes the plain state with `set` and gives the ticks, the gain text and the
    // theme number (1 to 5) the menu must then show.
    struct Case
    {
        const char* what;
        std::function<void (Processor&)> set;
        std::set<int> ticked;
        juce::String gainText = "0";
        int theme = 1;
    };

    // Makes a setter for one bool member through a pointer to member, e.g. flag
    // (&Processor::save24Bit, true).
    const auto flag = [] (bool Processor::*member, bool value) { return [member, value] (Processor& x) { x.*member = value; }; };

    // +6 dB is a linear gain of 10^(6/20) = 1.99526. A gain of 1.0009 (0.0078 dB) still ticks
    // Unity and 1.0011 does not, so the tick boundary lies between 0.0009 and 0.0011 of linear
    // gain around each preset. A gain of 0.5 is 0.0012 off -6 dB's 0.50119, so it ticks nothing
    // and reads -6.0206. Gains below -150 dB, 0 included, read -150. Values that are not offered
    // tick nothing, and a duration asked for is ticked over the running one.
    const Case cases[] {
        { "plain", [] (Processor&) {}, plainTicks },
        { "mono left", [] (Processor& x) { x.channelMode = 1; }, plainTicksWith ({ 33 }, { 32 }) },
        { "mono right", [] (Processor& x) { x.channelMode = 2; }, plainTicksWith ({ 34 }, { 32 }) },
        { "24-bit", flag (&Processor::save24Bit, true), plainTicksWith ({ 43 }) },
        { "BPM in the name", flag (&Processor::appendBpm, true), plainTicksWith ({ 15 }) },
        { "trimming", flag (&Processor::trimSilence, true), plainTicksWith ({ 28 }) },
        { "OpenGL", flag (&Processor::useOpenGL, true), plainTicksWith ({ 20 }) },
        { "symmetrical", flag (&Processor::legacyDisplay, false), plainTicksWith ({ 29 }) },
        { "pause button", flag (&Processor::showPauseButton, true), plainTicksWith ({ 45 }) },
        { "legacy keys", flag (&Processor::legacyModifiers, true), plainTicksWith ({ 47 }) },
        { "capture playback", flag (&Processor::capturePlayback, true), plainTicksWith ({ 31 }) },
        { "muted", flag (&Processor::previewOnly, true), plainTicksWith ({ 40 }) },
        { "takes with the transport", flag (&Processor::recordWithTransport, true), plainTicksWith ({ 71 }) },
        { "sound-activated takes", flag (&Processor::soundActivatedTakes, true), plainTicksWith ({ 72 }) },
        { "pre-roll 1 s", [] (Processor& x) { x.takePreRollSeconds = 1; }, plainTicksWith ({ 73 }, { 74 }) },
        { "pre-roll 5 s", [] (Processor& x) { x.takePreRollSeconds = 5; }, plainTicksWith ({ 75 }, { 74 }) },
        { "hold 2 s", [] (Processor& x) { x.takeHoldSeconds = 2; }, plainTicksWith ({ 76 }, { 77 }) },
        { "hold 10 s", [] (Processor& x) { x.takeHoldSeconds = 10; }, plainTicksWith ({ 78 }, { 77 }) },
        { "pre-roll 3 s, not offered", [] (Processor& x) { x.takePreRollSeconds = 3; }, plainTicksWith ({}, { 74 }) },
        { "60 fps", [] (Processor& x) { x.targetFps = 60; }, plainTicksWith ({ 18 }, { 16 }) },
        { "30 fps", [] (Processor& x) { x.targetFps = 30; }, plainTicksWith ({ 17 }, { 16 }) },
        { "15 fps", [] (Processor& x) { x.targetFps = 15; }, plainTicksWith ({ 48 }, { 16 }) },
        { "10 fps", [] (Processor& x) { x.targetFps = 10; }, plainTicksWith ({ 49 }, { 16 }) },
        { "5 fps", [] (Processor& x) { x.targetFps = 5; }, plainTicksWith ({ 50 }, { 16 }) },
        { "25 fps, not offered", [] (Processor& x) { x.targetFps = 25; }, plainTicksWith ({}, { 16 }) },
        { "+6 dB", [] (Processor& x) { x.displayGain = 1.9952623149688797; }, plainTicksWith ({ 35 }, { 36 }), "6" },
        { "-6 dB", [] (Processor& x) { x.displayGain = 0.5011872336272722; }, plainTicksWith ({ 37 }, { 36 }), "-6" },
        { "-12 dB", [] (Processor& x) { x.displayGain = 0.251188643150958; }, plainTicksWith ({ 38 }, { 36 }), "-12" },
        { "just within unity", [] (Processor& x) { x.displayGain = 1.0009; }, plainTicks, "0.00781378" },
        { "just outside unity", [] (Processor& x) { x.displayGain = 1.0011; }, plainTicksWith ({}, { 36 }), "0.00954923" },
        { "just within -6 dB", [] (Processor& x) { x.displayGain = 0.5011872336272722 - 0.0009; }, plainTicksWith ({ 37 }, { 36 }), "-6.01561" },
        { "just outside +6 dB", [] (Processor& x) { x.displayGain = 1.9952623149688797 + 0.0011; }, plainTicksWith ({}, { 36 }), "6.00479" },
        { "a gain of a half", [] (Processor& x) { x.displayGain = 0.5; }, plainTicksWith ({}, { 36 }), "-6.0206" },
        { "a gain of 2", [] (Processor& x) { x.displayGain = 2.0; }, plainTicksWith ({}, { 36 }), "6.0206" },
        { "-20 dB", [] (Processor& x) { x.displayGain = 0.1; }, plainTicksWith ({}, { 36 }), "-20" },
        { "-140 dB", [] (Processor& x) { x.displayGain = 1.0e-7; }, plainTicksWith ({}, { 36 }), "-140" },
        { "silence", [] (Processor& x) { x.displayGain = 0.0; }, plainTicksWith ({}, { 36 }), "-150" },
        { "below the floor", [] (Processor& x) { x.displayGain = 1.0e-9; }, plainTicksWith ({}, { 36 }), "-150" },
        { "just below 2^-25", [] (Processor& x) { x.displayGain = std::ldexp (1.0, -26); }, plainTicksWith ({}, { 36 }), "-150" },
        { "Rainbow", [] (Processor&) {}, plainTicksWith ({ 3 }, { 2 }), "0", 2 },
        { "Bright", [] (Processor&) {}, plainTicksWith ({ 4 }, { 2 }), "0", 3 },
        { "Vintage", [] (Processor&) {}, plainTicksWith ({ 30 }, { 2 }), "0", 4 },
        { "Lemon", [] (Processor&) {}, plainTicksWith ({ 41 }, { 2 }), "0", 5 },
        { "15 seconds", [] (Processor& x) { x.recordDurationSeconds = 15; }, plainTicksWith ({ 22 }, { 9 }) },
        { "45 seconds", [] (Processor& x) { x.recordDurationSeconds = 45; }, plainTicksWith ({ 10 }, { 9 }) },
        { "1 minute", [] (Processor& x) { x.recordDurationSeconds = 60; }, plainTicksWith ({ 11 }, { 9 }) },
        { "90 seconds", [] (Processor& x) { x.recordDurationSeconds = 90; }, plainTicksWith ({ 12 }, { 9 }) },
        { "2 minutes", [] (Processor& x) { x.recordDurationSeconds = 120; }, plainTicksWith ({ 13 }, { 9 }) },
        { "4 minutes", [] (Processor& x) { x.recordDurationSeconds = 240; }, plainTicksWith ({ 21 }, { 9 }) },
        { "10 minutes", [] (Processor& x) { x.recordDurationSeconds = 600; }, plainTicksWith ({ 27 }, { 9 }) },
        { "45 seconds asked for", [] (Processor& x) { x.pendingRecordDuration = 45; }, plainTicksWith ({ 10 }, { 9 }) },
        { "10 minutes asked for over 15 seconds",
          [] (Processor& x) { x.recordDurationSeconds = 15; x.pendingRecordDuration = 600; }, plainTicksWith ({ 27 }, { 9 }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setPlainState (proc());
        c.set (proc());
        // The theme is chosen through the view by number: 1 is Carbon (Id 2), 2 Rainbow (3), 3
        // Bright (4), 4 Vintage (30) and 5 Lemon (41).
        view->selectTheme (c.theme);

        Shape expected;
        expected.ticked = c.ticked;
        expected.gainText = c.gainText;
        // The whole menu is compared as text, so a wrong entry shows as a line diff.
        EXPECT_EQ (openMenu(), expectedMenu (expected));
    }
}

TEST_F (SettingsMenuView, EntriesComeAndGoWithTheirConditions)
{
    struct Case
    {
        const char* what;
        bool pathSet, live, settingsButtonHidden;
    };

    // Each condition is tried alone, then all three together.
    for (const auto c : { Case { "no recording folder", false, false, false },
                          Case { "in Ableton Live", true, true, false },
                          Case { "settings button hidden", true, false, true },
                          Case { "all at once", false, true, true } })
    {
        SCOPED_TRACE (c.what);
        setPlainState (proc());
        proc().recordingPathSet = c.pathSet;
        proc().hostIsAbletonLive = c.live;
        // snapFileLength follows live, so the Auto-Warp entry shows ticked whenever it is offered.
        // Id 44 in the expected ticks has no effect when the entry is not written.
        proc().snapFileLength = c.live;
        proc().showContextButton = ! c.settingsButtonHidden;
        view->selectTheme (1);

        Shape expected;
        expected.pathSet = c.pathSet;
        expected.live = c.live;
        expected.settingsButtonHidden = c.settingsButtonHidden;
        expected.ticked = plainTicksWith ({ 44 });
        EXPECT_EQ (openMenu(), expectedMenu (expected));
    }
}

TEST_F (SettingsMenuView, OpeningTwiceShowsTheSameMenu)
{
    setPlainState (proc());
    proc().recordingPathSet = false;
    proc().showContextButton = false;

    const auto first = openMenu();
    // The second opening must match the first, so building the menu changes no state the menu
    // shows.
    EXPECT_EQ (openMenu(), first);

    Shape expected;
    expected.pathSet = false;
    expected.settingsButtonHidden = true;
    expected.ticked = plainTicks;
    EXPECT_EQ (first, expectedMenu (expected));
}

// The standalone menu drops Record With Transport and Capture Playback, and adds the Standalone
// section and Quit.
TEST_F (SettingsMenuStandalone, TheStandaloneMenuHasItsWindowEntriesAndNoCapturePlayback)
{
    setPlainState (proc());
    Shape expected;
    expected.standalone = true;
    expected.ticked = plainTicks;
    EXPECT_EQ (openMenu(), expectedMenu (expected));
    EXPECT_EQ (openMenu(), expectedMenu (expected));

    proc().borderlessWindow = true;
    proc().pinOnTop = true;
    // With the path unset, Set Recording Path also shows at the top of the standalone menu.
    proc().recordingPathSet = false;
    expected.ticked = plainTicksWith ({ 24, 26 });
    expected.pathSet = false;
    EXPECT_EQ (openMenu(), expectedMenu (expected));

    proc().borderlessWindow = false;
    expected.ticked = plainTicksWith ({ 26 });
    EXPECT_EQ (openMenu(), expectedMenu (expected));
}

//==============================================================================
TEST_F (SettingsMenuView, FlagsAreFlippedAndStoredAtOnce)
{
    struct Case
    {
        int id;
        bool Processor::*member;
        const char* key;
    };

    // Pin (26) is picked in the plug-in fixture although its entry is only in the standalone menu;
    // the handler acts on the Id alone.
    const Case cases[] { { 15, &Processor::appendBpm, "Append BPM" },
                         { 28, &Processor::trimSilence, "Trim Silence" },
                         { 29, &Processor::legacyDisplay, "Legacy Display" },
                         { 31, &Processor::capturePlayback, "Capture Playback" },
                         { 43, &Processor::save24Bit, "24 bit" },
                         { 44, &Processor::snapFileLength, "Snap File Length" },
                         { 45, &Processor::showPauseButton, "Pause Button" },
                         { 46, &Processor::showContextButton, "Context Button" },
                         { 47, &Processor::legacyModifiers, "Legacy Modifiers" },
                         { 26, &Processor::pinOnTop, "Pin" },
                         { 71, &Processor::recordWithTransport, "Record With Transport" },
                         { 72, &Processor::soundActivatedTakes, "Sound-Activated Takes" } };

    for (const auto& c : cases)
    {
        for (const bool start : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "Id " << c.id << " from " << start);
            setPlainState (proc());
            // This puts the processor in the state in which Id 44 is offered.
            proc().hostIsAbletonLive = true;
            // Each flag is flipped from both values, so both directions must be stored at once and
            // shown without a message.
            proc().*c.member = start;
            messages().clear();

            choose (c.id);

            EXPECT_EQ (proc().*c.member, ! start);
            // The stored value is the flipped one: "1" when the flag starts false.
            EXPECT_EQ (storedPreference (c.key), start ? "0" : "1");
            EXPECT_TRUE (messages().empty());
            EXPECT_EQ ((*ProcessorUnderTest()).*c.member, ! start);   // as later instances read it
        }
    }
}

TEST_F (SettingsMenuView, ComponentsFollowTheirSettings)
{
    pauseButton.setVisible (false);
    settingsButton.setVisible (true);
    setPlainState (proc());

    // The record button comes and goes with the pause button.
    choose (45);
    EXPECT_TRUE (pauseButton.isVisible());
    EXPECT_TRUE (recordButton.isVisible());
    choose (45);
    EXPECT_FALSE (pauseButton.isVisible());
    EXPECT_FALSE (recordButton.isVisible());

    // Hidden through its own menu, the settings button comes back from the settings menu,
    // which offers it no more once it is back.
    view->showHideContextButtonMenu();
    // In that button menu, Id 1 hides the settings button, which the ASSERT confirms before the
    // settings menu brings it back.
    menus.choose (1);
    ASSERT_FALSE (settingsButton.isVisible());
    choose (46);
    EXPECT_TRUE (settingsButton.isVisible());
    EXPECT_TRUE (proc().showContextButton);
    EXPECT_EQ (storedPreference ("Context Button"), "1");
    Shape expected;
    expected.ticked = plainTicks;
    // With the button back, Show Settings Button (46) is no longer offered.
    EXPECT_EQ (openMenu(), expectedMenu (expected));

    ASSERT_FALSE (window.isAlwaysOnTop());
    // In the plug-in fixture too, Pin On Top sets always-on-top on `window`, the view's parent.
    choose (26);
    EXPECT_TRUE (window.isAlwaysOnTop());
    EXPECT_TRUE (proc().pinOnTop);
    choose (26);
    EXPECT_FALSE (window.isAlwaysOnTop());
    EXPECT_FALSE (proc().pinOnTop);
}

TEST_F (SettingsMenuView, LegacyKeysBringTheHiddenSettingsButtonBack)
{
    struct Case { bool legacyBefore, buttonShown; };

    // All four combinations of legacy keys and button visibility are tried.
    for (const auto c : { Case { false, false }, Case { true, false }, Case { false, true }, Case { true, true } })
    {
        SCOPED_TRACE (testing::Message() << "legacy keys " << c.legacyBefore << ", button shown " << c.buttonShown);
        setPlainState (proc());
        proc().legacyModifiers = c.legacyBefore;
        proc().showContextButton = c.buttonShown;
        settingsButton.setVisible (c.buttonShown);
        // The stored file starts from the same state as the processor, with the recording path
        // kept.
        writePreferences ({ { "Recording Path", recordingFolder() }, { "Context Button", c.buttonShown ? "1" : "0" } });

        // Whichever way legacy keys flip, the settings button is then shown, both on screen and in
        // the stored preferences.
        choose (47);

        EXPECT_EQ (proc().legacyModifiers, ! c.legacyBefore);
        EXPECT_EQ (storedPreference ("Legacy Modifiers"), c.legacyBefore ? "0" : "1");
        EXPECT_TRUE (proc().showContextButton);
        EXPECT_TRUE (settingsButton.isVisible());
        EXPECT_EQ (storedPreference ("Context Button"), "1");
    }
}

TEST_F (SettingsMenuView, KeepRecordingIsTickedWhileATakeRunsAndDisabledWhileFrozen)
{
    // The fake takes record whether a take runs and count each toggle.
    takes.installIn (*view);

    struct Case { const char* what; bool running, frozen, offered; };

    for (const auto c : { Case { "no take", false, false, true }, Case { "a take runs", true, false, true },
                          Case { "frozen", false, true, false } })
    {
        SCOPED_TRACE (c.what);
        setPlainState (proc());
        proc().frozen = c.frozen;
        takes.progress.running = c.running;

        Shape expected;
        // Keep Recording (70) is ticked only while a take runs.
        expected.ticked = c.running ? plainTicksWith ({ 70 }) : plainTicks;
        expected.keepRecordingOffered = c.offered;
        EXPECT_EQ (openMenu(), expectedMenu (expected));
    }

    // Showing the menu must toggle nothing; only a pick does.
    EXPECT_EQ (takes.toggles, 0);
}

TEST_F (SettingsMenuView, KeepRecordingStartsAndStopsATakeButNoneStartsWhileFrozen)
{
    takes.installIn (*view);
    // These bytes are kept to show that starting and stopping takes stores nothing.
    const auto bytes = preferencesBytes();

    choose (70);
    EXPECT_TRUE (takes.progress.running);
    choose (70);
    EXPECT_FALSE (takes.progress.running);
    EXPECT_EQ (takes.toggles, 2);

    // Picked from a menu opened before a freeze.
    openMenu();
    proc().frozen = true;
    // The menu was built before the freeze, so the handler itself must refuse to start a take.
    menus.choose (70);
    EXPECT_EQ (takes.toggles, 2);
    EXPECT_FALSE (takes.progress.running);

    EXPECT_TRUE (preferencesBytes() == bytes);   // a take's state is not a preference
    EXPECT_TRUE (messages().empty());
}

TEST_F (SettingsMenuView, PreRollAndHoldAreSetAndStored)
{
    struct Case { int id; int Processor::*member; const char* key; int seconds; };

    const auto preRoll = &Processor::takePreRollSeconds;
    const auto hold = &Processor::takeHoldSeconds;

    // Each list ends on the plain value (2 s, 5 s), which must still be stored because the member
    // is zeroed first.
    for (const auto c : { Case { 73, preRoll, "Take Pre-Roll", 1 }, Case { 75, preRoll, "Take Pre-Roll", 5 },
                          Case { 74, preRoll, "Take Pre-Roll", 2 }, Case { 76, hold, "Take Hold", 2 },
                          Case { 78, hold, "Take Hold", 10 }, Case { 77, hold, "Take Hold", 5 } })
    {
        SCOPED_TRACE (c.id);
        setPlainState (proc());
        // Zero matches no entry, so each pick is a real change.
        proc().*c.member = 0;
        const auto other = c.member == preRoll ? hold : preRoll;

        choose (c.id);

        EXPECT_EQ (proc().*c.member, c.seconds);
        // The other choice keeps its plain value: a pre-roll of 2 and a hold of 5.
        EXPECT_EQ (proc().*other, c.member == preRoll ? 5 : 2);   // the other choice stays
        EXPECT_EQ (storedPreference (c.key), juce::String (c.seconds));
        EXPECT_EQ ((*ProcessorUnderTest()).*c.member, c.seconds);   // as later instances read it
        EXPECT_TRUE (messages().empty());
    }
}

TEST_F (SettingsMenuView, ThemesBecomeCurrentAreStoredAndRepaint)
{
    struct Case { int id, number; const char* name; };
    int repaints = 0;
    // Counts repaint requests; each pick must request exactly one.
    view->onThemeChanged = [&repaints] { ++repaints; };

    // Carbon comes last, so its pick changes the theme from Lemon. The theme's number (1 to 5) is
    // what gets stored.
    for (const auto c : { Case { 3, 2, "Rainbow" }, Case { 4, 3, "Bright" }, Case { 30, 4, "Vintage" },
                          Case { 41, 5, "Lemon" }, Case { 2, 1, "Carbon" } })
    {
        SCOPED_TRACE (c.name);
        repaints = 0;

        choose (c.id);

        EXPECT_STREQ (view->getTheme().name, c.name);
        EXPECT_EQ (storedPreference ("Selected Theme"), juce::String (c.number));
        EXPECT_EQ (repaints, 1);
        EXPECT_TRUE (messages().empty());
    }

    // Without a callback, the pick must still select the theme.
    view->onThemeChanged = nullptr;   // none installed: still chosen
    choose (30);
    EXPECT_STREQ (view->getTheme().name, "Vintage");
}

TEST_F (SettingsMenuView, FrameRatesAreSetAndStored)
{
    struct Case { int id, fps; };

    for (const auto c : { Case { 18, 60 }, Case { 17, 30 }, Case { 16, 20 }, Case { 48, 15 }, Case { 49, 10 }, Case { 50, 5 } })
    {
        SCOPED_TRACE (c.fps);
        // The start value always differs from the one picked: 5 when picking 60, and 60 otherwise.
        proc().targetFps = c.fps == 60 ? 5 : 60;

        choose (c.id);

        EXPECT_EQ (proc().targetFps, c.fps);
        EXPECT_EQ (storedPreference ("Target FPS"), juce::String (c.fps));
        EXPECT_TRUE (messages().empty());
    }
}

TEST_F (SettingsMenuView, InstanceSettingsAreNotPreferences)
{
    struct Case
    {
        int id;
        std::function<void (Processor&)> check;
    };

    const auto gain = [] (double expected) { return [expected] (Processor& x) { EXPECT_NEAR (x.displayGain, expected, 1.0e-12); }; };
    const auto channels = [] (int expected) { return [expected] (Processor& x) { EXPECT_EQ (x.channelMode, expected); }; };

    // Channel and gain choices change the processor, and the preferences bytes must stay as they
    // were.
    const Case cases[] { { 33, channels (1) }, { 34, channels (2) }, { 32, channels (0) },
                         { 35, gain (1.9952623149688797) }, { 37, gain (0.5011872336272722) },
                         { 38, gain (0.251188643150958) }, { 36, gain (1.0) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        proc().channelMode = 2;   // neither the first case's nor the last's
        // 0.7 matches no preset, so every gain pick changes it.
        proc().displayGain = 0.7;
        const auto before = preferencesBytes();

        choose (c.id);

        c.check (proc());
        EXPECT_TRUE (preferencesBytes() == before);
        EXPECT_TRUE (messages().empty());
    }
}

TEST_F (SettingsMenuView, TheDefaultGainIsStoredAndToldWithTwoDecimals)
{
    struct Case { double gain; const char* shown; };

    // The message shows the gain in dB with two decimals: 0.5 is -6.0206 dB, shown as "-6.02", and
    // 0 and 1e-9 show as "-150.00". The value stored is the linear gain itself.
    for (const auto c : { Case { 1.0, "0.00" }, Case { 0.5011872336272722, "-6.00" }, Case { 0.5, "-6.02" },
                          Case { 1.9952623149688797, "6.00" }, Case { 0.0, "-150.00" }, Case { 1.0e-9, "-150.00" } })
    {
        SCOPED_TRACE (c.gain);
        proc().displayGain = c.gain;
        messages().clear();

        choose (39);

        EXPECT_NEAR (storedPreference ("Display Gain").getDoubleValue(), c.gain, 1.0e-12);
        ASSERT_EQ (messages().size(), 1u);
        EXPECT_TRUE (isMessage (messages().front(), Icon::InfoIcon, "Display Gain - Success",
                                juce::String ("Default display gain has successfully been set to: ") + c.shown + "dBs."));
        // Storing the default leaves the current gain unchanged.
        EXPECT_EQ (proc().displayGain, c.gain);
    }
}

TEST_F (SettingsMenuView, OpenGLIsStoredAndToldForTheNextOpening)
{
    // The first pick must turn OpenGL on, so the fixture starts with it off; the second turns it
    // off again.
    for (const bool now : { true, false })
    {
        SCOPED_TRACE (now);
        messages().clear();

        choose (20);

        EXPECT_EQ (proc().useOpenGL, now);
        EXPECT_EQ (storedPreference ("OpenGL"), now ? "1" : "0");
        ASSERT_EQ (messages().size(), 1u);
        EXPECT_TRUE (isMessage (messages().front(), Icon::InfoIcon, "OpenGL - Success",
                                juce::String ("OpenGL has been turned ") + (now ? "on. " : "off. ")
                                    + "Quorvel has to be closed and re-opened for the changes to take effect."));
    }
}

TEST_F (SettingsMenuView, SetRecordingPathAsksForTheFolder)
{
    proc().recordingPathSet = false;
    // Id 1 is answered by asking for the folder in a message titled Set Recording Directory.
    choose (1);

    ASSERT_EQ (messages().size(), 1u);
    EXPECT_EQ (messages().front().title, "Set Recording Directory");
}

TEST_F (SettingsMenuView, MuteOutputRampsTheOutputToSilenceAndBack)
{
    // Each call runs one block of 2 channels by 512 samples, all 0.5, and returns what the
    // processor left in it.
    const auto block = [this]
    {
        auto b = makeBlock (2, 512, [] (int, int) { return 0.5f; });
        processBlock (proc(), b);
        return b;
    };

    // Before muting, the output passes the input through unchanged.
    ASSERT_EQ (block().getSample (1, 511), 0.5f);
    const auto before = preferencesBytes();

    choose (40);
    EXPECT_TRUE (proc().previewOnly);

    auto first = block();
    // The first muted block must start near 0.5 and fall, not drop to silence at once.
    EXPECT_GT (first.getSample (0, 0), 0.45f);   // a ramp, not a jump
    EXPECT_LT (first.getSample (0, 511), first.getSample (0, 0));

    // The ramp must end within these 200 blocks (102,400 samples per channel).
    for (int b = 0; b < 200; ++b)
        block();

    auto muted = block();
    EXPECT_EQ (muted.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (muted.getMagnitude (1, 0, 512), 0.0f);

    choose (40);
    EXPECT_FALSE (proc().previewOnly);

    first = block();
    EXPECT_LT (first.getSample (1, 0), 0.05f);
    EXPECT_GT (first.getSample (1, 511), first.getSample (1, 0));

    for (int b = 0; b < 200; ++b)
        block();

    auto restored = block();
    EXPECT_EQ (restored.getSample (0, 0), 0.5f);
    EXPECT_EQ (restored.getSample (1, 511), 0.5f);
    // Mute is not a preference, so the stored file must be unchanged.
    EXPECT_TRUE (preferencesBytes() == before);
    EXPECT_TRUE (messages().empty());
}

TEST_F (SettingsMenuView, DurationsReachTheAudioThread)
{
    struct Case { int id, seconds; };

    setPlainState (proc());

    // The list ends at 30 s, so each pick changes the duration from the one before.
    for (const auto c : { Case { 22, 15 }, Case { 10, 45 }, Case { 11, 60 }, Case { 12, 90 }, Case { 13, 120 },
                          Case { 21, 240 }, Case { 27, 600 }, Case { 9, 30 } })
    {
        SCOPED_TRACE (c.seconds);
        const int before = proc().recordDurationSeconds;

        choose (c.id);
        // A pick only asks for the duration; it is applied when the next block runs.
        EXPECT_EQ (proc().recordDurationSeconds.load(), before);   // until the next block

        Shape expected;   // ticked while asked for
        // While the duration is only asked for, it is ticked in place of 30 s.
        expected.ticked = plainTicksWith ({ c.id }, { 9 });
        EXPECT_EQ (openMenu(), expectedMenu (expected));

        runAudio (1);

        EXPECT_EQ (proc().recordDurationSeconds.load(), c.seconds);
        ASSERT_NE (proc().captureBuffer, nullptr);
        // Capacity is in samples at 48000 per second: 600 s gives 28,800,000.
        EXPECT_EQ (proc().captureBuffer->capacity, 48000 * c.seconds);
        EXPECT_TRUE (messages().empty());
    }
}

TEST_F (SettingsMenuView, ADurationWithoutMemoryKeepsTheCaptureAndSaysSo)
{
    runAudio (4);
    const auto* ring = proc().captureBuffer.get();
    // From here on, every ring allocation throws bad_alloc.
    proc().beforeRingAllocation = [] (int) { throw std::bad_alloc(); };

    // The error is shown right after the pick, before any block runs, and the request is dropped,
    // so pendingRecordDuration is back to -1.
    choose (27);

    ASSERT_EQ (messages().size(), 1u);
    EXPECT_TRUE (isMessage (messages().front(), Icon::InfoIcon, "Recording Duration - Error",
                            "Quorvel could not get the memory for a recording of 600 seconds; it keeps recording 30 seconds."));
    EXPECT_EQ (proc().pendingRecordDuration.load(), -1);

    runAudio (1);
    EXPECT_EQ (proc().captureBuffer.get(), ring);   // the recorded audio is still there
    EXPECT_EQ (proc().recordDurationSeconds.load(), 30);
}

TEST_F (SettingsMenuView, TheTickedDurationIsStoredAsTheDefault)
{
    const auto toldSet = [this] (const char* seconds)
    {
        ASSERT_EQ (messages().size(), 1u);
        EXPECT_TRUE (isMessage (messages().front(), Icon::InfoIcon, "Recording Duration - Success",
                                juce::String ("Default recording duration has successfully been set to: ") + seconds + " seconds."));
        messages().clear();
    };

    // With nothing asked for, Id 14 stores the running duration.
    choose (14);
    EXPECT_EQ (storedPreference ("Record Duration"), "30");
    toldSet ("30");

    choose (10);   // asked for, not yet applied: it is the ticked one
    choose (14);
    EXPECT_EQ (storedPreference ("Record Duration"), "45");
    toldSet ("45");

    runAudio (1);
    // Once the block has applied 45 s, it is still 45 that gets stored.
    choose (14);
    EXPECT_EQ (storedPreference ("Record Duration"), "45");
    toldSet ("45");
}

TEST_F (SettingsMenuView, TheManualIsOpenedOrTheUserToldWhy)
{
    // The manual page goes beside the recording folder and does not exist until the second step
    // writes it.
    const auto page = juce::File (recordingFolder()).getParentDirectory().getChildFile ("manual.html");

    // Not installed: nothing to open.
    manual->page = page;
    choose (42);
    EXPECT_TRUE (manual->files.isEmpty());
    ASSERT_EQ (messages().size(), 1u);
    EXPECT_EQ (messages().front().icon, Icon::InfoIcon);
    EXPECT_EQ (messages().front().title, "Online Manual - Error");
    messages().clear();

    // Opened.
    ASSERT_TRUE (page.replaceWithText ("<html></html>"));
    choose (42);
    EXPECT_EQ (manual->files, juce::StringArray (page.getFullPathName()));
    EXPECT_TRUE (messages().empty());

    // The browser could not be started.
    manual->failure = "xdg-open was not found";
    choose (42);
    EXPECT_EQ (manual->files.size(), 2);
    ASSERT_EQ (messages().size(), 1u);
    EXPECT_EQ (messages().front().icon, Icon::InfoIcon);
    EXPECT_EQ (messages().front().title, "Online Manual - Error");
    EXPECT_TRUE (messages().front().text.contains ("xdg-open was not found")) << messages().front().text;
}

TEST_F (SettingsMenuView, TheLastSnippetCanBeCopiedOrShownOnceOneIsWritten)
{
    setPlainState (proc());
    Shape expected;
    expected.ticked = plainTicks;
    EXPECT_EQ (openMenu(), expectedMenu (expected));

    // Nothing written yet: the two Ids do nothing.
    choose (60);
    choose (61);
    EXPECT_TRUE (clipboard.copied.isEmpty());
    EXPECT_TRUE (revealer.files.isEmpty());
    EXPECT_TRUE (messages().empty());

    // After 100 blocks of audio, 's' exports the span starting at a quarter of the recording and
    // lasting an eighth; waitForExport waits until the file is written.
    runAudio (100);
    proc().selectionStart = 0.25f;
    proc().selectionLength = 0.125f;
    view->keyPressed (juce::KeyPress ('s'));
    proc().waitForExport();
    const auto snippet = proc().lastSnippetFile;
    ASSERT_TRUE (snippet.existsAsFile());

    expected.lastSnippet = snippet.getFileName();
    EXPECT_EQ (openMenu(), expectedMenu (expected));

    choose (60);
    EXPECT_EQ (clipboard.copied, juce::StringArray (snippet.getFullPathName()));
    choose (61);
    EXPECT_EQ (revealer.files, juce::StringArray (snippet.getFullPathName()));
    EXPECT_TRUE (messages().empty());

    // Neither the clipboard nor a file manager nor the folder: the user is told.
    clipboard.accepts = false;
    revealer.failure = "no file manager answered";
    choose (60);
    choose (61);
    ASSERT_EQ (messages().size(), 2u);
    EXPECT_TRUE (isMessage (messages()[0], Icon::InfoIcon, "Last Snippet - Error",
                            "Quorvel could not put the snippet " + snippet.getFullPathName() + " on the clipboard."));
    EXPECT_TRUE (isMessage (messages()[1], Icon::InfoIcon, "Last Snippet - Error",
                            "Quorvel could not show the snippet " + snippet.getFullPathName()
                                + " in a file manager: no file manager answered."));
    messages().clear();

    // Deleted: offered disabled under a name that says so. Picked from a menu opened before the
    // deletion (the handler sees only the Id), it is neither copied nor shown: the user is told.
    ASSERT_TRUE (snippet.deleteFile());
    expected.lastSnippetThere = false;
    EXPECT_EQ (openMenu(), expectedMenu (expected));

    // Picks from the menu opened above, which shows both entries disabled. The handler must check
    // the file itself.
    for (const int id : { 60, 61 })
    {
        menus.choose (id);
        ASSERT_EQ (messages().size(), 1u) << id;
        EXPECT_TRUE (isMessage (messages()[0], Icon::InfoIcon, "Last Snippet - Error",
                                "The last snippet, " + snippet.getFullPathName() + ", has been deleted or moved."));
        messages().clear();
    }

    // Each fake has two attempts: the one that worked and the one refused. The picks after the
    // deletion added none.
    EXPECT_EQ (clipboard.copied.size(), 2);
    EXPECT_EQ (revealer.files.size(), 2);
}

TEST_F (SettingsMenuView, UnknownIdsAndDismissingDoNothing)
{
    setPlainState (proc());
    pauseButton.setVisible (false);
    settingsButton.setVisible (true);
    proc().savePreference ("Selected Theme", 1);
    const auto bytes = preferencesBytes();
    const auto menuBefore = openMenu();

    // Ids no entry uses: 0, which juce popup menus report when dismissed, -1 for the version line,
    // and Ids in the gaps between used Ids.
    for (const int id : { 0, -1, 5, 6, 7, 8, 19, 51, 62, 69, 79, 99, 1000, -2 })
    {
        SCOPED_TRACE (id);
        choose (id);

        EXPECT_TRUE (preferencesBytes() == bytes);
        EXPECT_TRUE (messages().empty());
        EXPECT_TRUE (shell.calls.isEmpty());
        EXPECT_TRUE (manual->files.isEmpty());
        // The menu must read exactly as before, so no setting it shows has changed.
        EXPECT_EQ (openMenu(), menuBefore);   // every setting it shows is as it was
        EXPECT_EQ (proc().pendingRecordDuration.load(), -1);
        EXPECT_FALSE (pauseButton.isVisible());
        EXPECT_TRUE (settingsButton.isVisible());
        EXPECT_FALSE (window.isAlwaysOnTop());
    }
}

//==============================================================================
TEST_F (SettingsMenuStandalone, BorderlessSwitchesTheTitleBarByTheWindowsState)
{
    struct Case
    {
        const char* what;
        int heightBefore;
        bool flagBefore;
        const char* call;
        const char* text;
    };

    // In the third case the window has no title bar but the flag is false. The bar comes back at
    // 27, while the flag and the message still turn borderless on.
    const Case cases[] {
        { "framed: goes borderless", 27, false, "title bar 0",
          "Borderless Window has been turned on. \nYou can move the window by holding ctrl/command + alt and dragging it." },
        { "borderless: gets its bar back", 0, true, "title bar 27", "Borderless Window has been turned off. " },
        { "the window wins over the flag", 0, false, "title bar 27",
          "Borderless Window has been turned on. \nYou can move the window by holding ctrl/command + alt and dragging it." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        shell.height = c.heightBefore;
        shell.calls.clear();
        proc().borderlessWindow = c.flagBefore;
        messages().clear();

        choose (24);

        // Exactly one shell call: the bar is set to 0 when it is showing, and back to 27 when it
        // is at 0.
        EXPECT_EQ (shell.calls, juce::StringArray (c.call));
        EXPECT_EQ (shell.lastView, view.get());
        EXPECT_EQ (proc().borderlessWindow, ! c.flagBefore);
        EXPECT_EQ (storedPreference ("Borderless Window"), c.flagBefore ? "0" : "1");
        ASSERT_EQ (messages().size(), 1u);
        EXPECT_TRUE (isMessage (messages().front(), Icon::InfoIcon, "Borderless Window - Success", c.text));
    }
}

TEST_F (SettingsMenuStandalone, WithoutAWindowBorderlessDoesNothingAtAll)
{
    // Without a window, Id 24 must change nothing: no shell call, no flag, no preference and no
    // message.
    shell.window = false;
    const auto bytes = preferencesBytes();

    choose (24);

    EXPECT_TRUE (shell.calls.isEmpty());
    EXPECT_FALSE (proc().borderlessWindow);
    EXPECT_TRUE (preferencesBytes() == bytes);
    EXPECT_TRUE (messages().empty());
}

TEST_F (SettingsMenuStandalone, QuitSavesTheStateWhenThereIsAWindow)
{
    choose (25);
    // With a window, the state is saved before quitting; without one, only quit is called.
    EXPECT_EQ (shell.calls, juce::StringArray ("save state", "quit"));
    EXPECT_EQ (shell.lastView, view.get());

    shell.calls.clear();
    shell.window = false;
    choose (25);
    EXPECT_EQ (shell.calls, juce::StringArray ("quit"));
    EXPECT_TRUE (messages().empty());
}

TEST_F (SettingsMenuStandalone, TakesFollowNoTransportInTheStandaloneProgram)
{
    const auto bytes = preferencesBytes();

    // In the standalone program, Record With Transport is neither set nor stored.
    choose (71);

    EXPECT_FALSE (proc().recordWithTransport);
    EXPECT_TRUE (preferencesBytes() == bytes);
    EXPECT_TRUE (messages().empty());
}

TEST_F (SettingsMenuStandalone, AudioSettingsOpensTheDevicesDialog)
{
    // Audio Settings only asks the shell for its devices dialog and passes the view.
    choose (23);
    EXPECT_EQ (shell.calls, juce::StringArray ("audio settings"));
    EXPECT_EQ (shell.lastView, view.get());
    EXPECT_TRUE (messages().empty());
}
