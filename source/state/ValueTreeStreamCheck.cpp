/*
 * Checks a byte stream in the framework's binary ValueTree layout before the framework reads it.
 * StreamWalker moves one cursor through a tree's type name, property count, each name and value,
 * child count and children, in that order. It fails on any read past the end, nesting beyond
 * maxDepth, text that is not UTF-8, a repeated property name or an unknown value tag. readWhole
 * accepts only a stream that passes this walk, parses to a valid tree, and is written back byte
 * for byte identical.
 */
#include "ValueTreeStreamCheck.h"
#include "ValueParsing.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

class StreamWalker
{
public:
    StreamWalker (const void* data, std::size_t size) noexcept
        : next (static_cast<const std::uint8_t*> (data)), end (next + size) {}

    bool tree (int depth) noexcept
    {
        int count = 0;

        // Each tree starts with a non-empty type name, then a property count no larger than the
        // bytes left.
        if (depth > ValueTreeStreamCheck::maxDepth || ! nonEmptyString() || ! countThatFits (count))
            return false;

        // The framework's writer names each property once; its reader compares a repeated one
        // with the value before it. Names are compared as the framework's identifiers are,
        // character by character, so that two spellings of one character are one name.
        std::vector<juce::CharPointer_UTF8> names;

        for (int i = 0; i < count; ++i)
        {
            // The pointer is taken before nonEmptyString() moves past the name; that call has
            // found its terminating zero, so comparing names later stays inside the buffer.
            names.emplace_back (reinterpret_cast<const char*> (next));

            if (! nonEmptyString() || ! value (depth))
                return false;
        }

        // Sorting first lets a single adjacent pass find any repeated name.
        std::sort (names.begin(), names.end(), [] (auto a, auto b) { return a.compare (b) < 0; });

        if (std::adjacent_find (names.begin(), names.end(), [] (auto a, auto b) { return a.compare (b) == 0; }) != names.end())
            return false;

        if (! countThatFits (count))
            return false;

        for (int i = 0; i < count; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

    bool finished() const noexcept   { return next == end; }

private:
    std::size_t remaining() const noexcept   { return (std::size_t) (end - next); }

    bool skip (std::size_t n) noexcept
    {
        if (n > remaining())
            return false;

        next += n;
        return true;
    }

    // The first byte holds the byte count in its low seven bits and the sign in its top bit,
    // followed by the magnitude with its lowest byte first: 0x81 0x05 reads -5, 0x02 0x2C 0x01
    // reads 300, and a count of 0 reads 0.
    bool compressedInt (int& result) noexcept
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = *next++;
        const auto numBytes = (std::size_t) (sizeByte & 0x7f);

        if (numBytes > 4 || numBytes > remaining())
            return false;

        std::uint32_t magnitude = 0;

        for (std::size_t i = 0; i < numBytes; ++i)
            magnitude |= (std::uint32_t) next[i] << (8 * i);

        next += numBytes;

        // Larger magnitudes are never written, and negating the smallest int is undefined.
        if (magnitude > (std::uint32_t) std::numeric_limits<int>::max())
            return false;

        result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    /** A count of items that each take at least one byte. */
    bool countThatFits (int& count) noexcept
    {
        // Since each item takes at least one byte, a count above the bytes left cannot be met and
        // is refused before any loop or vector grows with it.
        return compressedInt (count) && count >= 0 && (std::size_t) count <= remaining();
    }

    bool nonEmptyString() noexcept
    {
        // The name must end with a zero inside the buffer; a zero at the cursor itself means an
        // empty name, which is refused.
        const auto* nul = static_cast<const std::uint8_t*> (std::memchr (next, 0, remaining()));

        if (nul == nullptr || nul == next || ! isText (next, (std::size_t) (nul - next)))
            return false;

        next = nul + 1;
        return true;
    }

    static bool isText (const std::uint8_t* text, std::size_t n) noexcept
    {
        // The length is bounded first because isValidString takes an int.
        return n <= (std::size_t) std::numeric_limits<int>::max()
            && juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (text), (int) n);
    }

    bool value (int depth) noexcept
    {
        int numBytes = 0;

        if (depth > ValueTreeStreamCheck::maxDepth || ! compressedInt (numBytes))
            return false;

        // The size counts the type byte too, so zero or less means no type byte follows.
        if (numBytes <= 0)
            return true;   // an empty value: nothing follows

        if (remaining() < 1)
            return false;

        const auto payload = (std::size_t) numBytes - 1;

        switch (*next++)
        {
            // Fixed-size types skip their own width whatever size was given.
            case 1:  return skip (4);                           // int
            case 2:  case 3: case 9:  return true;              // true, false, undefined
            case 4:  case 6:  return skip (8);                  // double, int64
            case 8:  return skip (payload);                     // binary

            case 5:                                             // string, with its terminating zero
            {
                // The string is checked up to its first zero within the payload, as UTF-8 and for
                // overlong exponents, since it may later be read as a number; then the whole
                // payload is skipped.
                if (payload > remaining())
                    return false;

                const auto* nul = static_cast<const std::uint8_t*> (std::memchr (next, 0, payload));
                const auto length = nul != nullptr ? (std::size_t) (nul - next) : payload;

                return isText (next, length)
                    && ! ValueParsing::hasOverlongExponent (reinterpret_cast<const char*> (next), length)
                    && skip (payload);
            }

            case 7:                                             // array
            {
                int count = 0;

                if (! countThatFits (count))
                    return false;

                // Array items are values one level deeper, so deep nesting is bounded by maxDepth
                // here as well.
                for (int i = 0; i < count; ++i)
                    if (! value (depth + 1))
                        return false;

                return true;
            }

            default: return false;
        }
    }

    const std::uint8_t* next;
    const std::uint8_t* const end;
};

} // namespace

bool ValueTreeStreamCheck::isWellFormed (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size == 0)
        return false;

    StreamWalker walker (data, size);
    // finished() refuses trailing bytes after the root tree.
    return walker.tree (0) && walker.finished();
}

juce::ValueTree ValueTreeStreamCheck::readWhole (const void* data, std::size_t size)
{
    if (! isWellFormed (data, size))
        return {};

    auto tree = juce::ValueTree::readFromData (data, size);

    if (! tree.isValid())
        return {};

    juce::MemoryOutputStream written (size);
    tree.writeToStream (written);

    // The framework writes compressed ints in the fewest bytes, so a stream the walker accepts but
    // the writer would encode differently is refused; for example 1 stored in four bytes would be
    // written back in one.
    if (written.getDataSize() != size || std::memcmp (written.getData(), data, size) != 0)
        return {};

    return tree;
}
