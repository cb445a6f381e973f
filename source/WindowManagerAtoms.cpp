#include "WindowManagerAtoms.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace
{

// The atoms the framework's X window system looks up only if they exist.
constexpr const char* atomNames[] { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                    "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                    "_NET_WM_STATE_HIDDEN" };

/** A connection to the X display through libxcb, loaded at run time. */
class XcbConnection
{
public:
    XcbConnection()
    {
        library = dlopen ("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);

        if (library == nullptr || ! find (connect, "xcb_connect") || ! find (hasError, "xcb_connection_has_error")
            || ! find (disconnect, "xcb_disconnect") || ! find (internAtom, "xcb_intern_atom")
            || ! find (internAtomReply, "xcb_intern_atom_reply"))
            return;

        connection = connect (nullptr, nullptr);

        // A connection that failed (no display) is still an object to be freed.
        if (hasError (connection) != 0)
        {
            disconnect (connection);
            connection = nullptr;
        }
    }

    ~XcbConnection()
    {
        if (connection != nullptr)
            disconnect (connection);

        if (library != nullptr)
            dlclose (library);
    }

    XcbConnection (const XcbConnection&) = delete;
    XcbConnection& operator= (const XcbConnection&) = delete;

    /** Creates the atoms (the ones that exist stay as they are): all the requests first, then
        every reply, so that it costs one round trip. */
    void createAtoms()
    {
        if (connection == nullptr)
            return;

        xcb_intern_atom_cookie_t cookies[std::size (atomNames)];

        for (size_t i = 0; i < std::size (atomNames); ++i)
            cookies[i] = internAtom (connection, 0, (uint16_t) std::strlen (atomNames[i]), atomNames[i]);

        for (const auto cookie : cookies)
        {
            xcb_generic_error_t* error = nullptr;
            std::free (internAtomReply (connection, cookie, &error));
            std::free (error);
        }
    }

private:
    template <typename Function>
    bool find (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (dlsym (library, name));
        return function != nullptr;
    }

    void* library = nullptr;
    xcb_connection_t* connection = nullptr;

    decltype (&xcb_connect) connect = nullptr;
    decltype (&xcb_connection_has_error) hasError = nullptr;
    decltype (&xcb_disconnect) disconnect = nullptr;
    decltype (&xcb_intern_atom) internAtom = nullptr;
    decltype (&xcb_intern_atom_reply) internAtomReply = nullptr;
};

} // namespace

void WindowManagerAtoms::ensureExist()
{
    static std::once_flag once;

    std::call_once (once, []
    {
        static XcbConnection connection;
        connection.createAtoms();
    });
}
