#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** An open descriptor of a folder that files are written into. Files are made, named and
    removed relative to it, so they follow the folder when it is moved or renamed; and it tells
    when the folder has gone (deleted, or its file system unmounted) or can no longer be written.
*/
class FolderHandle
{
public:
    /** Opens `folder`; null, with the cause in `error`, when it cannot be opened. */
    static std::shared_ptr<FolderHandle> open (const juce::File& folder, juce::String& error);

    ~FolderHandle();

    int descriptor() const noexcept   { return fd; }

    /** Where the folder is now: where it was opened, or where it has been moved to since. */
    juce::File currentPath() const;

    /** A file of the folder, by name, where the folder is now. */
    juce::File child (const juce::String& name) const   { return currentPath().getChildFile (name); }

    enum class State
    {
        usable,
        gone,       // deleted, or its file system unmounted
        readOnly    // it can no longer be written
    };

    State check() const;

    FolderHandle (const FolderHandle&) = delete;
    FolderHandle& operator= (const FolderHandle&) = delete;

private:
    FolderHandle (int descriptor, juce::File openedAs);

    const int fd;
    const juce::File openedAs;
};
