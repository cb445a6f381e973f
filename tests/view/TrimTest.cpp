/*
 * Tests the Trim menu and the silence threshold behind it at three levels: the rows
 * TrimMenu::build produces for a given state, the processor's setNoiseThreshold and
 * calibrateFromSelection, and the view's right-press path that opens the menu and acts on the
 * chosen id. entriesOf flattens a juce::PopupMenu into MenuEntry rows, and expectedTrimMenu
 * rebuilds the expected layout from the presets table, so each comparison covers every row at
 * once. Success messages are matched against the text thresholdSetText assembles. Each Calibration
 * case makes a fresh processor, records blocks into its ring, sets a selection as ring fractions
 * and only then calibrates.
 */
#include "support/TestEnvironment.h"
#include "support/ViewTestSupport.h"

#include "varrow/view/TrimMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

using namespace quorvel::test;

namespace
{

using Icon = juce::MessageBoxIconType;
using Menu = varrow::MenuPresenter::Menu;

//==============================================================================
/** One row of a popup menu as the user sees it. Headers and separators have only a kind and a text. */
struct MenuEntry
{
    // The kind decides which fields matter: PrintTo shows the id, tick and enabled state only for
    // items.
    enum class Kind { header, item, separator };

    Kind kind;
    juce::String text;
    int id = 0;
    bool ticked = false;
    bool enabled = true;

    // Every field is compared, so headers and separators must keep id, ticked and enabled at their
    // defaults to match the expected rows.
    bool operator== (const MenuEntry& other) const
    {
        return kind == other.kind && text == other.text && id == other.id && ticked == other.ticked && enabled == other.enabled;
    }
};

// GoogleTest calls this to print MenuEntry values when an EXPECT_EQ on entry vectors fails; kinds
// is indexed by the enum's underlying value, so its order must follow Kind.
void PrintTo (const MenuEntry& e, std::ostream* os)
{
    const char* kinds[] { "header", "item", "separator" };
    *os << kinds[(int) e.kind] << " \"" << e.text << "\"";

    if (e.kind == MenuEntry::Kind::item)
        *os << " id " << e.id << (e.ticked ? " ticked" : "") << (e.enabled ? "" : " disabled");
}

// Walks the menu's items in order with JUCE's MenuItemIterator and turns each one into a row.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        // A separator is recorded with empty text, so it matches the expected separator whatever
        // text the item carries.
        if (item.isSeparator)
            entries.push_back ({ MenuEntry::Kind::separator, {} });
        else if (item.isSectionHeader)
            entries.push_back ({ MenuEntry::Kind::header, item.text });
        else
            entries.push_back ({ MenuEntry::Kind::item, item.text, item.itemID, item.isTicked, item.isEnabled });
    }

    return entries;
}

// One silence-threshold preset: the menu item id that chooses it, the threshold it sets, and its
// label.
struct Preset
{
    int id;
    double dB;
    const char* text;
};

// In the menu's order.
constexpr Preset presets[] { { 9, -125.0, "-125dB" }, { 5, -100.0, "-100dB" }, { 6, -90.0, "-90dB" },
                             { 7, -75.0, "-75dB" }, { 8, -60.0, "-60dB" } };

/** The Trim menu as it should read; tickedPreset is the text of the ticked preset, or "". */
std::vector<MenuEntry> expectedTrimMenu (bool trimSilence, const juce::String& tickedPreset, const juce::String& thresholdText)
{
    using Kind = MenuEntry::Kind;
    // The fixed rows: id 4 toggles automatic trimming and is ticked exactly when trimSilence is
    // true.
    std::vector<MenuEntry> entries { { Kind::header, "Trim" },
                                     { Kind::item, "Automatically Trim Silence", 4, trimSilence, true },
                                     { Kind::header, "Silence Threshold" } };

    // A preset is ticked only when its label equals tickedPreset, so passing "" leaves every
    // preset unticked.
    for (const auto& preset : presets)
        entries.push_back ({ Kind::item, preset.text, preset.id, tickedPreset == preset.text, true });

    entries.push_back ({ Kind::separator, {} });
    // Id 2 calibrates from the selection; it is never ticked.
    entries.push_back ({ Kind::item, "Calibrate From Selection", 2, false, true });
    // Id 3 saves the default; thresholdText sits between the prefix and "dBs", so "-75" reads "Set
    // Default Threshold to: -75dBs".
    entries.push_back ({ Kind::item, "Set Default Threshold to: " + thresholdText + "dBs", 3, false, true });
    return entries;
}

