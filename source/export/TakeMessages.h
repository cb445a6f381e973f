#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** Everything a take tells the user, worded in one place: titles follow the "<Topic> -
    Success" / "<Topic> - Error" convention of every other message. */
class TakeMessages
{
public:
    struct Message
    {
        juce::String title, text;

        bool exists() const noexcept   { return title.isNotEmpty(); }
    };

    /** A stretch of a take that the disk did not keep up with, in frames from the take's start. */
    struct Gap
    {
        std::int64_t at = 0, length = 0;
    };

    /** A gap's place when it came before the first sound of a take that trims its start. */
    static constexpr std::int64_t beforeTheStart = -1;

    /** Why a take left its folder (see rescued()). */
    static const char* const folderGone;
    static const char* const folderReadOnly;

    /** The take's folder has gone (`why`): it goes on in `rescueFolder`, whole. */
    static Message rescued (const juce::String& product, const juce::File& folder, const juce::String& why,
                            const juce::File& rescueFolder);

    /** The disk fell behind by more than the ring holds: the gaps are silence in `file`. */
    static Message lost (const juce::String& product, const juce::File& file, const std::vector<Gap>& gaps, int sampleRate);

    /** Writing stopped part way: `file` (if any) holds what was written until then. */
    static Message writeFailed (const juce::String& product, const juce::File& folder, const juce::String& cause,
                                const juce::File& file);

    /** The take's file could not be made. */
    static Message notStarted (const juce::String& product, const juce::File& folder, const juce::String& cause);

    /** Trimming left nothing: the take held only silence below the threshold. */
    static Message onlySilence (double thresholdDb);

    /** Takes a killed process left unfinished, finished and named on this start. */
    static Message recovered (const juce::String& product, const juce::Array<juce::File>& files);

    /** Takes a killed process left unfinished that could not be finished. */
    static Message notRecovered (const juce::String& product, const juce::StringArray& partFilesAndCauses);

    /** "1:02.5": a place in a take (minutes, seconds and tenths). */
    static juce::String place (std::int64_t frames, int sampleRate);

    /** "2.1 s": a length. */
    static juce::String duration (std::int64_t frames, int sampleRate);
};
