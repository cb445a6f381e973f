/*
 * Acts as a second X client against the program under test, over an XCB connection of its own. It
 * converts, owns and answers selections and plays an XDND drop target or root proxy. The
 * constructor makes a 1 x 1 override-redirect window that listens for property changes; that
 * window is the requestor for conversions, the owner in takeSelection and the target of drops.
 * Incoming events wait in a pending list, so waitForEvent can hand out one type while the others
 * stay for later calls. If connecting fails, xcb stays null.
 */
#include "support/XcbTestClient.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>

namespace quorvel::test
{

namespace
{

// XCB replies and events are malloc'd and left to the caller to free; this wraps one in a
// unique_ptr that calls free, so every return path releases it, and a null pointer stays null.
template <typename Reply>
std::unique_ptr<Reply, decltype (&std::free)> owned (Reply* reply)
{
    return { reply, &std::free };
}

} // namespace

XcbTestClient::XcbTestClient()
{
    int screenNumber = 0;
    // screenNumber receives the default screen, and the loop below moves the roots iterator to it.
    xcb = xcb_connect (nullptr, &screenNumber);

    if (xcb_connection_has_error (xcb) != 0)
    {
        xcb_disconnect (xcb);
        xcb = nullptr;
        return;
    }

    auto screens = xcb_setup_roots_iterator (xcb_get_setup (xcb));

    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next (&screens);

    root = screens.data->root;
    ownWindow = xcb_generate_id (xcb);
    // The values follow the mask's bit order, so override-redirect comes before the event mask.
    const uint32_t values[] { 1, XCB_EVENT_MASK_PROPERTY_CHANGE };   // override-redirect: no manager moves it
    xcb_create_window (xcb, XCB_COPY_FROM_PARENT, ownWindow, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                       XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // Waits for a round trip, so the window exists before the constructor returns.
    sync();
}

XcbTestClient::~XcbTestClient()
{
    // Events that were buffered and never taken are freed here.
    for (auto* event : pending)
        std::free (event);

    // XdndProxy is removed from the root only if this client set it there, so later clients do not
    // find a proxy naming a window that disconnecting destroys.
    if (proxiesRoot)
    {
        xcb_delete_property (xcb, root, atom ("XdndProxy"));
        sync();
    }

    if (xcb != nullptr)
        xcb_disconnect (xcb);
}

xcb_atom_t XcbTestClient::atom (const char* name)
{
    // only_if_exists is 0, so the atom is created if new; a failed request gives XCB_ATOM_NONE.
    const auto reply = owned (xcb_intern_atom_reply (xcb, xcb_intern_atom (xcb, 0, (uint16_t) std::strlen (name), name), nullptr));
    return reply != nullptr ? reply->atom : (xcb_atom_t) XCB_ATOM_NONE;
}

std::string XcbTestClient::atomName (xcb_atom_t a)
{
    const auto reply = owned (xcb_get_atom_name_reply (xcb, xcb_get_atom_name (xcb, a), nullptr));
    return reply != nullptr ? std::string (xcb_get_atom_name_name (reply.get()), (size_t) xcb_get_atom_name_name_length (reply.get()))
                            : std::string();
}

void XcbTestClient::sync()
{
    // A request with a reply: once the reply arrives, the server has handled everything sent
    // before it; the reply is freed at once.
    std::free (xcb_get_input_focus_reply (xcb, xcb_get_input_focus (xcb), nullptr));
}

xcb_generic_event_t* XcbTestClient::waitForEvent (int milliseconds, uint8_t type)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    for (;;)
    {
        // Pending events are searched oldest first; the 0x7f mask drops the bit set on events sent
        // with SendEvent, so sent events match too.
        for (auto it = pending.begin(); it != pending.end(); ++it)
        {
            if (((*it)->response_type & 0x7f) == type)
            {
                auto* event = *it;
                pending.erase (it);
                return event;
            }
        }

        // Drains everything already queued on the connection; if a match arrived, the loop goes
        // round to take it.
        while (auto* event = xcb_poll_for_event (xcb))
            pending.push_back (event);

        if (std::any_of (pending.begin(), pending.end(), [type] (auto* e) { return (e->response_type & 0x7f) == type; }))
            continue;

        // With 1000 ms asked for and 300 gone, the poll waits at most 700; a timeout of 0 still
        // checks once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return nullptr;

        pollfd fd { xcb_get_file_descriptor (xcb), POLLIN, 0 };
        poll (&fd, 1, (int) left);
    }
}

std::optional<std::string> XcbTestClient::convert (const char* selection, const char* target, xcb_timestamp_t time)
{
    // The answer lands in one fixed property on ownWindow, so each convert overwrites the last
    // one.
    const auto property = atom ("QUORVEL_TEST_SELECTION");
    xcb_convert_selection (xcb, ownWindow, atom (selection), atom (target), property, time);
    xcb_flush (xcb);

    const auto event = owned (waitForEvent (1000, XCB_SELECTION_NOTIFY));

    // A notify carrying property None means the owner refused or there was no owner.
    if (event == nullptr || reinterpret_cast<const xcb_selection_notify_event_t*> (event.get())->property == XCB_ATOM_NONE)
        return std::nullopt;

    // delete is 1, so the property is removed as it is read; up to 1 << 20 32-bit units are
    // fetched.
    const auto reply = owned (xcb_get_property_reply (xcb, xcb_get_property (xcb, 1, ownWindow, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));

    if (reply == nullptr)
        return std::nullopt;

    return std::string (static_cast<const char*> (xcb_get_property_value (reply.get())),
                        (size_t) xcb_get_property_value_length (reply.get()));
}

// Targets {"UTF8_STRING", "TARGETS"} give the pairs [UTF8_STRING, QUORVEL_TEST_PART_0, TARGETS,
// QUORVEL_TEST_PART_1].
std::vector<std::optional<std::string>> XcbTestClient::convertMultiple (const char* selection, const std::vector<std::string>& targets)
{
    // (target, property) pairs on our window, one property for each target's answer.
    std::vector<xcb_atom_t> pairs;

    for (size_t i = 0; i < targets.size(); ++i)
    {
        pairs.push_back (atom (targets[i].c_str()));
        pairs.push_back (atom (("QUORVEL_TEST_PART_" + std::to_string (i)).c_str()));
        // Each part property is deleted first, so an answer left from an earlier call cannot pass
        // for a new one.
        xcb_delete_property (xcb, ownWindow, pairs.back());
    }

    const auto list = atom ("QUORVEL_TEST_MULTIPLE");
    xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, ownWindow, list, atom ("ATOM_PAIR"), 32, (uint32_t) pairs.size(), pairs.data());
    xcb_convert_selection (xcb, ownWindow, atom (selection), atom ("MULTIPLE"), list, XCB_CURRENT_TIME);
    xcb_flush (xcb);

    const auto event = owned (waitForEvent (1000, XCB_SELECTION_NOTIFY));

    // A notify naming another property gives an empty vector, not a vector of nullopts.
    if (event == nullptr || reinterpret_cast<const xcb_selection_notify_event_t*> (event.get())->property != list)
        return {};

    // The owner writes back the pairs it could not convert as None.
    const auto answered = property32 (ownWindow, list);
    std::vector<std::optional<std::string>> results;

    for (size_t i = 0; i < targets.size(); ++i)
    {
        // A missing pair, or either atom None, gives nullopt for that target; results keep the
        // order of targets.
        if (answered.size() < 2 * i + 2 || answered[2 * i] == XCB_ATOM_NONE || answered[2 * i + 1] == XCB_ATOM_NONE)
        {
            results.push_back (std::nullopt);
            continue;
        }

        // Reads the property the owner wrote back in the pair, deleting it as it goes.
        const auto reply = owned (xcb_get_property_reply (xcb, xcb_get_property (xcb, 1, ownWindow, answered[2 * i + 1], XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));

        // A type of None means the property does not exist.
        if (reply == nullptr || reply->type == XCB_ATOM_NONE)
            results.push_back (std::nullopt);
        else
            results.push_back (std::string (static_cast<const char*> (xcb_get_property_value (reply.get())),
                                            (size_t) xcb_get_property_value_length (reply.get())));
    }

    return results;
}

std::optional<xcb_selection_request_event_t> XcbTestClient::nextSelectionRequest (int milliseconds)
{
    const auto event = owned (waitForEvent (milliseconds, XCB_SELECTION_REQUEST));

    if (event == nullptr)
        return std::nullopt;

    return *reinterpret_cast<const xcb_selection_request_event_t*> (event.get());
}

void XcbTestClient::answer (const xcb_selection_request_event_t& request, const char* type, const std::string& data)
{
    // A request with property None names no property, so the answer goes into the property named
    // after the target.
    const auto property = request.property != XCB_ATOM_NONE ? request.property : request.target;

    // A null type refuses: nothing is written and the notify carries None.
    if (type != nullptr)
        xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, atom (type), 8, (uint32_t) data.size(), data.data());

    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = type != nullptr ? property : (xcb_atom_t) XCB_ATOM_NONE;
    // An empty event mask sends the event to the client that created the requestor window.
    xcb_send_event (xcb, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*> (&notify));
    xcb_flush (xcb);
}

std::vector<uint32_t> XcbTestClient::property32 (xcb_window_t window, xcb_atom_t property)
{
    // delete is 0, so the property stays; at most 1024 32-bit units are read, and any format other
    // than 32 gives an empty vector.
    const auto reply = owned (xcb_get_property_reply (xcb, xcb_get_property (xcb, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));

    if (reply == nullptr || reply->format != 32)
        return {};

    const auto* values = static_cast<const uint32_t*> (xcb_get_property_value (reply.get()));
    // The value length is in bytes, so dividing by 4 gives the number of 32-bit values.
    return { values, values + xcb_get_property_value_length (reply.get()) / 4 };
}

xcb_window_t XcbTestClient::ownerOf (const char* selection)
{
    const auto reply = owned (xcb_get_selection_owner_reply (xcb, xcb_get_selection_owner (xcb, atom (selection)), nullptr));
    return reply != nullptr ? reply->owner : (xcb_window_t) XCB_WINDOW_NONE;
}

std::vector<std::string> XcbTestClient::targets (const char* selection)
{
    std::vector<std::string> names;

    // The TARGETS answer is a list of 32-bit atoms; memcpy copies each one whatever its alignment,
    // each name costs a round trip, and trailing bytes short of 4 are ignored.
    if (const auto data = convert (selection, "TARGETS"))
        for (size_t i = 0; i + 4 <= data->size(); i += 4)
        {
            uint32_t a = 0;
            std::memcpy (&a, data->data() + i, 4);
            names.push_back (atomName (a));
        }

    return names;
}

void XcbTestClient::takeSelection (const char* selection)
{
    // Ownership is not checked; sync makes sure the request has been handled before the test goes
    // on.
    xcb_set_selection_owner (xcb, ownWindow, atom (selection), XCB_CURRENT_TIME);
    sync();
}

void XcbTestClient::showDropWindow (int x, int y, int width, int height)
{
    const uint32_t geometry[] { (uint32_t) x, (uint32_t) y, (uint32_t) width, (uint32_t) height };
    // The window is override-redirect, so this geometry stands without a window manager's say.
    xcb_configure_window (xcb, ownWindow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
    const uint32_t version = 5;
    xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, ownWindow, atom ("XdndAware"), XCB_ATOM_ATOM, 32, 1, &version);
    // Marked XdndAware version 5 before mapping, so a drag already sees it as a target when it
    // appears.
    xcb_map_window (xcb, ownWindow);
    sync();
}

void XcbTestClient::proxyTheRootWindow()
{
    const uint32_t version = 5;
    xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, ownWindow, atom ("XdndAware"), XCB_ATOM_ATOM, 32, 1, &version);
    // A proxy names itself too, which tells it from a stale property.
    xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, ownWindow, atom ("XdndProxy"), XCB_ATOM_WINDOW, 32, 1, &ownWindow);
    // Both properties name ownWindow, since a proxy counts only when the root's and its own agree.
    xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, root, atom ("XdndProxy"), XCB_ATOM_WINDOW, 32, 1, &ownWindow);
    proxiesRoot = true;
    sync();
}

