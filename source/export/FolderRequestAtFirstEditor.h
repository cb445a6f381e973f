#pragma once

/** While one of these lives, processors constructed on the same thread keep their first-start
    request for a recording folder until their first editor opens, instead of showing it at once.

    A plug-in shell whose host cannot run the framework's events (a CLAP host with neither timers
    nor file descriptors) makes one around the construction: a window shown there would never be
    served, and such a host is never given an editor either. Everywhere else the request is shown
    as the processor is constructed.
*/
class FolderRequestAtFirstEditor
{
public:
    FolderRequestAtFirstEditor() noexcept;
    ~FolderRequestAtFirstEditor();

    /** Whether one lives on the calling thread. */
    static bool isActive() noexcept;

    FolderRequestAtFirstEditor (const FolderRequestAtFirstEditor&) = delete;
    FolderRequestAtFirstEditor& operator= (const FolderRequestAtFirstEditor&) = delete;

private:
    const bool wasActive;
};
