/*
 * Tests how a processor instance reads, defaults, clamps and writes its preferences file. Each
 * test starts from an empty home folder, writes any file it needs, and only then constructs
 * ProcessorUnderTest, because the file is opened once as the instance is made. Results are checked
 * on the instance's fields, on single values read back from the file, or on a second instance
 * built afterwards to prove a change was saved. Message boxes land in p.messages instead of on
 * screen, so their count and text can be asserted.
 */
#include "support/TestEnvironment.h"
#include "state/ValueParsing.h"

#include <gtest/gtest.h>

using namespace quorvel::test;

namespace
{

// Clears the home folder before each test so no file from an earlier test is read by the next.
class Preferences : public ::testing::Test
{
protected:
    void SetUp() override   { clearHome(); }
};

} // namespace

// With no file, construction must create it at the per-user config path and use every default; the
// capture buffer holds 44100 × 30 samples, the rate assumed before prepareToPlay times the default
// 30 seconds.
TEST_F (Preferences, AFirstStartCreatesTheFileUsesEveryDefaultAndAsksForAFolder)
{
    ASSERT_FALSE (preferencesFile().exists());
    ProcessorUnderTest p;

    EXPECT_TRUE (preferencesFile().existsAsFile());
    EXPECT_TRUE (preferencesFile().getFullPathName().endsWith ("/.config/Varrow's/Quorvel/Quorvel.vasettings"));

    EXPECT_TRUE (p->appendBpm);
    EXPECT_EQ (p->targetFps, 20);
    EXPECT_FALSE (p->pinOnTop);
    EXPECT_TRUE (p->trimSilence);
    EXPECT_EQ (p->noiseThresholdDb, -125.0);
    EXPECT_EQ (p->displayGain, 1.0);
    EXPECT_TRUE (p->legacyDisplay);
    EXPECT_FALSE (p->snapFileLength);
    EXPECT_TRUE (p->useOpenGL);
    EXPECT_FALSE (p->borderlessWindow);
    EXPECT_FALSE (p->save24Bit);
    EXPECT_FALSE (p->showPauseButton);
    EXPECT_TRUE (p->showContextButton);
    EXPECT_FALSE (p->legacyModifiers);
    EXPECT_FALSE (p->capturePlayback);
    EXPECT_EQ (p->storedDisplayWidth, 1000);
    EXPECT_EQ (p->storedDisplayHeight, 89);
    EXPECT_EQ (p->displayWidth.load(), 1000);
    // The stored width also sets the live display width and the buffer's shared column count, so
    // all three agree at start.
    EXPECT_EQ (p->displayBuffer.columnCountShared.load(), 1000);
    EXPECT_EQ (p->recordDurationSeconds.load(), 30);
    EXPECT_EQ (p->captureBuffer->capacity, 44100 * 30);
    EXPECT_FALSE (p->recordingPathSet);

    // Only the unset recording path raises a message, so there is exactly one.
    ASSERT_EQ (p.messages->size(), 1u);
    EXPECT_EQ (p.messages->front().title, "Set Recording Directory");
    EXPECT_EQ (p.messages->front().text, "Quorvel requires a recording directory to save the dragged audio snippets. "
                                         "You can press 'OK' to set it.");
}

// Every key gets a value unlike its default, so each expectation passes only if that key was
// really read; booleans are stored as "0" or "1".
TEST_F (Preferences, StoredValuesAreReadIntoTheInstance)
{
    writePreferences ({ { "Append BPM", "0" }, { "Target FPS", "60" }, { "Pin", "1" }, { "Trim Silence", "0" },
                        { "Noise Threshold", "-90" }, { "Display Gain", "0.5" }, { "Legacy Display", "0" },
                        { "Snap File Length", "1" }, { "Borderless Window", "1" }, { "24 bit", "1" },
                        { "Pause Button", "1" }, { "Context Button", "0" }, { "Legacy Modifiers", "1" },
                        { "Capture Playback", "1" }, { "Display Width", "800" }, { "Display Height", "120" },
                        { "Recording Path", recordingFolder() } });
    ProcessorUnderTest p;

    EXPECT_FALSE (p->appendBpm);
    EXPECT_EQ (p->targetFps, 60);
    EXPECT_TRUE (p->pinOnTop);
    EXPECT_FALSE (p->trimSilence);
    EXPECT_EQ (p->noiseThresholdDb, -90.0);
    EXPECT_EQ (p->displayGain, 0.5);
    EXPECT_FALSE (p->legacyDisplay);
    EXPECT_TRUE (p->snapFileLength);
    EXPECT_TRUE (p->borderlessWindow);
    EXPECT_TRUE (p->save24Bit);
    EXPECT_TRUE (p->showPauseButton);
    EXPECT_FALSE (p->showContextButton);
    EXPECT_TRUE (p->legacyModifiers);
    EXPECT_TRUE (p->capturePlayback);
    EXPECT_EQ (p->storedDisplayWidth, 800);
    EXPECT_EQ (p->storedDisplayHeight, 120);
    EXPECT_TRUE (p->recordingPathSet);
    EXPECT_TRUE (p.messages->empty());
}

