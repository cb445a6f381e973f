/*
 * Moves a finished file to the first free numbered name in a folder. It renames without replacing
 * by trying an atomic no-replace rename, then a hard link, then a check followed by a plain
 * rename.
 */
#include "FinalName.h"
#include "SnippetFileName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

juce::File FinalName::give (const juce::File& finished, const juce::File& folder, const juce::String& baseName,
                            juce::String& error)
{
    // Only EEXIST moves on to the next name; any other errno stops at once, with its text in
    // error.
    for (int attempt = 1; attempt <= 1000; ++attempt)
    {
        const auto target = folder.getChildFile (SnippetFileName::withAttempt (baseName, attempt));
        const int failure = renameWithoutReplacing (finished, target);

        if (failure == 0)
            return target;

        if (failure != EEXIST)
        {
            error = std::strerror (failure);
            return {};
        }
    }

    error = "every name for it is taken";
    return {};
}

int FinalName::renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* target = to.getFullPathName().toRawUTF8();

    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return 0;

    // These three errors mean the no-replace rename is unavailable here, so the fallbacks are
    // tried; any other error is returned as it is.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;

    // File systems without an atomic no-replace rename: a hard link fails on an existing name.
    if (::link (source, target) == 0)
    {
        ::unlink (source);
        return 0;
    }

    if (errno == EEXIST)
        return EEXIST;

    // Neither (FAT file systems): look first, then rename.
    if (to.exists())
        return EEXIST;

    return std::rename (source, target) == 0 ? 0 : errno;
}
