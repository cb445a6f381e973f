#include "editor/AudioPluginAudioProcessorEditor.h"
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

using namespace quorvel::test;

namespace
{

using Processor = AudioPluginAudioProcessor;

/** Collects what is asked to be repainted in the editor and its children, as the window's
    peer would before its next paint. */
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder (juce::Component& c) : component (c) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override                          { region.add (component.getLocalBounds()); return true; }
    bool invalidate (const juce::Rectangle<int>& r) override { region.add (r); return true; }
    void releaseResources() override {}

    juce::Component& component;
    juce::RectangleList<int> region;
};

/** A real editor on the desktop over a processor with some audio recorded. */
class SettingsMenuInEditor : public ::testing::Test
{
protected:
    void SetUp() override   { clearHome(); }

    void open (std::map<juce::String, juce::String> preferences = {}, bool standalone = false)
    {
        preferences["Recording Path"] = recordingFolder();
        preferences.emplace ("OpenGL", "0");
        preferences["Display Width"] = "1000";
        preferences["Display Height"] = "89";
        writePreferences (preferences);

        p = std::make_unique<ProcessorUnderTest> (standalone);
        (**p).prepareToPlay (48000.0, 512);

        for (int b = 0; b < 300; ++b)
        {
            auto block = makeBlock (2, 512, [b] (int c, int i) { return (0.3f + 0.2f * (float) c) * std::sin ((float) (b * 512 + i) * 0.01f); });
            processBlock (**p, block);
        }

        editor = std::make_unique<AudioPluginAudioProcessorEditor> (**p);
        auto& view = editor->testComponent;
        view.setClock (clock);
        view.setPointerSource (pointer);
        view.setMenuPresenter (menus);
        pointer.position = { -100, -100 };   // away from the view
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_TRUE (editor->isShowing());
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();

        editor.reset();
        p.reset();
    }

    void tick()
    {
        clock.wallMs += 16;
        clock.steadyMs += 16;
        editor->timerCallback();
    }

    void choose (int id)
    {
        editor->testComponent.showContextMenu();
        ASSERT_TRUE (menus.choose != nullptr);
        menus.choose (id);
    }

    std::unique_ptr<ProcessorUnderTest> p;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
    FakeClock clock;
    FakePointer pointer;
    FakeMenus menus;
};

juce::Image blankImage()   { return { juce::Image::ARGB, 1000, 89, true }; }

/** Paints what was asked to be repainted over the previous picture, as the window would. */
void paintRegion (juce::Component& editor, juce::Image& picture, const juce::RectangleList<int>& region)
{
    if (region.isEmpty())
        return;

    juce::Graphics g (picture);
    g.reduceClipRegion (region);
    editor.paintEntireComponent (g, true);
}

void invalidateCachedImages (juce::Component& c)
{
    if (auto* cache = c.getCachedComponentImage())
        cache->invalidateAll();

    for (auto* child : c.getChildren())
        invalidateCachedImages (*child);
}

/** The editor painted from scratch: no image kept from an earlier paint. */
juce::Image freshPicture (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        invalidateCachedImages (*child);

    auto picture = blankImage();
    juce::Graphics g (picture);
    editor.paintEntireComponent (g, true);
    return picture;
}

/** The first pixel where two pictures differ, or "" when they are equal. The framework's
    renderer may shade an antialiased edge that crosses the border of a repainted rectangle a
    level or two differently from an unclipped paint, so on the inner border of `repainted` a
    pixel may be that far off. */
std::string firstDifference (const juce::Image& a, const juce::Image& b, const std::vector<juce::Rectangle<int>>& repainted = {})
{
    const auto onBorder = [&repainted] (int x, int y)
    {
        for (const auto& r : repainted)
            if (r.contains (x, y) && ! r.reduced (1).contains (x, y))
                return true;

        return false;
    };

    const auto close = [] (juce::Colour p, juce::Colour q)
    {
        return std::abs (p.getAlpha() - q.getAlpha()) <= 2 && std::abs (p.getRed() - q.getRed()) <= 2
            && std::abs (p.getGreen() - q.getGreen()) <= 2 && std::abs (p.getBlue() - q.getBlue()) <= 2;
    };

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

            if (p != q && ! (onBorder (x, y) && close (p, q)))
                return std::to_string (x) + "," + std::to_string (y) + ": " + p.toDisplayString (true).toStdString()
                     + " instead of " + q.toDisplayString (true).toStdString();
        }
    }

    return {};
}

/** The view's animations, which step once per paint of the view. */
struct Animations
{
    explicit Animations (varrow::TestComponent& v) : view (v)
    {
        for (int i = 0; i < 3; ++i)
            saved[i] = { smoother (i).current, smoother (i).getTarget() };
    }

