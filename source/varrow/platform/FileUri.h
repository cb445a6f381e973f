#pragma once

#include <juce_core/juce_core.h>

namespace varrow
{

/** The file:// URI of a local file, as drop targets and file managers read it. */
struct FileUri
{
    /** "file://" and the absolute path with every byte of its UTF-8 form percent-encoded
        except the unreserved characters and '/': readers that take '+' for a space, or stop at
        a quote, read it the same way. */
    static juce::String fromPath (const juce::String& absolutePath);
};

} // namespace varrow
