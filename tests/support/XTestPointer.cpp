// Kept apart: Xlib's macros (None, Bool, Status...) clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvel::test
{

static Display* testDisplay()
{
    // One connection is opened on first use and kept for the whole process.
    static Display* const display = XOpenDisplay (nullptr);
    return display;
}

void movePointer (int x, int y)
{
    XTestFakeMotionEvent (testDisplay(), -1, x, y, CurrentTime);
    // XSync returns only once the server has handled the fake event, so the program under test can
    // already see it.
    XSync (testDisplay(), False);
}

void setButton (bool pressed)
{
    // Button 1 is the primary button; CurrentTime means no delay.
    XTestFakeButtonEvent (testDisplay(), 1, pressed ? True : False, CurrentTime);
    XSync (testDisplay(), False);
}

void setEscapeKey (bool pressed)
{
    XTestFakeKeyEvent (testDisplay(), XKeysymToKeycode (testDisplay(), XK_Escape), pressed ? True : False, CurrentTime);
    XSync (testDisplay(), False);
}

} // namespace quorvel::test