    void restore() const
    {
        for (int i = 0; i < 3; ++i)
        {
            smoother (i).current = saved[i].first;
            smoother (i).setTarget (saved[i].second);
        }
    }

    varrow::Smoother& smoother (int i) const   { return i == 0 ? view.freezeTint : i == 1 ? view.zoomBand : view.captureHighlight; }

    varrow::TestComponent& view;
    std::pair<double, double> saved[3];
};

} // namespace

TEST_F (SettingsMenuInEditor, AChosenFrameRateIsUsedFromTheNextTicks)
{
    open ({ { "Target FPS", "20" } });
    auto* counter = &countRenders (editor->testComponent.waveformDisplay);

    const auto rendersOver = [&] (int ticks)
    {
        const int before = counter->renders;

        for (int t = 0; t < ticks; ++t)
            tick();

        return counter->renders - before;
    };

    rendersOver (10);
    ASSERT_EQ (rendersOver (52), 13);   // 52 ticks of 16 ms hold 13 periods of 20 fps

    // A frame is due once more than its period has passed: every 2nd tick at 60 fps, every
    // 3rd at 30, 4th at 20, 5th at 15, 7th at 10 and 13th at 5.
    struct Case { int id, ticks, renders; };

    for (const auto c : { Case { 18, 52, 26 }, Case { 50, 52, 4 }, Case { 17, 51, 17 }, Case { 48, 50, 10 },
                          Case { 49, 49, 7 }, Case { 16, 52, 13 } })
    {
        SCOPED_TRACE (c.id);
        choose (c.id);
        rendersOver (13);   // settle onto the new grid
        EXPECT_EQ (rendersOver (c.ticks), c.renders);
    }
}

TEST_F (SettingsMenuInEditor, UseOpenGLLeavesTheOpenEditorAsItIs)
{
    open();
    ASSERT_EQ (editor->openGLContext.getTargetComponent(), nullptr);

    choose (20);

    EXPECT_TRUE ((**p).useOpenGL);
    EXPECT_EQ (editor->openGLContext.getTargetComponent(), nullptr);
    EXPECT_FALSE (editor->openGLContext.isAttached());
}

TEST_F (SettingsMenuInEditor, AfterACommandOneTickLeavesNoStalePicture)
{
    struct Case
    {
        const char* what;
        int id;
        std::map<juce::String, juce::String> preferences;
        std::function<void (Processor&)> set;
        bool changesLook;
    };

    const auto none = [] (Processor&) {};
    const auto gain = [] (double g) { return [g] (Processor& x) { x.displayGain = g; }; };
    const auto takes = [] (Processor& x) { x.takeStart = 0.2; x.takeEnd = 0.6; };

    const Case cases[] {
        { "Carbon", 2, { { "Selected Theme", "3" } }, none, true },
        { "Rainbow", 3, {}, none, true },
        { "Bright", 4, {}, none, true },
        { "Vintage", 30, {}, none, true },
        { "Lemon", 41, {}, none, true },
        { "Asymmetrical Display", 29, {}, none, true },
        { "Asymmetrical Display off", 29, { { "Legacy Display", "0" } }, none, true },
        { "+6db", 35, {}, none, true },
        { "Unity (0db)", 36, {}, gain (0.5), true },
        { "-6db", 37, {}, none, true },
        { "-12db", 38, {}, none, true },
        { "Capture Playback", 31, {}, takes, true },
        { "Capture Playback off", 31, { { "Capture Playback", "1" } }, takes, true },
        { "Show Pause Button", 45, {}, none, true },
        { "Hide Pause Button", 45, { { "Pause Button", "1" } }, none, true },
        { "Show Settings Button", 46, { { "Context Button", "0" } }, none, true },
        { "Mute Output", 40, {}, none, false },   // nothing shows it now
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        open (c.preferences);
        c.set (**p);
        (**p).targetFps = 5;

        auto* recorder = new RepaintRecorder (*editor);
        editor->setCachedComponentImage (recorder);   // takes ownership

        // Shown and ticking for a while, the last tick one that drew the waveform anew.
        auto picture = freshPicture (*editor);
        recorder->region.clear();
        std::vector<juce::Rectangle<int>> repainted;

        for (int t = 0; t < 40 && ! (t > 20 && editor->lastWaveformRepaintMs == clock.now().toMilliseconds()); ++t)
        {
            tick();
            paintRegion (*editor, picture, recorder->region);
            repainted.insert (repainted.end(), recorder->region.begin(), recorder->region.end());
            recorder->region.clear();
        }

        ASSERT_EQ (editor->lastWaveformRepaintMs, clock.now().toMilliseconds());
        const auto settled = freshPicture (*editor);
        ASSERT_EQ (firstDifference (picture, settled, repainted), "");
        picture = settled;
        const auto before = picture.createCopy();

        choose (c.id);
        tick();

        const Animations animations (editor->testComponent);
        paintRegion (*editor, picture, recorder->region);
        animations.restore();
        const auto fresh = freshPicture (*editor);

        EXPECT_EQ (firstDifference (picture, fresh, { recorder->region.begin(), recorder->region.end() }), "");

        if (c.changesLook)   // else the case could not show a stale picture
        {
            EXPECT_NE (firstDifference (before, fresh), "");
        }

        editor->setCachedComponentImage (nullptr);
        TearDown();
    }
}

