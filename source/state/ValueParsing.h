#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Conversions of stored text and state values that cannot overflow or produce values the
    rest of the program cannot use, whatever the stored bytes hold. In range they give what
    the framework's own conversions give. */
namespace ValueParsing
{
    /** Like juce::String::getIntValue() (leading blanks, '-', digits), saturating on overflow. */
    int parseInt (const juce::String& text) noexcept;

    /** An int from a state property of any type; non-numbers read as 0, out-of-range values saturate. */
    int toInt (const juce::var& value) noexcept;

    /** A finite double from a state property, or `fallback` when it holds no finite number. */
    double toFiniteDouble (const juce::var& value, double fallback) noexcept;

    /** A finite double from stored text, or `fallback` when it holds no finite number. */
    double parseFiniteDouble (const juce::String& text, double fallback) noexcept;

    /** Whether the text holds an exponent the framework's number reader cannot take: an 'e' or
        'E', an optional sign and more than maxExponentDigits digits past leading zeros,
        anywhere in it. That reader gathers the exponent in an int without a bound, so such
        text must never reach it; no number the program writes has one. */
    bool hasOverlongExponent (const char* text, std::size_t size) noexcept;

    /** Far beyond any finite double's exponent, and far from overflowing an int together with
        the digits of any text the program reads. */
    constexpr int maxExponentDigits = 6;
}
