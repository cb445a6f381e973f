#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/** Checks that bytes form one complete value tree in the framework's binary stream format
    before the framework's reader sees them.

    That reader trusts the counts it reads: a damaged or hostile state can make it reserve
    gigabytes, loop for billions of elements, recurse until the stack runs out, or negate the
    smallest int. It also compares a repeated property with the one before it, which for two
    empty binary values is a memcmp on null pointers; and the framework reads numbers from
    string values (a parameter's value), with an exponent that can overflow its int. The check
    walks the stream, allocating only a list of each tree's property names, and accepts it
    only when every count fits in the bytes that remain, every string is UTF-8 text with no
    exponent the number reader cannot take, no tree names a property twice, the nesting stays
    shallow and nothing follows the tree.
*/
class ValueTreeStreamCheck
{
public:
    static bool isWellFormed (const void* data, std::size_t size) noexcept;

    /** The tree the bytes hold, or an invalid tree unless they hold exactly one complete tree:
        the bytes are checked before the framework's reader trusts their counts, and the result
        is written back and compared, since that reader returns whatever it parsed before
        damaged or truncated data ends. */
    static juce::ValueTree readWhole (const void* data, std::size_t size);

    static constexpr int maxDepth = 32;
};
