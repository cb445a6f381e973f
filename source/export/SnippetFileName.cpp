#include "SnippetFileName.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace
{
juce::String digits (int value, int width)
{
    return juce::String (std::abs (value)).paddedLeft ('0', width);
}
} // namespace

juce::String SnippetFileName::timeStamp (juce::Time time)
{
    // ISO 8601 in basic form, as the framework's toISO8601 (false) writes it, but composed here:
    // that one prints the seconds with the C library, whose decimal separator follows the host's
    // locale (a comma under many).
    auto text = digits (time.getYear(), 4) + digits (time.getMonth() + 1, 2) + digits (time.getDayOfMonth(), 2)
              + "T" + digits (time.getHours(), 2) + digits (time.getMinutes(), 2) + digits (time.getSeconds(), 2)
              + "_" + digits (time.getMilliseconds(), 3);

    const int offsetSeconds = time.getUTCOffsetSeconds();

    if (offsetSeconds == 0)
        return text + "Z";

    // Signed whole hours, then the minutes; a "+" is written as "_", a "-" stays.
    const int hours = offsetSeconds / 3600, minutes = offsetSeconds / 60 % 60;
    return text + (hours < 0 ? "-" : "_") + digits (hours, 2) + digits (minutes, 2);
}

juce::String SnippetFileName::tempoSuffix (bool appendBpm, double bpm)
{
    // -1.0 means the host never reported a tempo; a value no host sends gives no suffix either.
    if (! appendBpm || bpm == -1.0 || ! std::isfinite (bpm) || bpm <= 0.0)
        return {};

    // Six decimals as "%f" prints them, but always with a point: a host's locale must not put
    // a comma into the file name.
    char text[400];
    const auto printed = std::to_chars (text, text + sizeof (text) - 1, bpm, std::chars_format::fixed, 6);

    if (printed.ec != std::errc())
        return {};

    auto tempo = juce::String (text, (size_t) (printed.ptr - text)).trimCharactersAtEnd ("0");

    if (tempo.endsWithChar ('.'))
        tempo = tempo.dropLastCharacters (1);

    return "_" + tempo + "BPM";
}

juce::String SnippetFileName::baseName (juce::Time time, bool appendBpm, double bpm)
{
    return "VA_" + timeStamp (time) + tempoSuffix (appendBpm, bpm);
}

juce::String SnippetFileName::withAttempt (const juce::String& base, int attempt)
{
    return attempt <= 1 ? base + ".wav" : base + "_" + juce::String (attempt) + ".wav";
}
