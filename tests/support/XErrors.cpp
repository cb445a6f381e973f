// Kept apart: Xlib's macros (None, Bool, Status...) clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/XErrors.h"

#include <atomic>
#include <mutex>

namespace quorvel::test
{

namespace
{

// Shared by every thread that meets an X error: the count is atomic and the first description is
// guarded by the lock.
std::atomic<int> errorCount { 0 };
std::mutex firstErrorLock;
std::string firstError;

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

int recordXError (Display* display, XErrorEvent* e)
{
    // Only the call that finds the count at zero builds a description, so later errors are just
    // counted; resetXErrors zeroes the count, and the next error then becomes the first.
    if (errorCount++ == 0)
    {
        char text[256] = {};
        XGetErrorText (display, e->error_code, text, sizeof (text));
        const std::lock_guard<std::mutex> lock (firstErrorLock);
        firstError = std::string (text) + " (request " + std::to_string (e->request_code) + "."
                     + std::to_string (e->minor_code) + ", resource " + std::to_string (e->resourceid) + ")";
    }

    return 0;
}

std::string titleOf (Display* display, Window window)
{
    XTextProperty property {};

    // A window with no name gives an empty title.
    if (XGetWMName (display, window, &property) == 0 || property.value == nullptr)
        return {};

    // The title is built from nitems bytes, so the property value need not end in a null; XFree
    // then releases Xlib's copy.
    std::string title (reinterpret_cast<const char*> (property.value), property.nitems);
    XFree (property.value);
    return title;
}

// Depth first: the window itself is checked, then each child's subtree in XQueryTree's order,
// stopping at the first match; a failed query counts as not found.
Window findTitledBelow (Display* display, Window window, const std::string& title)
{
    if (titleOf (display, window) == title)
        return window;

    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    Window found = 0;

    for (unsigned i = 0; i < count && found == 0; ++i)
        found = findTitledBelow (display, children[i], title);

    if (children != nullptr)
        XFree (children);

    return found;
}

} // namespace

void ignoreXErrors()
{
    XSetErrorHandler (ignoreXError);
}

void recordXErrors()
{
    XSetErrorHandler (recordXError);
}

int xErrorCount()
{
    return errorCount.load();
}

std::string firstXError()
{
    const std::lock_guard<std::mutex> lock (firstErrorLock);
    return firstError;
}

void resetXErrors()
{
    const std::lock_guard<std::mutex> lock (firstErrorLock);
    errorCount = 0;
    firstError.clear();
}

bool xErrorRecorderInstalled()
{
    // XSetErrorHandler returns the handler it replaces, so comparing that with recordXError tells
    // whether the recorder was in place, and the recorder is installed afterwards either way.
    return XSetErrorHandler (recordXError) == recordXError;
}

unsigned long findWindowTitled (Display* display, const std::string& title)
{
    return findTitledBelow (display, XDefaultRootWindow (display), title);
}

bool isWindowTitledShowing (const std::string& title)
{
    // Uses a connection of its own, closed before returning, so the caller needs no display.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto window = findWindowTitled (display, title);
    XWindowAttributes attributes {};
    // Viewable means the window and all its ancestors are mapped, so a window that was found but
    // is unmapped gives false.
    const bool showing = window != 0 && XGetWindowAttributes (display, window, &attributes) != 0
                         && attributes.map_state == IsViewable;
    XCloseDisplay (display);
    return showing;
}

} // namespace quorvel::test
