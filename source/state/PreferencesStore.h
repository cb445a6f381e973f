#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <utility>

/** The preferences file that every instance and the standalone program share.

    No file object stays open: every read and every write opens the file afresh, so each write
    starts from what other instances saved meanwhile. A file that is not a plain XML document
    is set aside first (the framework's XML reader can hang on some damaged documents), and
    the preferences start from their defaults.

    Reads may come from whatever thread a host constructs an instance on; writes come from the
    message thread.
*/
class PreferencesStore
{
public:
    /** The stored value of "Recording Path" while no folder has been chosen. */
    static constexpr const char* noRecordingFolder = "None";

    /** Every preference an instance reads when it is made, each with its default. */
    struct Values
    {
        bool appendBpm = true;
        int targetFps = 20;
        bool pinOnTop = false;
        bool trimSilence = true;
        double noiseThresholdDb = -125.0;
        double displayGain = 1.0;
        bool legacyDisplay = true;
        bool snapFileLength = false;
        bool useOpenGL = true;
        bool borderlessWindow = false;
        bool save24Bit = false;
        bool showPauseButton = false;
        bool showContextButton = true;
        bool legacyModifiers = false;
        bool capturePlayback = false;
        int recordDuration = 30;   // as stored; whether it is an allowed length is the caller's rule
    };

    /** The options must outlive the store. */
    explicit PreferencesStore (const juce::PropertiesFile::Options& optionsToUse) noexcept : options (optionsToUse) {}

    /** ~/.config/Varrow's/Quorvel/Quorvel.vasettings, XML. */
    static juce::PropertiesFile::Options defaultOptions();

    /** The file, opened afresh; pending changes are saved when it is destroyed. */
    std::unique_ptr<juce::PropertiesFile> open() const;

    /** Saves the file once (creating its folder and the file on the first start) and reads
        every preference of Values. */
    Values readAll() const;

    /** The editor's stored size, "Standalone " keys for the standalone program's window. */
    std::pair<int, int> displaySize (bool standalone) const;
    void saveDisplaySize (bool standalone, int width, int height) const;

    /** "Recording Path" as stored, or noRecordingFolder. */
    juce::String recordingPath() const;

    /** Writes one preference and saves the file at once. Message thread. */
    void save (const juce::String& key, const juce::var& value) const;

    static bool readBool (const juce::PropertiesFile& file, juce::StringRef key, bool fallback);
    static int readInt (const juce::PropertiesFile& file, juce::StringRef key, int fallback);
    static double readDouble (const juce::PropertiesFile& file, juce::StringRef key, double fallback);

private:
    const juce::PropertiesFile::Options& options;
};
