#pragma once

#include <juce_core/juce_core.h>

namespace varrow
{

/** Puts a file on the desktop's clipboard, the way a file manager's "Copy" does, so that file
    managers and DAWs can paste it. The default is the X11 clipboard; tests record the file. */
class FileClipboard
{
public:
    virtual ~FileClipboard() = default;

    /** Offers the file on the clipboard until something else is copied. Returns false when the
        clipboard could not be taken (no display). Message thread. */
    virtual bool copy (const juce::File& file) = 0;

    static FileClipboard& platform();
};

} // namespace varrow