TEST_F (SettingsMenuInEditor, ATickRepaintsOnlyWhatMovedAndLeavesNoStalePicture)
{
    open();
    auto& view = editor->testComponent;
    auto* recorder = new RepaintRecorder (*editor);
    editor->setCachedComponentImage (recorder);   // takes ownership
    auto picture = freshPicture (*editor);

    // Ticks as the window would follow them: what each asked for painted over the picture.
    const auto ticks = [&] (int count)
    {
        juce::RectangleList<int> repainted;

        for (int t = 0; t < count; ++t)
        {
            recorder->region.clear();
            tick();
            paintRegion (*editor, picture, recorder->region);
            repainted.add (recorder->region);
        }

        return repainted;
    };

    const auto areaOf = [] (const juce::RectangleList<int>& region)
    {
        int area = 0;

        for (const auto& r : region)   // added rectangles do not overlap
            area += r.getWidth() * r.getHeight();

        return area;
    };

    const auto audio = [this] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // Loud and quiet stretches of about a column each: an outline of sharp spikes.
            auto block = makeBlock (2, 512, [b] (int, int i)
            {
                const int n = b * 512 + i;
                return (n / 1300 % 3 == 0 ? 0.45f : 0.05f) * std::sin ((float) n * 0.05f);
            });
            processBlock (**p, block);
        }
    };

    audio (40);   // the columns are rebuilt for the view's width
    ticks (8);
    picture = freshPicture (*editor);

    // Nothing moves: nothing is repainted.
    EXPECT_TRUE (ticks (8).isEmpty());
    ASSERT_EQ (firstDifference (picture, freshPicture (*editor)), "");

    // The capture moves on by 0.3 to 5.5 columns between frames, and once past the view's
    // right edge: a frame repaints the head's old and new band and the columns that changed
    // (all of the width only where the head wraps round), and the picture is the one a fresh
    // paint gives.
    struct Step { int blocks; bool strip; };

    for (const auto step : { Step { 1, true }, Step { 2, true }, Step { 16, true }, Step { 2440, false },
                             Step { 3, true }, Step { 12, false }, Step { 1, true }, Step { 8, true } })
    {
        SCOPED_TRACE (step.blocks);
        audio (step.blocks);
        const auto repainted = ticks (4);   // one frame at 20 fps
        ASSERT_FALSE (repainted.isEmpty());

        if (step.strip)
        {
            EXPECT_LT (areaOf (repainted), 100 * 89);
        }

        const auto fresh = freshPicture (*editor);
        ASSERT_EQ (firstDifference (picture, fresh, { repainted.begin(), repainted.end() }), "");
        picture = fresh;
    }

    ASSERT_LT ((**p).captureBuffer->writeIndexShared.load(), 1440000 / 100) << "the head did not wrap round";

    // Zoomed in a palette theme, the band's colour moves with the waveform's frames: between
    // them only the head and the resize grip are repainted.
    choose (3);   // Rainbow
    requestZoom (**p, 0.0, 0.999);
    audio (40);
    ticks (8);
    ASSERT_TRUE ((**p).zoomed.load());
    ASSERT_EQ (view.zoomBand.getTarget(), 1.0);
    view.zoomBand.current = 1.0;   // faded in

    while (editor->lastWaveformRepaintMs != clock.now().toMilliseconds())
        ticks (1);

    picture = freshPicture (*editor);

    for (int frame = 0; frame < 3; ++frame)
    {
        audio (1);
        auto repainted = ticks (3);
        EXPECT_LT (areaOf (repainted), 100 * 89);
        repainted.add (ticks (1));
        ASSERT_EQ (editor->lastWaveformRepaintMs, clock.now().toMilliseconds());
        const auto fresh = freshPicture (*editor);
        ASSERT_EQ (firstDifference (picture, fresh, { repainted.begin(), repainted.end() }), "");
        picture = fresh;
    }

    editor->setCachedComponentImage (nullptr);
}