TEST_F (Preferences, AnInstanceOpensTheFileOnceAsItIsMade)
{
    // Every opening reads and parses the whole file, and a start waits for each.
    struct Case { bool standalone; bool firstStart; };

    for (const auto c : { Case { false, true }, Case { false, false }, Case { true, true }, Case { true, false } })
    {
        SCOPED_TRACE (juce::String (c.standalone ? "standalone" : "plug-in") + (c.firstStart ? ", first start" : ", stored"));
        // Cleared inside the loop because SetUp runs once per test and each case leaves a file
        // behind.
        clearHome();

        if (! c.firstStart)
            writePreferences ({ { "Recording Path", recordingFolder() }, { "Display Width", "640" },
                                { "Standalone Display Width", "640" }, { "Pin", "1" } });

        const int before = PreferencesStore::opensSoFar();
        ProcessorUnderTest p (c.standalone);
        EXPECT_EQ (PreferencesStore::opensSoFar() - before, 1);

        // What the one reading must still bring in.
        EXPECT_EQ (p->storedDisplayWidth, c.firstStart ? 1000 : 640);
        EXPECT_EQ (p->recordingPathSet, ! c.firstStart);
        // The stored Pin of 1 shows that the single open also read values, not just created or
        // checked the file.
        EXPECT_EQ (p->pinOnTop, ! c.firstStart);
        EXPECT_TRUE (preferencesFile().existsAsFile());
    }
}

// Any nonzero number reads as on, including 7 and -2, and text such as "no" reads as off; toggling
// must then store a plain "0" or "1".
TEST_F (Preferences, OpenGlIsReadAsANumberAndWrittenAsABoolean)
{
    struct Case { const char* stored; bool on; };

    for (const auto c : { Case { "0", false }, Case { "1", true }, Case { "7", true }, Case { "-2", true }, Case { "no", false } })
    {
        writePreferences ({ { "OpenGL", c.stored }, { "Recording Path", recordingFolder() } });
        EXPECT_EQ (ProcessorUnderTest()->useOpenGL, c.on) << c.stored;
    }

    // The menu's toggle stores a boolean that reads back as the same state, and says so.
    writePreferences ({ { "OpenGL", "7" }, { "Recording Path", recordingFolder() } });
    ProcessorUnderTest p;
    // From 7, which reads as on, one toggle turns it off and stores exactly "0".
    p->toggleOpenGL();
    EXPECT_FALSE (p->useOpenGL);
    EXPECT_EQ (storedPreference ("OpenGL"), "0");
    EXPECT_FALSE (ProcessorUnderTest()->useOpenGL);

    p->toggleOpenGL();
    EXPECT_EQ (storedPreference ("OpenGL"), "1");
    EXPECT_TRUE (ProcessorUnderTest()->useOpenGL);

    ASSERT_EQ (p.messages->size(), 2u);
    EXPECT_EQ (p.messages->at (0).title, "OpenGL - Success");
    EXPECT_EQ (p.messages->at (0).text, "OpenGL has been turned off. Quorvel has to be closed and re-opened for the changes to take effect.");
    EXPECT_EQ (p.messages->at (1).text, "OpenGL has been turned on. Quorvel has to be closed and re-opened for the changes to take effect.");
}

TEST_F (Preferences, CapturePlaybackIsAPlugInOption)
{
    writePreferences ({ { "Capture Playback", "1" } });
    EXPECT_TRUE (ProcessorUnderTest (false)->capturePlayback);
    EXPECT_FALSE (ProcessorUnderTest (true)->capturePlayback);
}

