#pragma once

#include <juce_core/juce_core.h>

/** Gives a finished file its name in the recording folder without ever replacing another:
    <base>.wav, or the first of <base>_2.wav, <base>_3.wav, ... that is free. Snippets and
    takes are both named this way. */
class FinalName
{
public:
    /** Moves `finished` to its name in `folder`: the named file, or none with the cause (a
        plain phrase) in `error`. `finished` stays where it was after a failure. */
    static juce::File give (const juce::File& finished, const juce::File& folder, const juce::String& baseName,
                            juce::String& error);

    /** Renames without ever replacing an existing file. Returns 0, or the errno of the failure
        (EEXIST when `to` exists). */
    static int renameWithoutReplacing (const juce::File& from, const juce::File& to);
};
