/*
 * Converts stored text and var values into ints and finite doubles without overflow. parseInt
 * scans digits into a capped 64-bit total. toInt dispatches on the var's type, clamping 64-bit and
 * double values and parsing strings with parseInt. The double paths reject text with an overlong
 * exponent before it reaches the framework's getDoubleValue, then replace any non-finite result
 * with the fallback.
 */
#include "ValueParsing.h"

#include <cmath>
#include <limits>

namespace ValueParsing
{

static int saturate (double v) noexcept
{
    // Only NaN compares unequal to itself; it reads as 0, while infinities are clamped to the int
    // range below.
    if (! (v == v))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                               (double) std::numeric_limits<int>::max(), v);
}

int parseInt (const juce::String& text) noexcept
{
    auto s = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *s == '-';

    if (negative)
        ++s;

    // The cap of INT_MAX + 1 lets "-2147483648" give exactly INT_MIN while the total can never
    // overflow: "99999999999" stops growing at 2147483648 and is then clamped to 2147483647.
    constexpr auto limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 v = 0;

    for (;;)
    {
        const auto c = s.getAndAdvance();

        // The scan ends at the first non-digit: "12abc" gives 12, while "-" and "+5" give 0
        // because '+' is not taken as a sign.
        if (c < '0' || c > '9')
            break;

        v = std::min (limit, v * 10 + (juce::int64) (c - '0'));
    }

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(),
                               negative ? -v : v);
}

int toInt (const juce::var& value) noexcept
{
    if (value.isDouble())
        return saturate ((double) value);

    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(),
                                   (juce::int64) value);

    if (value.isString())
        return parseInt (value.toString());

    // Every other type, such as int, bool or void, goes through var's own int conversion.
    return (int) value;
}

double toFiniteDouble (const juce::var& value, double fallback) noexcept
{
    if (value.isString())
        return parseFiniteDouble (value.toString(), fallback);

    const auto v = (double) value;
    return std::isfinite (v) ? v : fallback;
}

double parseFiniteDouble (const juce::String& text, double fallback) noexcept
{
    if (hasOverlongExponent (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return fallback;

    const auto v = text.getDoubleValue();
    return std::isfinite (v) ? v : fallback;
}

bool hasOverlongExponent (const char* text, std::size_t size) noexcept
{
    const auto* const end = text + size;

    // Every 'e' or 'E' in the text is checked, including one inside a word; one followed by no
    // digits counts zero digits and passes.
    for (auto* p = text; p != end; ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        auto* digit = p + 1;

        if (digit != end && (*digit == '-' || *digit == '+'))
            ++digit;

        // Leading zeros do not count, so "1e0000000005" passes while "1e1234567" (seven
        // significant digits) is refused.
        while (digit != end && *digit == '0')
            ++digit;

        int significant = 0;

        for (; digit != end && *digit >= '0' && *digit <= '9'; ++digit)
            if (++significant > maxExponentDigits)
                return true;
    }

    return false;
}

} // namespace ValueParsing