// Plug-in and standalone program use separate width and height keys, and a plug-in save writes
// only its own pair, as the untouched standalone 640 shows.
TEST_F (Preferences, TheStandaloneProgramKeepsItsOwnDisplaySize)
{
    writePreferences ({ { "Display Width", "800" }, { "Display Height", "120" },
                        { "Standalone Display Width", "640" }, { "Standalone Display Height", "200" } });

    ProcessorUnderTest standalone (true), plugIn (false);
    EXPECT_EQ (standalone->getDisplaySize(), std::make_pair (640, 200));
    EXPECT_EQ (plugIn->getDisplaySize(), std::make_pair (800, 120));

    plugIn->saveDisplaySize (700, 150);
    EXPECT_EQ (storedPreference ("Display Width"), "700");
    EXPECT_EQ (storedPreference ("Display Height"), "150");
    EXPECT_EQ (storedPreference ("Standalone Display Width"), "640");
}

TEST_F (Preferences, AnUnchangedSizeWritesNothing)
{
    writePreferences ({ { "Display Width", "800" }, { "Display Height", "120" } });
    ProcessorUnderTest p;
    // With the file deleted, any write would make it reappear, so its absence proves nothing was
    // written.
    preferencesFile().deleteFile();

    p->saveDisplaySize (800, 120);
    EXPECT_FALSE (preferencesFile().exists());

    p->saveDisplaySize (800, 121);
    EXPECT_EQ (storedPreference ("Display Height"), "121");

    // The comparison is with the size read at construction, not with the file: what another
    // instance stored since then does not count, and the stored values are not updated.
    writePreferences ({ { "Display Width", "640" }, { "Display Height", "200" } });
    // 800 × 120 matches the size read at construction, so nothing is written and the 640 from the
    // other writer stays.
    p->saveDisplaySize (800, 120);
    EXPECT_EQ (storedPreference ("Display Width"), "640");
    // 640 × 200 differs from the constructed size and is written, though the value equals what is
    // there; storedDisplayWidth still holds 800.
    p->saveDisplaySize (640, 200);
    EXPECT_EQ (storedPreference ("Display Width"), "640");
    EXPECT_EQ (p->storedDisplayWidth, 800);
}

// 99999999999 does not fit an int and becomes the upper limit 10000, and -40 becomes 0; the
// clamped width, not the stored one, sizes the display buffer.
TEST_F (Preferences, AbsurdStoredSizesAreClamped)
{
    writePreferences ({ { "Display Width", "99999999999" }, { "Display Height", "-40" } });
    ProcessorUnderTest p;
    EXPECT_EQ (p->getDisplaySize(), std::make_pair (10000, 0));
    EXPECT_EQ (p->displayBuffer.columnCountShared.load(), 10000);
}

// Each toggle writes at once and flips from the current value, so from the defaults the first trim
// toggle gives off and the context toggle hides the button; fresh instances confirm what the file
// holds.
TEST_F (Preferences, TogglesAreWrittenAndReadBack)
{
    ProcessorUnderTest p;

    p->toggleTrimSilence();
    EXPECT_FALSE (p->trimSilence);
    EXPECT_EQ (storedPreference ("Trim Silence"), "0");
    EXPECT_FALSE (ProcessorUnderTest()->trimSilence);

    p->toggleTrimSilence();
    EXPECT_TRUE (p->trimSilence);
    EXPECT_EQ (storedPreference ("Trim Silence"), "1");

    p->toggleDisplayContextButton();
    EXPECT_FALSE (ProcessorUnderTest()->showContextButton);

    p->saveSelectedTheme (4);
    EXPECT_EQ (storedPreference ("Selected Theme"), "4");
}

// Both instances exist before any write; if a write saved an instance's own stale copy, the theme
// save would undo the trim change made by the first.
TEST_F (Preferences, EachWriteStartsFromWhatOthersSaved)
{
    ProcessorUnderTest first, second;
    first->toggleTrimSilence();
    second->saveSelectedTheme (3);

    EXPECT_EQ (storedPreference ("Trim Silence"), "0");
    EXPECT_EQ (storedPreference ("Selected Theme"), "3");
}

// The stored -90 seeds construction only; a restored state without a sampler child resets the
// threshold to -150, the state default.
TEST_F (Preferences, AStoredThresholdSeedsNewInstancesButNotARestoredState)
{
    writePreferences ({ { "Noise Threshold", "-90" } });
    ProcessorUnderTest p;
    EXPECT_EQ (p->noiseThresholdDb, -90.0);

    juce::MemoryBlock state;
    juce::MemoryOutputStream out (state, false);
    juce::ValueTree ("Parameters").writeToStream (out);
    out.flush();
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (p->noiseThresholdDb, -150.0);
}

