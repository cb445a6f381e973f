#include "WindowManagerAtoms.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace varrow
{

namespace
{

// The atoms the framework's X window system looks up only if they exist.
constexpr const char* atomNames[] { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                    "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                    "_NET_WM_STATE_HIDDEN" };

/** Our own connection to the display the framework's windows are on (DISPLAY, or else the
    first one, as the framework does); null when there is none. */
xcb_connection_t* connectToDisplay()
{
    const auto* named = std::getenv ("DISPLAY");
    auto* connection = xcb_connect (named != nullptr && *named != 0 ? named : ":0.0", nullptr);

    // A connection that failed is still an object to be freed.
    if (xcb_connection_has_error (connection) != 0)
    {
        xcb_disconnect (connection);
        return nullptr;
    }

    return connection;
}

/** Creates the atoms (the ones that exist stay as they are): all the requests first, then every
    reply, so that it costs one round trip. */
void createAtoms (xcb_connection_t* connection)
{
    xcb_intern_atom_cookie_t cookies[std::size (atomNames)];

    for (size_t i = 0; i < std::size (atomNames); ++i)
        cookies[i] = xcb_intern_atom (connection, 0, (uint16_t) std::strlen (atomNames[i]), atomNames[i]);

    for (const auto cookie : cookies)
    {
        xcb_generic_error_t* error = nullptr;
        std::free (xcb_intern_atom_reply (connection, cookie, &error));
        std::free (error);
    }
}

/** Kept open until the library is unloaded (see the header). */
struct KeptConnection
{
    ~KeptConnection()
    {
        if (connection != nullptr)
            xcb_disconnect (connection);
    }

    xcb_connection_t* const connection = connectToDisplay();
};

} // namespace

void WindowManagerAtoms::ensureExist()
{
    static std::once_flag once;

    std::call_once (once, []
    {
        static const KeptConnection kept;

        if (kept.connection != nullptr)
            createAtoms (kept.connection);
    });
}

} // namespace varrow
