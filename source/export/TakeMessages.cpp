/*
 * Words every message a take shows the user, as a title and a text. Each message builder returns a
 * Message whose non-empty title marks it as present. place and duration format frame counts as
 * times for the gap and length wording.
 */
#include "TakeMessages.h"
#include "state/NumberText.h"

juce::String TakeMessages::place (std::int64_t frames, int sampleRate)
{
    // Truncates to tenths; 3,000,000 frames at 48000 is 625 tenths, giving 1 minute, "02" seconds
    // and 5 tenths: "1:02.5". A rate of zero or less is treated as 1.
    const auto tenths = frames * 10 / std::max (1, sampleRate);
    return juce::String (tenths / 600) + ":" + juce::String (tenths / 10 % 60).paddedLeft ('0', 2) + "."
         + juce::String (tenths % 10);
}

juce::String TakeMessages::duration (std::int64_t frames, int sampleRate)
{
    // Rounds to the nearest tenth and never shows less than 0.1 s: 100800 frames at 48000 gives
    // (1008000 + 24000) / 48000 = 21 tenths, "2.1 s".
    const auto tenths = std::max<std::int64_t> (1, (frames * 10 + sampleRate / 2) / std::max (1, sampleRate));
    return juce::String (tenths / 10) + "." + juce::String (tenths % 10) + " s";
}

TakeMessages::Message TakeMessages::lost (const juce::String& product, const juce::File& file,
                                          const std::vector<Gap>& gaps, int sampleRate)
{
    std::int64_t total = 0;
    juce::StringArray places;

    for (const auto& gap : gaps)
    {
        // The total sums every gap; each one is also listed with its own place and length.
        total += gap.length;
        // A gap at beforeTheStart has no place in the take, so it is described by its relation to
        // the first sound.
        places.add ((gap.at == beforeTheStart ? juce::String ("before its first sound") : place (gap.at, sampleRate) + " into the take")
                    + " (" + duration (gap.length, sampleRate) + ")");
    }

    return { "Keep Recording - Error",
             "The disk fell behind while " + product + " was recording the take " + file.getFileName() + ": "
                 + duration (total, sampleRate) + " of it could not be saved and " + (gaps.size() == 1 ? "is" : "are")
                 + " silence in the file (or left out before its first sound): " + places.joinIntoString (", ") + "." };
}

const char* const TakeMessages::folderGone = "it has gone: deleted, moved off its disk or unmounted";
const char* const TakeMessages::folderReadOnly = "it can no longer be written";

TakeMessages::Message TakeMessages::rescued (const juce::String& product, const juce::File& folder, const juce::String& why,
                                             const juce::File& rescueFolder)
{
    // The first letter is lowered so a system phrase such as "No space left on device" reads
    // inside the sentence.
    const auto reason = why.substring (0, 1).toLowerCase() + why.substring (1);
    return { "Keep Recording - Error",
             product + " cannot go on writing the take into the recording folder " + folder.getFullPathName() + ": " + reason
                 + ". The take goes on in " + rescueFolder.getFullPathName() + ", with everything recorded so far." };
}

TakeMessages::Message TakeMessages::writeFailed (const juce::String& product, const juce::File& folder,
                                                 const juce::String& cause, const juce::File& file)
{
    const auto reason = cause.substring (0, 1).toLowerCase() + cause.substring (1);
    return { "Keep Recording - Error",
             product + " could not go on writing the take into " + folder.getFullPathName() + ": " + reason + "."
                 + (file != juce::File() ? " What was recorded until then is in " + file.getFileName() + "." : juce::String()) };
}

TakeMessages::Message TakeMessages::notStarted (const juce::String& product, const juce::File& folder, const juce::String& cause)
{
    const auto reason = cause.substring (0, 1).toLowerCase() + cause.substring (1);
    return { "Keep Recording - Error",
             product + " could not start a take in " + folder.getFullPathName() + ": " + reason + "." };
}

TakeMessages::Message TakeMessages::onlySilence (double thresholdDb)
{
    return { "Keep Recording - Error",
             "Nothing in the take rose above the silence threshold of " + NumberText::twoDecimals (thresholdDb)
                 + "dBs, so no file was saved. Turn off \"Automatically Trim Silence\" to keep silent takes." };
}

TakeMessages::Message TakeMessages::recovered (const juce::String& product, const juce::Array<juce::File>& files)
{
    juce::StringArray names;

    for (const auto& f : files)
        names.add (f.getFileName());

    return { "Keep Recording - Success",
             product + " stopped while it was recording, and has finished what was saved of "
                 + (files.size() == 1 ? "the take: " : "the takes: ") + names.joinIntoString (", ") + ", in "
                 + files.getFirst().getParentDirectory().getFullPathName() + "." };
}

TakeMessages::Message TakeMessages::notRecovered (const juce::String& product, const juce::StringArray& partFilesAndCauses)
{
    return { "Keep Recording - Error",
             product + " stopped while it was recording, and could not finish what was saved: "
                 + partFilesAndCauses.joinIntoString ("; ") + ". The unfinished files are kept as they are." };
}