// Only listed durations are taken: 90 and 15 stay, 31 and text become 30; capacity follows the
// rate, 44100 per second before prepareToPlay and 48000 after it.
TEST_F (Preferences, AStoredRecordDurationSeedsNewInstancesWhenItIsOneOfTheChoices)
{
    struct Case { const char* stored; int seconds; };

    for (const auto c : { Case { "90", 90 }, Case { "15", 15 }, Case { "31", 30 }, Case { "x", 30 } })
    {
        writePreferences ({ { "Record Duration", c.stored } });
        ProcessorUnderTest p;
        EXPECT_EQ (p->recordDurationSeconds.load(), c.seconds) << c.stored;
        EXPECT_EQ (p->captureBuffer->capacity, 44100 * c.seconds);
        p->prepareToPlay (48000.0, 64);
        EXPECT_EQ (p->captureBuffer->capacity, 48000 * c.seconds);
    }
}

// Each value is unusable in its own way and must fall back to its default: 0 fps, NaN and infinite
// doubles, a number past any int, and a boolean written as text.
TEST_F (Preferences, DamagedValuesReadSafely)
{
    writePreferences ({ { "Target FPS", "0" }, { "Display Gain", "nan" }, { "Noise Threshold", "inf" },
                        { "Append BPM", "99999999999999999999" }, { "Pin", "  1" }, { "Trim Silence", "true" } });
    ProcessorUnderTest p;

    EXPECT_EQ (p->targetFps, 20);
    EXPECT_EQ (p->displayGain, 1.0);
    EXPECT_EQ (p->noiseThresholdDb, -125.0);
    EXPECT_TRUE (p->appendBpm);
    EXPECT_TRUE (p->pinOnTop);
    EXPECT_FALSE (p->trimSilence);   // stored booleans are numbers; text reads as 0

    preferencesFile().replaceWithText ("<PROPERTIES><VALUE name=");
    EXPECT_EQ (ProcessorUnderTest()->targetFps, 20);
}

TEST_F (Preferences, NumbersWhoseExponentTheFrameworkCannotReadAreNotRead)
{
    // The framework's reader gathers the exponent in an int; these would overflow it.
    struct Case { const char* text; double read; };

    // Exponent size is judged after leading zeros, so 2.5e0...2 gives 250 and 1e-000300 gives
    // 1e-300; an exponent too large to hold, or a result that would be infinite, yields the
    // fallback 1.0.
    for (const auto c : { Case { "2.5e0000000000000000000000002", 250.0 },
                          Case { "1e-000300", 1e-300 },
                          Case { "1e999999", 1.0 },                            // infinite: the fallback
                          Case { "1e1234567", 1.0 },
                          Case { "0e-99999999999", 1.0 },
                          Case { "000000000000000000000000000000000000000e0000000000000000000000"
                                 "8198552921648689606.0", 1.0 } })
    {
        EXPECT_EQ (ValueParsing::parseFiniteDouble (c.text, 1.0), c.read) << c.text;
        EXPECT_EQ (ValueParsing::toFiniteDouble (juce::var (c.text), 1.0), c.read) << c.text;
    }

    // The preferences file the fuzzer found (tests/fuzz/StateFuzzer.cpp: the first byte chose
    // the preferences reader).
    juce::MemoryOutputStream found;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (found,
        "ATw/eG1sIHZlcnNpb249IjEuMCIgZW5jb2Rpbmc9IlVURi03Ij8+CjxQUk9QRVJUSUVTPgogIDxWQUxVRSBuYW1lPSJBcHBlbmQgQlBNIiB2"
        "YWw9IjAiLz4KICA8VkFMVUUgbmFtZT0iVGFyZ2V0IEZQUyIgdmFsPSIyMCIvPhogIDxWQUxVRSBuYW1lPSJPcGVuR0wiIHZhbD0iMSIvPgog"
        "IDxWQUxVRSBuYW1lPSJOb2lzZSBUaHJlc2hvbGQiIHZhbD0iLjUxMi0wIi8+CiAgPFZBTFVFIG5hbWU9IkRpc3BsYXkgR2FpbiIgdmFsPSIw"
        "MDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDBlMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDgxOTg1NTI5MjE2NDg2ODk2MDYu"
        "MCIvPgogIDxFIG5hbWU9IlJlY29yZGluZyBQYXRoIiB2YWw9Ii90bXAiLz4KPC9QUk9QRVJUSUVTPgo="));
    preferencesFile().getParentDirectory().createDirectory();
    // The first decoded byte is skipped, so the file holds only the bytes after it.
    preferencesFile().replaceWithData (static_cast<const char*> (found.getData()) + 1, found.getDataSize() - 1);

    // One unreadable number returns only displayGain to its default; the file's other values still
    // apply.
    ProcessorUnderTest p;
    EXPECT_EQ (p->displayGain, 1.0);
    EXPECT_FALSE (p->appendBpm);   // the rest of the file is read
    EXPECT_EQ (p->noiseThresholdDb, 0.512);
}

