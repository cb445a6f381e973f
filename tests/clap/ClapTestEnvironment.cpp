/*
 * Sets up the process environment the host tests run in, and drives the X display from outside the
 * plug-in. useTemporaryHome makes a temporary home under /tmp and a capture folder under /dev/shm,
 * and exports them through HOME, the XDG variables and QUORVEL_CAPTURE_ROOT. The path helpers and
 * the preferences writer all build on the home string it sets, so it must run before any of them.
 * The remaining functions wrap Xlib and XTest calls: they create a parent window, find and inspect
 * the editor window, read pixels and focus, and synthesise pointer and key input.
 */
#include <X11/Xlib.h>

#include "ClapTestEnvironment.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorvel::clap_test
{

namespace
{

// Both stay empty until useTemporaryHome runs, and removeTemporaryHome skips an empty one, so a
// call made before setup removes nothing.
std::string home, captures;

// Escapes the four characters that would break a double-quoted attribute. Apostrophes pass through
// unchanged, because every value is written inside double quotes.
std::string xmlEscaped (const std::string& s)
{
    std::string out;

    for (const char c : s)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }

    return out;
}

// Window coordinates are translated to root coordinates, because XTestFakeMotionEvent with screen
// -1 moves the pointer on the current screen in root coordinates.
void movePointerOver (Display* display, Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, XDefaultRootWindow (display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
}

} // namespace

void useTemporaryHome()
{
    std::string pattern = "/tmp/quorvel-clap-home-XXXXXX";

    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700. A failure
    // aborts, since no test can run without its own home.
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();

    home = pattern;
    // The overwrite flag is 1, so a HOME inherited from the caller is replaced and never used.
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);

    // Captures live in shared memory: a folder of this process's own there, which the host
    // processes it starts share.
    std::string folder = "/dev/shm/quorvel-clap-captures-XXXXXX";

    if (mkdtemp (folder.data()) == nullptr)
        std::abort();

    captures = folder;
    setenv ("QUORVEL_CAPTURE_ROOT", captures.c_str(), 1);
}

// remove_all is given an error code, so a missing folder or a partial failure does not throw
// during teardown.
void removeTemporaryHome()
{
    std::error_code ignored;

    if (! home.empty())
        std::filesystem::remove_all (home, ignored);

    if (! captures.empty())
        std::filesystem::remove_all (captures, ignored);
}

std::string temporaryHome()
{
    return home;
}

std::string preferencesPath()
{
    // Built from the home string alone rather than from XDG_CONFIG_HOME, though after
    // useTemporaryHome both point into the same folder.
    return home + "/.config/Varrow's/Quorvel/Quorvel.vasettings";
}

std::string recordingFolder()
{
    // Created on every call, so the folder exists again even after clearHome has removed it.
    const auto folder = home + "/Recordings";
    std::filesystem::create_directories (folder);
    return folder;
}

void writePreferences (const std::map<std::string, std::string>& values)
{
    const std::filesystem::path path (preferencesPath());
    std::filesystem::create_directories (path.parent_path());

    // Truncating means the file holds only the given keys. The map writes them in sorted key
    // order.
    std::ofstream file (path, std::ios::trunc);
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";

    for (const auto& [key, value] : values)
        file << "  <VALUE name=\"" << xmlEscaped (key) << "\" val=\"" << xmlEscaped (value) << "\"/>\n";

    file << "</PROPERTIES>\n";
}

void writeTestPreferences()
{
    // recordingFolder creates the folder before its path goes into the file.
    writePreferences ({ { "Recording Path", recordingFolder() }, { "Pause Button", "1" }, { "OpenGL", "0" } });
}

void clearHome()
{
    std::error_code ignored;

    // Only the children of home are removed, so home itself and the exported variables stay valid
    // for the next test.
    for (const auto& child : std::filesystem::directory_iterator (home, ignored))
        std::filesystem::remove_all (child.path(), ignored);
}

bool fileExists (const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists (path, ignored);
}

Display* openDisplay()
{
    return XOpenDisplay (nullptr);
}

void closeDisplay (Display* display)
{
    XCloseDisplay (display);
}

// XSync waits until the server has processed the destroy, so the window is gone when this returns.
void destroyWindow (Display* display, XWindow window)
{
    XDestroyWindow (display, window);
    XSync (display, False);
}

