#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// What the CLAP host tests share besides the host itself: a private home folder with the
// plug-in's preferences, and the X display the editors are parented to and clicked through.
// The host tests load the plug-in as a host would, so none of this uses the framework.
// Xlib's own header stays out of the tests: its macros (None, Bool, Status...) clash with others.
#include "support/XErrors.h"

namespace quorvel::clap_test
{

using XWindow = unsigned long;

/** Points HOME and the XDG folders at a fresh temporary folder, for this process. */
void useTemporaryHome();
void removeTemporaryHome();
std::string temporaryHome();

/** ~/.config/Varrow's/Quorvel/Quorvel.vasettings under the temporary home. */
std::string preferencesPath();

/** A recording folder inside the temporary home, made if missing. */
std::string recordingFolder();

/** Writes the preferences file (the framework's XML properties format) with exactly these keys. */
void writePreferences (const std::map<std::string, std::string>& values);

/** The preferences an instance under test starts with: a recording folder (so no first-run
    message), the pause button shown, and the software renderer instead of OpenGL, whose X11
    attachment keeps memory the leak checker would report. */
void writeTestPreferences();

/** Removes every file under the temporary home. */
void clearHome();

bool fileExists (const std::string& path);

/** X errors on every connection in the process, the plug-in's included, are counted instead
    of ending the program (Xlib's default); any one is a fault of the plug-in. */
using quorvel::test::recordXErrors;
using quorvel::test::xErrorCount;
using quorvel::test::firstXError;
using quorvel::test::resetXErrors;
using quorvel::test::xErrorRecorderInstalled;
using quorvel::test::findWindowTitled;

/** A connection of the test's own to the X display, or null. */
Display* openDisplay();
void closeDisplay (Display* display);

void destroyWindow (Display* display, XWindow window);

/** The window's size, or {0, 0} when it does not exist. */
std::pair<unsigned, unsigned> windowSize (Display* display, XWindow window);

/** A mapped top-level window at (x, y) of the test's own display connection, as a host's
    plug-in window. */
XWindow createParentWindow (Display* display, int x, int y, unsigned width, unsigned height);

/** The first child of a window, or 0. */
XWindow firstChild (Display* display, XWindow parent);

/** Whether the window is mapped and all its ancestors are (it can be seen). */
bool isViewable (Display* display, XWindow window);

/** Presses and releases the left button at a point of a window, through the XTest extension. */
void clickAt (Display* display, XWindow window, int x, int y);

/** Presses the left button at (x, y) of the window, moves to (toX, toY) and releases there. */
void dragAt (Display* display, XWindow window, int x, int y, int toX, int toY);

/** Moves the pointer to (x, y) of the window, and presses or releases a button (1: left, 3:
    right) where it is, through XTest; for gestures whose steps the test waits between. */
void movePointerTo (Display* display, XWindow window, int x, int y);
void setButton (Display* display, unsigned button, bool pressed);

/** Presses and releases each key in turn, named as X keysyms ("Down", "Return", "s"). */
void pressKeys (Display* display, const std::vector<std::string>& keys);

/** The colour at (x, y) of the window as the screen shows it, or -1 when it cannot be read. */
long pixelAt (Display* display, XWindow window, int x, int y);

/** Whether the window, or a window inside it, has the keyboard (X input focus). */
bool hasInputFocus (Display* display, XWindow window);

/** How many top-level windows of the display can be seen: the plug-in's menus are among them
    while they are open. */
int viewableTopLevelWindows (Display* display);

} // namespace quorvel::clap_test
