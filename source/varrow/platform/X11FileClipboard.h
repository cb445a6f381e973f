#pragma once

#include "FileClipboard.h"

#include <memory>

namespace varrow
{

class XSelectionServer;

/** The file clipboard on X11: the CLIPBOARD selection, owned on a connection and thread of
    its own (XSelectionServer), offering the file as a URI list, as GNOME's copied files and as
    its plain path, until another client takes the clipboard or this object goes. When it goes
    while the clipboard is still ours, the desktop's clipboard manager (if one runs) is given
    the data first (SAVE_TARGETS), so that the file can still be pasted after we have quit. */
class X11FileClipboard final : public FileClipboard
{
public:
    X11FileClipboard();
    ~X11FileClipboard() override;

    bool copy (const juce::File& file) override;

private:
    class Owner;
    std::unique_ptr<Owner> owner;

    JUCE_DECLARE_NON_COPYABLE (X11FileClipboard)
};

} // namespace varrow