std::pair<unsigned, unsigned> windowSize (Display* display, XWindow window)
{
    XWindowAttributes attributes {};

    // A zero status means the window could not be queried, and {0, 0} is returned.
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return {};

    return { (unsigned) attributes.width, (unsigned) attributes.height };
}

XWindow createParentWindow (Display* display, int x, int y, unsigned width, unsigned height)
{
    const auto screen = XDefaultScreen (display);
    const auto window = XCreateSimpleWindow (display, XRootWindow (display, screen), x, y, width, height, 0,
                                             XBlackPixel (display, screen), XBlackPixel (display, screen));
    // Mapped, raised and synced before returning, so a plug-in that parents into it finds it
    // already mapped.
    XMapRaised (display, window);
    XSync (display, False);
    return window;
}

XWindow firstChild (Display* display, XWindow parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;

    if (XQueryTree (display, parent, &root, &up, &children, &count) == 0)
        return 0;

    // With a count of 0 the result is 0. The children array belongs to Xlib and is freed after the
    // first entry is copied out.
    const Window child = count > 0 ? children[0] : 0;

    if (children != nullptr)
        XFree (children);

    return child;
}

bool isViewable (Display* display, XWindow window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

void clickAt (Display* display, XWindow window, int x, int y)
{
    movePointerOver (display, window, x, y);
    // XTest's last argument is a delay in milliseconds, so the release arrives 30 ms after the
    // press.
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, 30);
    XFlush (display);
}

void dragAt (Display* display, XWindow window, int x, int y, int toX, int toY)
{
    movePointerOver (display, window, x, y);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XFlush (display);

    // In steps, as a hand would, so that the drag is seen between press and release.
    for (int step = 1; step <= 10; ++step)
    {
        // Integer interpolation in tenths. For example, going from x 10 to 110, step 3 gives 10 +
        // 100 * 3 / 10 = 40, and step 10 lands exactly on toX.
        movePointerOver (display, window, x + (toX - x) * step / 10, y + (toY - y) * step / 10);
        XFlush (display);
        usleep (20000);
    }

    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
}

void movePointerTo (Display* display, XWindow window, int x, int y)
{
    movePointerOver (display, window, x, y);
    XFlush (display);
}

void setButton (Display* display, unsigned button, bool pressed)
{
    XTestFakeButtonEvent (display, button, pressed ? True : False, CurrentTime);
    XFlush (display);
}

void pressKeys (Display* display, const std::vector<std::string>& keys)
{
    for (const auto& key : keys)
    {
        // Each key is released before the next one is pressed, so modifier combinations cannot be
        // sent this way.
        const auto code = XKeysymToKeycode (display, XStringToKeysym (key.c_str()));
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
    }

    XFlush (display);
}

long pixelAt (Display* display, XWindow window, int x, int y)
{
    // Read from the root window, which holds what the screen shows (a window's own contents may
    // be covered, or not drawn yet).
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, XDefaultRootWindow (display), x, y, &rootX, &rootY, &child);
    // Reads a 1x1 image of the root window at the translated point.
    auto* image = XGetImage (display, XDefaultRootWindow (display), rootX, rootY, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return -1;

    const auto pixel = (long) XGetPixel (image, 0, 0);
    XDestroyImage (image);
    return pixel;
}

bool hasInputFocus (Display* display, XWindow window)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);

    // Up from the focus window: the window itself, or one of its ancestors.
    for (Window w = focus; w != 0 && w != PointerRoot;)
    {
        if (w == window)
            return true;

        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;

        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            return false;

        if (children != nullptr)
            XFree (children);

        // Reaching the root without a match means the window is neither the focus nor one of its
        // ancestors.
        if (w == root)
            return false;

        w = parent;
    }

    return false;
}

int viewableTopLevelWindows (Display* display)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;

    if (XQueryTree (display, XDefaultRootWindow (display), &root, &up, &children, &count) == 0)
        return 0;

    int viewable = 0;

    // The root's children are the top-level windows, and only the viewable ones are counted.
    for (unsigned i = 0; i < count; ++i)
        if (isViewable (display, children[i]))
            ++viewable;

    if (children != nullptr)
        XFree (children);

    return viewable;
}

} // namespace quorvel::clap_test
