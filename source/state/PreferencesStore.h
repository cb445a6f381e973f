#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <tuple>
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

    /** The options must outlive the store. */
    explicit PreferencesStore (const juce::PropertiesFile::Options& optionsToUse) noexcept : options (optionsToUse) {}

    /** ~/.config/Varrow's/Quorvel/Quorvel.vasettings, XML. */
    static juce::PropertiesFile::Options defaultOptions();

    /** The file, opened afresh; pending changes are saved when it is destroyed. */
    std::unique_ptr<juce::PropertiesFile> open() const;

    /** Saves the file once (creating its folder and the file on the first start) and reads
        every preference an instance keeps into the members of the same names of `cache` (the
        processor), whose values until then are the defaults: one opening of the file for all
        of them, the display size and whether a recording folder is stored included. Returns
        "Recording Path" as stored, or noRecordingFolder. */
    template <typename Cache>
    juce::String readInto (Cache& cache) const
    {
        const auto file = open();
        file->save();

        cache.appendBpm = readBool (*file, "Append BPM", cache.appendBpm);

        // A frame rate below one would stop (or never pace) the waveform's refresh.
        const int fps = readInt (*file, "Target FPS", cache.targetFps);
        cache.targetFps = fps >= 1 ? fps : cache.targetFps;

        cache.pinOnTop = readBool (*file, "Pin", cache.pinOnTop);
        cache.trimSilence = readBool (*file, "Trim Silence", cache.trimSilence);
        cache.noiseThresholdDb = readDouble (*file, "Noise Threshold", cache.noiseThresholdDb);
        cache.displayGain = std::max (0.0, readDouble (*file, "Display Gain", cache.displayGain));
        cache.legacyDisplay = readBool (*file, "Legacy Display", cache.legacyDisplay);
        cache.snapFileLength = readBool (*file, "Snap File Length", cache.snapFileLength);
        cache.useOpenGL = readInt (*file, "OpenGL", cache.useOpenGL ? 1 : 0) != 0;
        cache.borderlessWindow = readBool (*file, "Borderless Window", cache.borderlessWindow);
        cache.save24Bit = readBool (*file, "24 bit", cache.save24Bit);
        cache.showPauseButton = readBool (*file, "Pause Button", cache.showPauseButton);
        cache.showContextButton = readBool (*file, "Context Button", cache.showContextButton);
        cache.legacyModifiers = readBool (*file, "Legacy Modifiers", cache.legacyModifiers);
        cache.capturePlayback = readBool (*file, "Capture Playback", cache.capturePlayback);
        cache.recordWithTransport = readBool (*file, "Record With Transport", cache.recordWithTransport);
        cache.soundActivatedTakes = readBool (*file, "Sound-Activated Takes", cache.soundActivatedTakes);
        cache.takePreRollSeconds = oneOf (readInt (*file, "Take Pre-Roll", cache.takePreRollSeconds), { 1, 2, 5 }, cache.takePreRollSeconds);
        cache.takeHoldSeconds = oneOf (readInt (*file, "Take Hold", cache.takeHoldSeconds), { 2, 5, 10 }, cache.takeHoldSeconds);

        // New instances start with the length the user stored as default, if it is one offered.
        const int duration = readInt (*file, "Record Duration", cache.recordDurationSeconds);
        cache.recordDurationSeconds = Cache::isAllowedRecordDuration (duration) ? duration : Cache::defaultRecordDuration;

        std::tie (cache.storedDisplayWidth, cache.storedDisplayHeight) = displaySizeIn (*file, cache.isStandalone);
        const auto path = recordingPathIn (*file);
        cache.recordingPathSet = path != noRecordingFolder;
        return path;
    }

    /** The editor's stored size, "Standalone " keys for the standalone program's window. */
    std::pair<int, int> displaySize (bool standalone) const;
    void saveDisplaySize (bool standalone, int width, int height) const;

    /** "Recording Path" as stored, or noRecordingFolder. */
    juce::String recordingPath() const;

    /** Writes one preference and saves the file at once. Message thread. */
    void save (const juce::String& key, const juce::var& value) const;

    /** `value` when it is one of `allowed`, else `fallback`. */
    static int oneOf (int value, std::initializer_list<int> allowed, int fallback) noexcept
    {
        return std::find (allowed.begin(), allowed.end(), value) != allowed.end() ? value : fallback;
    }

    static bool readBool (const juce::PropertiesFile& file, juce::StringRef key, bool fallback);
    static int readInt (const juce::PropertiesFile& file, juce::StringRef key, int fallback);
    static double readDouble (const juce::PropertiesFile& file, juce::StringRef key, double fallback);

    /** How often the file has been opened (and read whole) in this process so far. */
    static int opensSoFar() noexcept   { return opens.load(); }

private:
    static std::pair<int, int> displaySizeIn (const juce::PropertiesFile& file, bool standalone);
    static juce::String recordingPathIn (const juce::PropertiesFile& file);

    static inline std::atomic<int> opens { 0 };
    const juce::PropertiesFile::Options& options;
};
