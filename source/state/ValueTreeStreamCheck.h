#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/** Checks that bytes form one complete value tree in the framework's binary stream format
    before the framework's reader sees them.

    That reader trusts the counts it reads: a damaged or hostile state can make it reserve
    gigabytes, loop for billions of elements, recurse until the stack runs out, or negate the
    smallest int. The check walks the stream without allocating, and accepts it only when
    every count fits in the bytes that remain, every string is UTF-8 text, the nesting stays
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
