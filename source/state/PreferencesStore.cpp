/*
 * Reads and writes the shared preferences file, opening it afresh for every access through open().
 * open() first checks the file on disk and moves it aside if it is not plain XML. It then builds a
 * new PropertiesFile, or a file-less one that only yields defaults when the move failed. The
 * static read helpers take an already open file, so the single-value accessors and the header's
 * readInto can share them while readInto opens the file only once. Writes rely either on an
 * explicit save() or on the PropertiesFile saving its pending changes when open()'s result is
 * destroyed.
 */
#include "PreferencesStore.h"
#include "ValueParsing.h"
#include "XmlTextCheck.h"
#include "varrow/engine/DisplayBuffer.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace
{

// The editor's largest width and height: the display columns hold at most this many.
constexpr int largestDisplaySide = varrow::DisplayBuffer::maxColumns;

juce::String displaySizeKeyPrefix (bool standalone)
{
    return standalone ? "Standalone " : "";
}

/** Sets aside a file that is not a plain XML document (kept for the user, renamed). Returns
    false when it could not be moved: the user's file is then left exactly as it is, never
    deleted. */
bool setAsideIfUnreadable (const juce::File& file)
{
    juce::MemoryBlock bytes;

    // A missing, unreadable or empty file is left alone; the properties then start from their
    // fallbacks.
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes) || bytes.isEmpty())
        return true;

    if (XmlTextCheck::isPlainXml (static_cast<const char*> (bytes.getData()), bytes.getSize()))
        return true;

    // The file is renamed beside itself with ".damaged" appended; on failure the caller falls back
    // to a file-less PropertiesFile.
    return file.moveFileTo (file.getSiblingFile (file.getFileName() + ".damaged"));
}

} // namespace

juce::PropertiesFile::Options PreferencesStore::defaultOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Quorvel";
    o.folderName = "~/.config/Varrow's/" + o.applicationName;
    o.filenameSuffix = ".vasettings";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    // Changes not saved explicitly are written after this delay or when the file object is
    // destroyed.
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

std::unique_ptr<juce::PropertiesFile> PreferencesStore::open() const
{
    // Every call is counted, including those that end with a file-less object.
    ++opens;

    if (! setAsideIfUnreadable (options.getDefaultFile()))
        return std::make_unique<juce::PropertiesFile> (juce::File(), options);   // defaults; saving fails quietly

    return std::make_unique<juce::PropertiesFile> (options);
}

std::pair<int, int> PreferencesStore::displaySize (bool standalone) const
{
    return displaySizeIn (*open(), standalone);
}

std::pair<int, int> PreferencesStore::displaySizeIn (const juce::PropertiesFile& file, bool standalone)
{
    const auto prefix = displaySizeKeyPrefix (standalone);

    // Without stored keys this gives 1000 by 89; any stored value is clamped into 0 to
    // largestDisplaySide, so -5 becomes 0.
    return { std::clamp (readInt (file, prefix + "Display Width", 1000), 0, largestDisplaySide),
             std::clamp (readInt (file, prefix + "Display Height", 89), 0, largestDisplaySide) };
}

void PreferencesStore::saveDisplaySize (bool standalone, int width, int height) const
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto file = open();
    // No explicit save: the pending values are written when `file` is destroyed at the end of this
    // function.
    file->setValue (displaySizeKeyPrefix (standalone) + "Display Width", width);
    file->setValue (displaySizeKeyPrefix (standalone) + "Display Height", height);
}

juce::String PreferencesStore::recordingPath() const
{
    return recordingPathIn (*open());
}

juce::String PreferencesStore::recordingPathIn (const juce::PropertiesFile& file)
{
    return file.getValue ("Recording Path", noRecordingFolder);
}

void PreferencesStore::save (const juce::String& key, const juce::var& value) const
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto file = open();
    file->setValue (key, value);
    // Saved at once, so another instance that opens the file afterwards sees the new value.
    file->save();
}

bool PreferencesStore::readBool (const juce::PropertiesFile& file, juce::StringRef key, bool fallback)
{
    // A present key is always parsed, never replaced by the fallback: "1" reads true, while "0",
    // "true" and "abc" all parse to 0 and read false.
    return file.containsKey (key) ? ValueParsing::parseInt (file.getValue (key)) != 0 : fallback;
}

int PreferencesStore::readInt (const juce::PropertiesFile& file, juce::StringRef key, int fallback)
{
    return file.containsKey (key) ? ValueParsing::parseInt (file.getValue (key)) : fallback;
}

double PreferencesStore::readDouble (const juce::PropertiesFile& file, juce::StringRef key, double fallback)
{
    // Stored text that is not finite, or that carries an overlong exponent, gives the fallback.
    return file.containsKey (key) ? ValueParsing::parseFiniteDouble (file.getValue (key), fallback) : fallback;
}
