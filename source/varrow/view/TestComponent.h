#pragma once

#include "varrow/platform/Clock.h"
#include "varrow/platform/ExternalDrag.h"
#include "varrow/platform/FileClipboard.h"
#include "varrow/platform/FileRevealer.h"
#include "varrow/platform/MenuPresenter.h"
#include "varrow/platform/PointerSource.h"
#include "varrow/platform/StandaloneShell.h"
#include "TakeOverlay.h"
#include "Theme.h"
#include "ViewGeometry.h"
#include "varrow/engine/Smoother.h"
#include "editor/WaveformDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace varrow
{

/** The interactive layer of the waveform: a transparent component over the whole editor that
    draws the fast-moving overlays (write head, selection, markers, tints, a running take) and
    turns mouse buttons, modifier keys, pointer motion and three letter keys into selections,
    zooms, scrolls, gain changes, freezes, previews, takes, file drags and window drags.

    Mouse events start and end a gesture; the editor's 16 ms tick calls timerTasks(), which
    follows the pointer, sets the cursor and advances the running gesture. Results are written
    into the processor or handed to the exporter.
*/
class TestComponent final : public juce::Component
{
public:
    enum class Gesture
    {
        idle = 0,
        selecting = 1,
        fileDrag = 2,
        armedDrag = 3,
        horizontalDrag = 4,
        gainDrag = 5,
        preview = 6,
        windowDrag = 7
    };

    TestComponent (AudioPluginAudioProcessor& processor, juce::Component& pauseButton, juce::Component& settingsButton);
    ~TestComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** Follows the pointer and advances the running gesture; called on every editor tick. */
    void timerTasks();

    /** Toggles freezing from the user interface (ctrl + click, the pause button). */
    void pause();

    /** Starts a take, or stops the running one ('r', the record button, "Keep Recording").
        While frozen no take starts. */
    void toggleKeepRecording();
    bool isKeepRecording() const;

    /** Asks for a zoom into the selection, or back out to the whole ring. */
    void doZoom (bool zoomIn);

    /** What lies under the pointer now: 0 nothing, 1 the selection, 2 a take marker's handle. */
    int mouseHitTest();

    /** What of the view's picture can differ from the previous tick's. */
    struct Changes
    {
        bool everything = true;
        juce::Rectangle<int> writeHead;   // the band the head swept, with its trail and fade
        juce::Rectangle<int> grip;        // the resize grip, while its colour is animated
        juce::Rectangle<int> take;        // the columns where the running take's tint changed
        bool waveform = true;             // the waveform's own look (theme, gain, shape) changed
    };

    /** Called once per tick: all of the view, unless the write head's move is the only change
        since the last call. Painting just that keeps the picture exactly as a full repaint
        would, for a fraction of the cost. */
    Changes changesSinceLastTick();

    /** The settings menu, and the settings button's own menu. */
    void showContextMenu();
    void showTrimMenu();
    void showHideContextButtonMenu();

    //==============================================================================
    /** Makes a stored theme number (1 to 5; others mean 1) the current theme. */
    void selectTheme (int number);
    const Theme& getTheme() const noexcept      { return *theme; }
    int getThemeNumber() const noexcept;

    /** Seconds within the current minute, the clock of every colour animation. */
    float animationTime() const;

    Gesture getGesture() const noexcept         { return gesture; }
    bool isFrozen() const noexcept;
    const WaveformArea& getArea() const noexcept   { return area; }
    ViewWindow currentWindow() const noexcept;

    void setPointerSource (PointerSource& source) noexcept   { pointer = &source; }
    void setClock (Clock& newClock) noexcept                  { clock = &newClock; }
    void setExternalDrag (ExternalDrag& drag) noexcept        { externalDrag = &drag; }
    void setMenuPresenter (MenuPresenter& presenter) noexcept { menuPresenter = &presenter; }
    void setStandaloneShell (StandaloneShell& newShell) noexcept { shell = &newShell; }
    void setFileClipboard (FileClipboard& newClipboard) noexcept { clipboard = &newClipboard; }
    void setFileRevealer (FileRevealer& newRevealer) noexcept    { revealer = &newRevealer; }

    /** The record button beside the pause button, shown and hidden with it; the editor's. The
        view does not own it, and draws a take's mark right of it while it shows. */
    void setRecordButton (juce::Component& button) noexcept     { recordButton = &button; }
    Clock& getClock() const noexcept                          { return *clock; }

    /** The name of the snippet the 's' key wrote, while the view shows it (for two seconds
        after the write); empty otherwise. */
    juce::String getNotice() const;

    //==============================================================================
    const int margin = 5;

    /** Repaints everything that shows the theme; the editor installs it. */
    std::function<void()> onThemeChanged;

    /** Writes the selection (or the playback region) as a snippet file, for a drag or for the
        's' key: the processor's exporter unless a test stands in for it. */
    std::function<void (bool usePlaybackRegion, bool forDrag)> writeSnippet;

    /** Keep Recording as the record button, the settings menu, the 'r' key and the take's
        overlay reach it: the processor's takes unless a test stands in for them. */
    struct Takes
    {
        std::function<void()> toggle;
        std::function<bool()> isRunning;
        std::function<TakeOverlay::Progress()> progress;
    };

    Takes takes;

    const Theme* theme = &Theme::all()[0];

    // The three animations, stepped once per paint of this view.
    Smoother freezeTint { 0.3788548423845485, 0.0, 0.0 };
    Smoother zoomBand { 0.21187237225468902, 0.0, 0.0 };
    Smoother captureHighlight { 0.3788548423845485, 0.0, 0.0 };

    WaveformDisplay waveformDisplay;

    static constexpr int numMenus = 13;

private:
    /** Everything but the write head and the clock that the overlays are drawn from. */
    struct FrameKey
    {
        juce::Rectangle<int> bounds;
        int areaX, areaWidth, areaHeight;
        Gesture gesture;
        float selectionStart, selectionLength, rotation;
        bool rubberBand, frozen, zoomed, capturePlayback, recordingPathSet, prepared;
        juce::Point<int> press, pointer;
        double takeStart, takeEnd, offset, width, previewStart;
        const Theme* theme;
        juce::String notice;
        int takeSeconds;                  // -1 while no take runs
        int exportPercent;                // -1 while no export shows its progress
        bool pauseButtonShown, recordButtonShown, settingsButtonShown;   // where the take's mark goes

        bool operator== (const FrameKey& other) const noexcept;
    };

    /** What the waveform image is drawn from besides the columns and the zoom. */
    struct WaveformKey
    {
        const Theme* theme;
        double displayGain;
        bool legacyDisplay;

        bool operator== (const WaveformKey& other) const noexcept;
    };

    FrameKey currentFrameKey (const TakeOverlay::Progress& take) const noexcept;
    TakeOverlay::Tint currentTint (const TakeOverlay::Progress& take) const;
    std::optional<double> writeHeadPosition() const noexcept;   // as a ring fraction; nothing without a ring
    juce::Rectangle<int> writeHeadBand() const noexcept;
    bool isAnimating() const noexcept;

    int hitTestAt (juce::Point<int> where) const;   // mouseHitTest at a position already polled
    void handlePress (const juce::MouseEvent& e);
    void startPreview (int x);
    void stopPreview();
    void clearPendingDrag();
    void armDrag (bool playbackRegion);
    void updateIdleCursor (const juce::ModifierKeys& mods, juce::Point<int> where);
    void showMenu (MenuPresenter::Menu which, juce::PopupMenu& menu, std::function<void (int)> onChosen);
    void layOut();

    void paintWriteHead (juce::Graphics& g, const ViewWindow& window);
    void paintPreviewLine (juce::Graphics& g, const ViewWindow& window, float t);
    void paintTakeMarkers (juce::Graphics& g, const ViewWindow& window);
    void paintSelection (juce::Graphics& g);
    void paintRubberBand (juce::Graphics& g);
    void paintResizeGrip (juce::Graphics& g, float t);
    void paintNotice (juce::Graphics& g, const juce::String& text);
    void paintTakeMark (juce::Graphics& g, const TakeOverlay::Progress& take);
    void paintReminder (juce::Graphics& g);
    void paintExportProgress (juce::Graphics& g, double fraction);
    void showWrittenSnippet();
    static int exportPercentOf (double fraction) noexcept   { return (int) (juce::jlimit (0.0, 1.0, fraction) * 100.0); }
    void verticalLine (juce::Graphics& g, int x, float top, float bottom, juce::Colour colour);

    AudioPluginAudioProcessor& processor;
    juce::Component& pauseButton;      // both shown and hidden from the settings menu
    juce::Component& settingsButton;
    juce::Component* recordButton = nullptr;   // none in a view without an editor

    PointerSource* pointer = &PointerSource::desktop();
    Clock* clock = &Clock::system();
    ExternalDrag* externalDrag = &ExternalDrag::platform();
    MenuPresenter* menuPresenter = &MenuPresenter::popup();
    StandaloneShell* shell = &StandaloneShell::current();
    FileClipboard* clipboard = &FileClipboard::platform();
    const std::unique_ptr<FileRevealer> desktopRevealer { FileRevealer::createDefault() };   // watches its programs per view
    FileRevealer* revealer = desktopRevealer.get();

    Gesture gesture = Gesture::idle;
    WaveformArea area;
    juce::Point<int> pressPosition, lastPointer, pointerDelta;
    juce::int64 pressTimeMs = 0;
    bool dragPlaybackRegion = false;
    bool rubberBand = false;
    double pendingPreviewStart = noPreviewStart;
    juce::String notice;
    juce::int64 noticeShownMs = 0;
    bool noticeAwaitsSnippet = false;   // a snippet saved by key is still being written
    juce::File snippetBeforeKey;

    std::optional<FrameKey> lastFrame;
    std::optional<WaveformKey> lastWaveform;
    juce::Rectangle<int> lastWriteHeadBand;
    TakeOverlay::Tint lastTint;
    TakeOverlay takeOverlay;

    std::array<juce::PopupMenu, numMenus> menus;
    juce::ComponentDragger windowDragger;
    juce::ColourGradient bandGradient;
    juce::Path scratch;

    static constexpr double noPreviewStart = -10.0;
    static constexpr juce::int64 noticeMilliseconds = 2000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestComponent)
};

} // namespace varrow