// The caller passes the value already formatted, such as "-6.02", and it is spliced in before
// "dBs.".
juce::String thresholdSetText (const juce::String& twoDecimals)
{
    return "Silence threshold has successfully been set to: " + twoDecimals
         + "dBs. \nThreshold values are kept per instance, however you can save them as default through the same context menu.";
}

} // namespace

//==============================================================================
TEST (TrimMenu, ListsTheOptionsWithTheLiveStateTicked)
{
    // One state to build the menu from, with the label expected to be ticked and the threshold
    // text expected in the last row.
    struct Case
    {
        bool trimSilence;
        double thresholdDb;
        const char* tickedPreset;
        const char* thresholdText;
    };

    // The tick follows the exact value, not the printed text: -90.0000001 prints as "-90" yet
    // ticks nothing. Other values print with up to six significant digits, so 20·log10(0.5) ≈
    // -6.020600 shows as "-6.0206" and -123.4567 as "-123.457".
    const Case cases[] { { true, -125.0, "-125dB", "-125" },
                         { false, -100.0, "-100dB", "-100" },
                         { true, -90.0, "-90dB", "-90" },
                         { false, -75.0, "-75dB", "-75" },
                         { true, -60.0, "-60dB", "-60" },
                         { false, -63.5, "", "-63.5" },
                         { true, -90.0000001, "", "-90" },              // printed as -90, yet not the preset
                         { false, 20.0 * std::log10 (0.5), "", "-6.0206" },
                         { true, -123.4567, "", "-123.457" },
                         { false, 0.0, "", "0" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "trim " << c.trimSilence << ", threshold " << c.thresholdDb);
        // The built menu is flattened and compared row by row with the rows the case expects.
        EXPECT_EQ (entriesOf (varrow::TrimMenu::build (c.trimSilence, c.thresholdDb)),
                   expectedTrimMenu (c.trimSilence, c.tickedPreset, c.thresholdText));
    }
}

//==============================================================================
TEST_F (PreparedProcessor, SettingTheThresholdTellsItWithTwoDecimalsWhenAsked)
{
    struct Case { double dB; const char* shown; };
    // Two decimals round: -7.999 shows as "-8.00". -150, below every preset, is accepted and
    // reported like the rest.
    const Case cases[] { { -90.0, "-90.00" }, { -63.5, "-63.50" }, { 20.0 * std::log10 (0.5), "-6.02" },
                         { -125.0, "-125.00" }, { -150.0, "-150.00" }, { -7.999, "-8.00" }, { -0.5, "-0.50" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dB);
        // Cleared first, so each case counts only the message its own call produced.
        p.messages->clear();
        p->setNoiseThreshold (c.dB, true);

        EXPECT_EQ (p->noiseThresholdDb, c.dB);
        // ASSERT ends the case before front() could be read from an empty list.
        ASSERT_EQ (p.messages->size(), 1u);
        EXPECT_TRUE (isMessage (p.messages->front(), Icon::InfoIcon, "Silence Threshold - Success", thresholdSetText (c.shown)));
    }

    p.messages->clear();
    // With false the threshold still changes, but no message is posted.
    p->setNoiseThreshold (-75.0, false);
    EXPECT_EQ (p->noiseThresholdDb, -75.0);
    EXPECT_TRUE (p.messages->empty());
}

//==============================================================================
namespace
{

/** Fresh processors prepared at 48 kHz (a ring of 1 440 000 samples) with a recording folder stored. */
class Calibration : public ::testing::Test
{
protected:
    // The ring size makeProcessor checks against after preparing at 48 kHz; every ring index and
    // selection fraction in these tests is measured against it.
    static constexpr int capacity = 48000 * 30;

    // A non-zero value placed at one ring index and channel; every other recorded sample is 0.
    struct Sample
    {
        int index;     // in the ring
        int channel;
        float value;
    };

    // Runs before each test, so every processor made in it starts from a cleared home with only
    // the recording path stored.
    void SetUp() override
    {
        clearHome();
        writePreferences ({ { "Recording Path", recordingFolder() } });
    }