TEST_F (Preferences, AFileThatIsNotTextIsSetAsideAndTheDefaultsApply)
{
    const char damaged[] = "<PROPERTIES><V\xb5LU\xc5 name=\"Target FPS\" val=\"60\"/></PROPERTIES>";
    preferencesFile().getParentDirectory().createDirectory();
    preferencesFile().replaceWithData (damaged, sizeof (damaged) - 1);

    ProcessorUnderTest p;
    EXPECT_EQ (p->targetFps, 20);
    EXPECT_TRUE (preferencesFile().getSiblingFile ("Quorvel.vasettings.damaged").existsAsFile());
    EXPECT_TRUE (preferencesFile().existsAsFile());   // written afresh
}

// Leading matter the framework's XML reader accepts, such as a byte-order mark, a declaration, a
// comment or a doctype with an internal subset, must not mark the file as damaged.
TEST_F (Preferences, FilesTheFrameworkReadsAreReadNotSetAside)
{
    // A byte-order mark or a document type, as an editor may leave them.
    for (const char* lead : { "\xef\xbb\xbf",
                              "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                              "<!DOCTYPE PROPERTIES>\n",
                              "<?xml version=\"1.0\"?>\n<!-- edited -->\n<!DOCTYPE PROPERTIES [\n"
                              "  <!ELEMENT PROPERTIES (VALUE*)>\n]>\n" })
    {
        clearHome();
        writePreferences ({ { "Recording Path", recordingFolder() }, { "Target FPS", "60" } });
        // The text after the writer's own declaration is kept, so each lead replaces that
        // declaration instead of adding a second.
        const auto body = preferencesFile().loadFileAsString().fromFirstOccurrenceOf ("?>", false, false);
        const auto text = std::string (lead) + body.toStdString();
        preferencesFile().replaceWithData (text.data(), text.size());

        ProcessorUnderTest p;
        EXPECT_TRUE (p->recordingPathSet) << lead;
        EXPECT_EQ (p->targetFps, 60) << lead;
        EXPECT_FALSE (preferencesFile().getSiblingFile ("Quorvel.vasettings.damaged").exists()) << lead;
    }
}

// If the damaged file cannot be renamed aside, defaults apply in memory, but nothing may be
// written over the file, even after a change.
TEST_F (Preferences, ADamagedFileThatCannotBeSetAsideIsLeftExactlyAsItIs)
{
    const char damaged[] = "<PROPERTIES><V\xb5LU\xc5 name=\"Target FPS\" val=\"60\"/></PROPERTIES>";
    preferencesFile().getParentDirectory().createDirectory();
    preferencesFile().replaceWithData (damaged, sizeof (damaged) - 1);

    // A folder in the way of the rename (which, unlike a read-only folder, stops it even for root).
    const auto blocker = preferencesFile().getSiblingFile ("Quorvel.vasettings.damaged");
    ASSERT_TRUE (blocker.createDirectory() && blocker.getChildFile ("inside").replaceWithText ("x"));

    {
        ProcessorUnderTest p;
        EXPECT_EQ (p->targetFps, 20);
        EXPECT_FALSE (p->recordingPathSet);
        p->toggleTrimSilence();   // a change saves nothing over it
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE (preferencesFile().loadFileAsData (bytes));
    // A byte-for-byte comparison shows the file was neither saved over nor rewritten, and the
    // blocking folder is still there.
    EXPECT_EQ (bytes, juce::MemoryBlock (damaged, sizeof (damaged) - 1));
    EXPECT_TRUE (blocker.isDirectory());
}
