/*
 * Overrides the corner resizer's drawing with an empty body.
 */
#include "DefaultLAF.h"

namespace varrow
{

void DefaultLAF::drawCornerResizer (juce::Graphics&, int, int, bool, bool) {}

} // namespace varrow
