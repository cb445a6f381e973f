// Compiled into the VST3 and LV2 plug-ins only. Their framework wrappers start a message thread
// of their own, which starts the framework's X window system, before the processor exists: the
// window-manager atoms are made as the library loads, before any of that.
#include "WindowManagerAtoms.h"

namespace varrow
{

namespace
{
const struct AtomsAtLoad
{
    AtomsAtLoad()   { WindowManagerAtoms::ensureExist(); }
} atomsAtLoad;
} // namespace

} // namespace varrow