    static std::unique_ptr<ProcessorUnderTest> makeProcessor()
    {
        auto p = std::make_unique<ProcessorUnderTest>();
        (*p)->prepareToPlay (48000.0, 512);
        // jassert fires only in debug builds, where it catches a capacity that would shift every
        // index the cases rely on.
        jassert ((*p)->captureBuffer->capacity == capacity);
        return p;
    }

    /** Records numSamples samples in blocks of 512: silence but for the given samples. Past the
        ring's end the write wraps, and each ring index gets its value again. */
    static void record (AudioPluginAudioProcessor& processor, const std::vector<Sample>& samples, int numSamples)
    {
        // Whole blocks are recorded, so numSamples rounds up to a multiple of 512: capacity + 1024
        // = 1 441 024 becomes 2815 blocks, or 1 441 280 samples.
        for (int done = 0; done < numSamples; done += 512)
        {
            auto block = makeBlock (2, 512, [&] (int channel, int i)
            {
                // The modulo repeats the placement after the ring fills: at done = 1 440 256 and i
                // = 0 the index is 256, so a sample at index 150 is written again on the second
                // pass.
                const int index = (done + i) % capacity;

                // Scans the whole list for each sample; the first entry matching both index and
                // channel gives the value.
                for (const auto& s : samples)
                    if (s.index == index && s.channel == channel)
                        return s.value;

                return 0.0f;
            });

            processBlock (processor, block);
        }
    }

    /** Selects ring samples [first, first + length) of the unzoomed, unrotated view. */
    static void select (AudioPluginAudioProcessor& processor, int first, int length)
    {
        // Computed in double, then stored as float: 512 / 1 440 000 ≈ 0.000356.
        processor.selectionStart = (float) ((double) first / capacity);
        processor.selectionLength = (float) ((double) length / capacity);
    }
};

} // namespace

