/*
 * Hands out one function-local static X11FileDrag as the process's ExternalDrag.
 */
#include "ExternalDrag.h"
#include "X11FileDrag.h"

namespace varrow
{

ExternalDrag& ExternalDrag::platform()
{
    static X11FileDrag drag;
    return drag;
}

} // namespace varrow
