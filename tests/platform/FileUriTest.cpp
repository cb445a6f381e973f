#include "varrow/platform/FileUri.h"

#include <gtest/gtest.h>

TEST (FileUri, PathsBecomeFileUrisThatEveryReaderDecodesToThePath)
{
    struct Case { const char* path; const char* uri; };

    // A literal percent becomes %25, as in "/tmp/100%/x.wav" giving "100%25", so a decoder cannot
    // mistake it for the start of an escape.
    for (const auto c : { Case { "/home/me/Music/VA_1.wav", "file:///home/me/Music/VA_1.wav" },
                          Case { "/tmp/a b/c d.wav", "file:///tmp/a%20b/c%20d.wav" },
                          Case { "/tmp/it's \"ok\".wav", "file:///tmp/it%27s%20%22ok%22.wav" },
                          Case { "/tmp/100%/x.wav", "file:///tmp/100%25/x.wav" },
                          Case { "/tmp/a+b#c?d&e=f;g,h@i:j.wav", "file:///tmp/a%2Bb%23c%3Fd%26e%3Df%3Bg%2Ch%40i%3Aj.wav" },
                          Case { "/tmp/~x-y_z.wav", "file:///tmp/~x-y_z.wav" },
                          Case { "/tmp/\\[x]`$(y){z}|<>!*", "file:///tmp/%5C%5Bx%5D%60%24%28y%29%7Bz%7D%7C%3C%3E%21%2A" } })
    {
        // Streaming the path names the failing case, since every case shares this one assertion.
        EXPECT_EQ (varrow::FileUri::fromPath (c.path), juce::String (c.uri)) << c.path;
    }

    // Non-ASCII characters go as their UTF-8 bytes.
    EXPECT_EQ (varrow::FileUri::fromPath (juce::CharPointer_UTF8 ("/tmp/Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.wav")),
               juce::String ("file:///tmp/Caf%C3%A9%20%E6%97%A5%E6%9C%AC.wav"));

    // A control character or a line break cannot end the URI's line early.
    EXPECT_EQ (varrow::FileUri::fromPath ("/tmp/a\nb\r\tc.wav"), juce::String ("file:///tmp/a%0Ab%0D%09c.wav"));
}