TEST_F (Calibration, TheThresholdBecomesTheLoudestLevelOfTheSelectedSamples)
{
    // About -6.0206 dB and -12.0412 dB, the levels of peaks at 0.5 and 0.25, shown as "-6.02" and
    // "-12.04".
    const double halfDb = 20.0 * std::log10 (0.5);
    const double quarterDb = 20.0 * std::log10 (0.25);

    struct Case
    {
        const char* what;
        int channelMode;
        std::vector<Sample> samples;
        int first, length;
        double dB;
        const char* shown;
    };

    // Most selections cover ring samples 512..1023; louder samples at 511 and 1024 must be left
    // out. With length 146, the 0.9 at 658 = 512 + 146 lies just past the end. The last case spans
    // capacity − 100 .. capacity − 1 and then 0..199, so only the -0.5 at 150 and the 0.25 at
    // capacity − 100 fall inside. Silence is reported as -150 dB.
    const Case cases[] {
        { "a positive peak on the left", 0, { { 700, 0, 0.5f } }, 512, 512, halfDb, "-6.02" },
        { "a negative peak counts by its magnitude", 0, { { 700, 1, -0.25f } }, 512, 512, quarterDb, "-12.04" },
        { "a negative peak louder than a positive one", 0, { { 600, 0, 0.1f }, { 700, 1, -0.5f } }, 512, 512, halfDb, "-6.02" },
        { "both channels count in mono left", 1, { { 650, 0, 0.25f }, { 700, 1, 0.5f } }, 512, 512, halfDb, "-6.02" },
        { "both channels count in mono right", 2, { { 650, 1, 0.25f }, { 700, 0, 0.5f } }, 512, 512, halfDb, "-6.02" },
        { "the first selected sample counts, its neighbour does not", 0,
          { { 511, 0, 0.9f }, { 512, 1, 0.5f }, { 1023, 0, 0.25f }, { 1024, 1, 0.9f } }, 512, 512, halfDb, "-6.02" },
        { "the last selected sample counts, its neighbour does not", 0,
          { { 511, 1, 0.9f }, { 512, 0, 0.25f }, { 1023, 1, -0.5f }, { 1024, 0, 0.9f } }, 512, 512, halfDb, "-6.02" },
        { "a selection just longer than the least", 0, { { 600, 0, 0.5f }, { 658, 0, 0.9f } }, 512, 146, halfDb, "-6.02" },
        { "silence", 0, {}, 512, 512, -150.0, "-150.00" },
        { "across the ring's end", 0,
          { { capacity - 101, 0, 0.9f }, { capacity - 100, 1, 0.25f }, { 150, 0, -0.5f }, { 200, 1, 0.9f } },
          capacity - 100, 300, halfDb, "-6.02" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto p = makeProcessor();
        (*p)->channelMode = c.channelMode;
        // Only the last case crosses the ring's end; it records a full ring and more, so the
        // indices near the end hold values before the selection is set.
        const bool wraps = c.first + c.length > capacity;
        record (**p, c.samples, wraps ? capacity + 1024 : 2048);
        select (**p, c.first, c.length);

        (*p)->calibrateFromSelection();

        // Compared with a tolerance because the threshold comes from float samples converted to
        // dB.
        EXPECT_NEAR ((*p)->noiseThresholdDb, c.dB, 1.0e-4);
        ASSERT_EQ (p->messages->size(), 1u);
        EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Silence Threshold - Success", thresholdSetText (c.shown)));
    }
}

TEST_F (Calibration, ASelectionOfNoWholeSampleFindsOnlySilence)
{
    const auto p = makeProcessor();
    // With a window 0.001 of the ring wide, the selection below is 0.0002 × 1440 = 0.288 samples,
    // less than one whole sample.
    requestZoom (**p, 0.0, 0.001);   // the view shows 1440 samples
    record (**p, { { 0, 0, 0.5f }, { 1, 1, 0.5f } }, 512);
    // The zoom is requested before the block is recorded; the assert checks that the view is
    // zoomed before the selection is set.
    ASSERT_TRUE ((*p)->zoomed.load());

    (*p)->selectionStart = 0.0f;
    (*p)->selectionLength = 0.0002f;   // 0.288 of a sample
    (*p)->calibrateFromSelection();

    // Although samples 0 and 1 hold 0.5, a selection of no whole sample reports the silence floor.
    EXPECT_EQ ((*p)->noiseThresholdDb, -150.0);
    ASSERT_EQ (p->messages->size(), 1u);
    EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Silence Threshold - Success", thresholdSetText ("-150.00")));
}

TEST_F (Calibration, ATooShortSelectionChangesNothing)
{
    const auto p = makeProcessor();
    record (**p, { { 0, 0, 0.5f } }, 512);
    (*p)->setNoiseThreshold (-90.0, false);

    // 0.0001 of the ring is 144 samples, just under the 146 that calibrated above; zero and
    // negative lengths are refused as well.
    for (const float length : { 0.0001f, 0.00005f, 0.0f, -0.25f })
    {
        SCOPED_TRACE (length);
        (*p)->selectionStart = 0.0f;
        (*p)->selectionLength = length;
        (*p)->calibrateFromSelection();

        // The threshold keeps the value set silently above, and no message is posted.
        EXPECT_EQ ((*p)->noiseThresholdDb, -90.0);
        EXPECT_TRUE (p->messages->empty());
    }
}

//==============================================================================
namespace
{

/** The plug-in's view, with a selection over pixels 300..400 of its waveform. */
class TrimView : public ViewFixture
{
protected:
    // Fractions of the 990-pixel waveform width, offset by 295 pixels so that the selection lands
    // on the pixels named above.
    void select()
    {
        (*p)->selectionStart = 295.0f / 990.0f;
        (*p)->selectionLength = 100.0f / 990.0f;
    }

    /** Right-presses on the selection and returns the menu the view asked for. */
    std::vector<MenuEntry> openTrimMenu()
    {
        // The count before the press lets the check below require exactly one new menu.
        const auto before = menus.shown.size();
        press (350, 40, "R");
        release (350, 40, "R");

        EXPECT_EQ (menus.shown.size(), before + 1);
        // Checks emptiness first so back() is never read from an empty list.
        EXPECT_TRUE (! menus.shown.empty() && menus.shown.back() == Menu::trim);
        return entriesOf (menus.lastMenu);
    }

    void choose (int id)
    {
        // The assert ends the test before an empty callback could be called.
        ASSERT_TRUE (menus.choose != nullptr);
        menus.choose (id);
    }
};

} // namespace

TEST_F (TrimView, ARightPressOnTheSelectionOpensTheTrimMenuOfTheLiveState)
{
    select();
    (*p)->trimSilence = false;
    (*p)->setNoiseThreshold (-75.0, false);

    // The menu reflects the state set just before the press: trimming off and the -75 dB preset
    // ticked.
    EXPECT_EQ (openTrimMenu(), expectedTrimMenu (false, "-75dB", "-75"));
}

TEST_F (TrimView, APresetSetsTheThresholdQuietlyAndIsTickedNextTime)
{
    select();

    // -90 first, so that the -125 the instance starts with has to be set as well.
    for (const int id : { 6, 9, 5, 7, 8 })
    {
        // Every id in the loop is in presets, so dereferencing the result of find_if is valid.
        const auto& preset = *std::find_if (std::begin (presets), std::end (presets), [id] (const Preset& x) { return x.id == id; });
        SCOPED_TRACE (preset.text);

        openTrimMenu();
        choose (preset.id);

        EXPECT_EQ ((*p)->noiseThresholdDb, preset.dB);
        EXPECT_TRUE (p->messages->empty());
        // The preset just chosen is ticked, and the default row shows the same value formatted by
        // thresholdText.
        EXPECT_EQ (openTrimMenu(), expectedTrimMenu (true, preset.text, varrow::TrimMenu::thresholdText (preset.dB)));
        // Id 0 stands for a dismissed menu.
        choose (0);   // dismissed: nothing changes
        EXPECT_EQ ((*p)->noiseThresholdDb, preset.dB);
        EXPECT_TRUE ((*p)->trimSilence);
        EXPECT_TRUE (p->messages->empty());
    }
}

TEST_F (TrimView, CalibratingFromTheMenuLeavesNoPresetTicked)
{
    // The selection (ring samples 429 090 .. 574 545) holds only samples at -63.5 dB.
    const auto quiet = (float) std::pow (10.0, -63.5 / 20.0);
    // 1130 blocks of 512 fill ring samples 0..578 559, which covers the selection's end at 574
    // 545.
    runAudio (1130, quiet);
    select();

    openTrimMenu();
    choose (2);

    // Within a tolerance because the level passes through a float sample and back to dB.
    EXPECT_NEAR ((*p)->noiseThresholdDb, -63.5, 1.0e-4);
    ASSERT_EQ (p->messages->size(), 1u);
    EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Silence Threshold - Success", thresholdSetText ("-63.50")));
    // After calibration no preset is ticked, and the default row shows the measured value as
    // "-63.5".
    EXPECT_EQ (openTrimMenu(), expectedTrimMenu (true, "", "-63.5"));
}

TEST_F (TrimView, AutomaticTrimmingIsToggledAndStoredForLaterInstances)
{
    select();
    // Made before the toggle, so it shows that an existing instance keeps its own setting.
    ProcessorUnderTest running;   // made before the change
    ASSERT_TRUE ((*p)->trimSilence);
    ASSERT_TRUE (running->trimSilence);

    for (const bool expected : { false, true })
    {
        SCOPED_TRACE (expected);
        openTrimMenu();
        choose (4);

        EXPECT_EQ ((*p)->trimSilence, expected);
        // Only checks that a value was written for "Trim Silence", not what it reads.
        EXPECT_TRUE (storedPreference ("Trim Silence").isNotEmpty());
        // A processor made after the change starts with the toggled value.
        EXPECT_EQ (ProcessorUnderTest()->trimSilence, expected);
        EXPECT_TRUE (running->trimSilence);
        EXPECT_TRUE (p->messages->empty());
        // The threshold is untouched by the toggle, so the -125 dB preset the instance starts with
        // stays ticked.
        EXPECT_EQ (openTrimMenu(), expectedTrimMenu (expected, "-125dB", "-125"));
    }
}

TEST_F (TrimView, TheThresholdIsSavedAsTheDefaultOfLaterInstances)
{
    select();
    ProcessorUnderTest running;   // made before the change
    openTrimMenu();
    // Id 6 sets -90 dB silently; id 3 then saves it as the default, and only that step posts a
    // message.
    choose (6);
    openTrimMenu();
    choose (3);

    ASSERT_EQ (p->messages->size(), 1u);
    EXPECT_TRUE (isMessage (p->messages->front(), Icon::InfoIcon, "Silence Threshold - Success",
                            "Default silence threshold has successfully been set to: -90.00dBs."));
    EXPECT_EQ ((*p)->noiseThresholdDb, -90.0);
    EXPECT_EQ (storedPreference ("Noise Threshold").getDoubleValue(), -90.0);
    EXPECT_EQ (ProcessorUnderTest()->noiseThresholdDb, -90.0);
    // The instance made before the save keeps its starting -125 dB.
    EXPECT_EQ (running->noiseThresholdDb, -125.0);
}
