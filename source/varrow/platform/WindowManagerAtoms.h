#pragma once

namespace varrow
{

/** Makes the window-manager atoms exist on the X display before the framework looks for them.

    When its X window system starts, the framework looks WM_PROTOCOLS and eight more atoms up
    without creating them, and later sets window properties with them unchecked. On a display
    that no window manager or other client has prepared (a CI machine, a kiosk, a validator's
    virtual display) the lookup gives 0, and the first window raises BadAtom errors; in a
    plug-in they reach the host's X error handler, and a framework-based host or validator ends
    on them. So every shell calls this before the framework's X window system can start: the
    processor's constructor, the CLAP entry's init and the standalone program's start.

    The atoms are created on a connection of our own, through libxcb, which answers errors per
    request and never calls the host's (Xlib's) error handler. The connection stays open until
    the library is unloaded: an X server whose last client leaves resets, and would forget the
    atoms before the framework connects.
*/
class WindowManagerAtoms
{
public:
    /** Once per process; does nothing without an X display. Any thread. */
    static void ensureExist();
};

} // namespace varrow