bool XcbTestClient::isViewable (xcb_window_t window)
{
    const auto reply = owned (xcb_get_window_attributes_reply (xcb, xcb_get_window_attributes (xcb, window), nullptr));
    return reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

void XcbTestClient::killClientOf (xcb_window_t window)
{
    // Ends the connection of the client that created the window, and with it that client's
    // resources.
    xcb_kill_client (xcb, window);
    sync();
}

xcb_timestamp_t XcbTestClient::serverTime()
{
    // Appending nothing to a property notifies, and the notification carries the time.
    const auto probe = atom ("QUORVEL_TEST_TIME");
    // A zero-length append changes nothing, but the server still sends PropertyNotify with its
    // timestamp; the constructor's PROPERTY_CHANGE mask is what delivers it.
    xcb_change_property (xcb, XCB_PROP_MODE_APPEND, ownWindow, probe, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush (xcb);

    for (;;)
    {
        // Notifies for other properties are freed and skipped, and each wait starts a fresh
        // second; if none comes, XCB_CURRENT_TIME is returned.
        const auto event = owned (waitForEvent (1000, XCB_PROPERTY_NOTIFY));

        if (event == nullptr)
            return XCB_CURRENT_TIME;

        const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*> (event.get());

        if (notify.atom == probe)
            return notify.time;
    }
}

std::optional<xcb_client_message_event_t> XcbTestClient::nextClientMessage (int milliseconds)
{
    const auto event = owned (waitForEvent (milliseconds, XCB_CLIENT_MESSAGE));

    if (event == nullptr)
        return std::nullopt;

    return *reinterpret_cast<const xcb_client_message_event_t*> (event.get());
}

void XcbTestClient::reply (const xcb_client_message_event_t& to, const char* type, uint32_t flags, const char* action)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    // The reply goes to the window named in word 0 of the incoming message; in ours, word 0 names
    // ownWindow and word 1 carries flags.
    message.window = to.data.data32[0];
    message.type = atom (type);
    message.data.data32[0] = ownWindow;
    message.data.data32[1] = flags;
    const auto actionAtom = action != nullptr ? atom (action) : (xcb_atom_t) XCB_ATOM_NONE;
    // XdndStatus names the action in word 4, XdndFinished in word 2.
    message.data.data32[std::strcmp (type, "XdndStatus") == 0 ? 4 : 2] = actionAtom;
    xcb_send_event (xcb, 0, to.data.data32[0], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*> (&message));
    xcb_flush (xcb);
}

} // namespace quorvel::test
