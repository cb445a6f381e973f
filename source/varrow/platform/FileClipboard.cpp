/*
 * Hands out one function-local static X11FileClipboard as the process's FileClipboard.
 */
#include "FileClipboard.h"
#include "X11FileClipboard.h"

namespace varrow
{

FileClipboard& FileClipboard::platform()
{
    static X11FileClipboard clipboard;
    return clipboard;
}

} // namespace varrow
