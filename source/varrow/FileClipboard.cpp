/*
 * Provides the platform FileClipboard as one function-local instance that puts a file's full path
 * on the system clipboard as text.
 */
#include "FileClipboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace varrow
{

namespace
{

class PlatformClipboard final : public FileClipboard
{
public:
    bool copy (const juce::File& file) override
    {
        juce::SystemClipboard::copyTextToClipboard (file.getFullPathName());
        return true;
    }
};

} // namespace

FileClipboard& FileClipboard::platform()
{
    static PlatformClipboard clipboard;
    return clipboard;
}

} // namespace varrow
