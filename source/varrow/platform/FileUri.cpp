#include "FileUri.h"

namespace varrow
{

juce::String FileUri::fromPath (const juce::String& absolutePath)
{
    jassert (juce::File::isAbsolutePath (absolutePath));

    juce::String uri ("file://");
    const char* hex = "0123456789ABCDEF";

    for (auto* p = absolutePath.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;

        // The 0x80 check sends non-ASCII bytes to the encoding branch; a space (0x20) becomes %20
        // from its two hex nibbles.
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            uri << (char) c;
        else if (c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            uri << (char) c;
        else
            uri << '%' << hex[c >> 4] << hex[c & 15];
    }

    return uri;
}

} // namespace varrow
