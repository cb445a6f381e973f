#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test
{

/** Another X client on the test's display, as a file manager or a DAW would be: it asks for
    selections and can be a window that takes XDND drops. */
class XcbTestClient
{
public:
    XcbTestClient();
    ~XcbTestClient();

    bool isConnected() const noexcept   { return xcb != nullptr; }
    xcb_connection_t* connection() const noexcept   { return xcb; }
    xcb_window_t rootWindow() const noexcept        { return root; }

    xcb_atom_t atom (const char* name);
    std::string atomName (xcb_atom_t);

    /** Asks the selection's owner for a target and waits up to a second for the answer;
        nothing when it is refused or does not come. */
    std::optional<std::string> convert (const char* selection, const char* target, xcb_timestamp_t time = XCB_CURRENT_TIME);

    /** Asks the selection's owner for several targets in one MULTIPLE request: each one's data,
        or nothing for those it refused. Empty when the whole request is refused. */
    std::vector<std::optional<std::string>> convertMultiple (const char* selection, const std::vector<std::string>& targets);

    /** The atoms the owner answers TARGETS with, by name. */
    std::vector<std::string> targets (const char* selection);

    /** Waits up to `milliseconds` for another client's request for a selection this client owns. */
    std::optional<xcb_selection_request_event_t> nextSelectionRequest (int milliseconds);

    /** Answers a request with data of a type (8-bit), or refuses it (type nullptr). */
    void answer (const xcb_selection_request_event_t& request, const char* type, const std::string& data);

    /** A property of any window, as its 32-bit values (atoms, windows). */
    std::vector<uint32_t> property32 (xcb_window_t window, xcb_atom_t property);

    /** The window owning a selection, or none. */
    xcb_window_t ownerOf (const char* selection);

    /** Takes the selection for this client's window. */
    void takeSelection (const char* selection);

    /** Shows this client's window at a place on the root window, XdndAware from version 5. */
    void showDropWindow (int x, int y, int width, int height);
    xcb_window_t window() const noexcept   { return ownWindow; }

    /** Makes this client's (unmapped) window the proxy that takes drops for the root window, as
        a desktop program does; the root window forgets it when this client goes. */
    void proxyTheRootWindow();

    /** Whether a window is mapped with all its ancestors. */
    bool isViewable (xcb_window_t window);

    /** Has the server close the connection of the client that made this window. */
    void killClientOf (xcb_window_t window);

    /** The server's time now (a round trip). */
    xcb_timestamp_t serverTime();

    /** Waits up to `milliseconds` for a client message to the window. */
    std::optional<xcb_client_message_event_t> nextClientMessage (int milliseconds);

    /** Answers an XdndPosition or XdndDrop with a message to its source. */
    void reply (const xcb_client_message_event_t& to, const char* type, uint32_t flags, const char* action);

    /** Waits until the server has handled every request so far. */
    void sync();

    XcbTestClient (const XcbTestClient&) = delete;
    XcbTestClient& operator= (const XcbTestClient&) = delete;

private:
    xcb_generic_event_t* waitForEvent (int milliseconds, uint8_t type);

    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0, ownWindow = 0;
    std::vector<xcb_generic_event_t*> pending;
    bool proxiesRoot = false;
};

/** The pointer and its first button, moved and pressed through the XTest extension, as a hand
    would; each call waits until the server has done it. */
void movePointer (int x, int y);
void setButton (bool pressed);

/** The Escape key, pressed or released through XTest. */
void setEscapeKey (bool pressed);

} // namespace quorvel::test
