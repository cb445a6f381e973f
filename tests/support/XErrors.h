#pragma once

#include <string>

// X error handling of the test programs, as a host handles them (Xlib's handler is the whole
// process's: it sees the errors of every connection, a plug-in's framework's included), and
// finding the windows a plug-in opens. Xlib's own header stays out: its macros (None, Bool,
// Status...) clash with others.
typedef struct _XDisplay Display;

namespace quorvel::test
{

/** Handles X errors the way a plug-in host does: the framework installs handlers of its own
    only in a standalone application, and without one Xlib ends the process on the first error
    (such as a window-manager property a bare virtual display does not know). */
void ignoreXErrors();

/** Counts every X error instead, from any thread, keeping the first one's description. */
void recordXErrors();
int xErrorCount();
std::string firstXError();
void resetXErrors();

/** Whether the recording handler is still the one Xlib calls (nothing replaced it). */
bool xErrorRecorderInstalled();

/** A window anywhere on the screen whose title is this, or 0. */
unsigned long findWindowTitled (Display* display, const std::string& title);

/** Whether a window titled this exists and can be seen, looked up on a connection of its own. */
bool isWindowTitledShowing (const std::string& title);

} // namespace quorvel::test
