#include "XSelectionServer.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varrow
{

namespace
{

// A MULTIPLE request lists at most this many (target, property) pairs that we look at; we
// have a handful of targets to offer.
constexpr uint32_t maxMultiplePairs = 64;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype (&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned (Reply* reply)
{
    return ReplyPtr<Reply> (reply, &std::free);
}

} // namespace

std::unique_ptr<XSelectionServer> XSelectionServer::connect()
{
    // The display the framework's windows are on: DISPLAY, or else the first one, as it does.
    const auto* named = std::getenv ("DISPLAY");
    int screenNumber = 0;
    auto* xcb = xcb_connect (named != nullptr && *named != 0 ? named : ":0.0", &screenNumber);

    if (xcb_connection_has_error (xcb) != 0)
    {
        xcb_disconnect (xcb);
        return nullptr;
    }

    auto screens = xcb_setup_roots_iterator (xcb_get_setup (xcb));

    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next (&screens);

    // Without the descriptor that wakes the serving thread, nothing could stop it: the
    // connection is no use then.
    const auto wakeFd = screens.rem > 0 ? eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    const auto* atoms = wakeFd >= 0 ? SelectionAtoms::get (xcb) : nullptr;

    if (atoms == nullptr)
    {
        if (wakeFd >= 0)
            close (wakeFd);

        xcb_disconnect (xcb);
        return nullptr;
    }

    return std::unique_ptr<XSelectionServer> (new XSelectionServer (xcb, screens.data->root, *atoms, wakeFd));
}

XSelectionServer::XSelectionServer (xcb_connection_t* connection, xcb_window_t root, const SelectionAtoms& atoms, int wake)
    : xcb (connection), rootWindow (root), names (atoms), wakeFd (wake)
{
    // Unmapped and input-only: it owns the selection and receives messages, nothing more.
    ownWindow = xcb_generate_id (xcb);
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window (xcb, XCB_COPY_FROM_PARENT, ownWindow, rootWindow, -1, -1, 1, 1, 0,
                       XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
}

XSelectionServer::~XSelectionServer()
{
    stop();
    xcb_destroy_window (xcb, ownWindow);
    xcb_flush (xcb);
    xcb_disconnect (xcb);
    close (wakeFd);
}

xcb_timestamp_t XSelectionServer::serverTime()
{
    // Appending nothing to a property still notifies, and the notification carries the time.
    xcb_change_property (xcb, XCB_PROP_MODE_APPEND, ownWindow, names.timeProbe, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush (xcb);

    while (auto* event = xcb_wait_for_event (xcb))
    {
        const auto e = owned (event);

        if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
        {
            const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*> (e.get());

            if (notify.window == ownWindow && notify.atom == names.timeProbe)
                return notify.time;
        }
    }

    return XCB_CURRENT_TIME;
}

bool XSelectionServer::own (xcb_atom_t selectionAtom, std::vector<Offer> newOffers, RequestTimes answered)
{
    jassert (! thread.joinable());

    offers = std::move (newOffers);
    answeredTimes = answered;
    selection = selectionAtom;
    ownedSince = serverTime();

    if (ownedSince == XCB_CURRENT_TIME)
        return false;

    xcb_set_selection_owner (xcb, ownWindow, selection, ownedSince);
    return ownsSelection();
}

bool XSelectionServer::ownsSelection()
{
    const auto owner = owned (xcb_get_selection_owner_reply (xcb, xcb_get_selection_owner (xcb, selection), nullptr));
    return owner != nullptr && owner->owner == ownWindow;
}

bool XSelectionServer::hasOwner (xcb_atom_t other)
{
    const auto owner = owned (xcb_get_selection_owner_reply (xcb, xcb_get_selection_owner (xcb, other), nullptr));
    return owner != nullptr && owner->owner != XCB_WINDOW_NONE;
}

void XSelectionServer::requestConversion (xcb_atom_t other, xcb_atom_t target, xcb_atom_t property)
{
    xcb_convert_selection (xcb, ownWindow, other, target, property, ownedSince);
    xcb_flush (xcb);
}

void XSelectionServer::start (Listener& listener)
{
    jassert (! thread.joinable());
    thread = std::thread ([this, &listener] { run (listener); });
}

void XSelectionServer::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
}

void XSelectionServer::stop()
{
    if (! thread.joinable())
        return;

    jassert (std::this_thread::get_id() != thread.get_id());
    stopRequested = true;
    wake();
    thread.join();
}

void XSelectionServer::waitUntilEnded()
{
    if (! thread.joinable())
        return;

    jassert (std::this_thread::get_id() != thread.get_id());
    thread.join();
}

void XSelectionServer::run (Listener& listener)
{
    pollfd fds[2] = { { xcb_get_file_descriptor (xcb), POLLIN, 0 }, { wakeFd, POLLIN, 0 } };

    while (! stopRequested && xcb_connection_has_error (xcb) == 0)
    {
        const auto wait = listener.serve();

        if (wait == stopServing)
            break;

        // serve() may have made round trips, which read events into the queue: take them all
        // before sleeping on the socket.
        while (auto* event = xcb_poll_for_event (xcb))
        {
            dispatch (*event, listener);
            std::free (event);
        }

        xcb_flush (xcb);

        if (auto* queued = xcb_poll_for_queued_event (xcb))
        {
            dispatch (*queued, listener);
            std::free (queued);
            continue;
        }

        if (poll (fds, 2, wait) > 0 && (fds[1].revents & POLLIN) != 0)
        {
            uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
        }
    }

    if (xcb_connection_has_error (xcb) != 0)
        listener.connectionLost();

    // What the listener sent last (a drag's final leave) goes out now, not when we close.
    xcb_flush (xcb);
    ended = true;
}

void XSelectionServer::dispatch (const xcb_generic_event_t& event, Listener& listener)
{
    switch (event.response_type & 0x7f)
    {
        case XCB_SELECTION_REQUEST:
            answer (reinterpret_cast<const xcb_selection_request_event_t&> (event));
            break;

        case XCB_SELECTION_NOTIFY:
            listener.selectionNotify (reinterpret_cast<const xcb_selection_notify_event_t&> (event));
            break;

        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<const xcb_selection_clear_event_t&> (event).selection == selection)
                listener.selectionLost();
            break;

        case XCB_CLIENT_MESSAGE:
            listener.clientMessage (reinterpret_cast<const xcb_client_message_event_t&> (event));
            break;

        case XCB_KEY_PRESS:
            listener.keyPressed (reinterpret_cast<const xcb_key_press_event_t&> (event).detail);
            break;

        default:
            // Errors (response type 0) of requests to windows that have gone among them: they
            // concern nobody else, and nothing here depends on them.
            break;
    }
}

void XSelectionServer::answer (const xcb_selection_request_event_t& request)
{
    const bool current = request.selection == selection
                      && (answeredTimes == RequestTimes::any || request.time == XCB_CURRENT_TIME || request.time >= ownedSince);
    // Clients older than the ICCCM name no property: the target is the property then.
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool answered = false;

    if (current && request.target == names.multiple)
        answered = request.property != XCB_ATOM_NONE && convertMultiple (request.requestor, request.property);
    else if (current)
        answered = convert (request.requestor, request.target, property);

    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answered ? property : (xcb_atom_t) XCB_ATOM_NONE;
    xcb_send_event (xcb, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*> (&notify));
}

bool XSelectionServer::convert (xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property)
{
    if (target == names.targets)
    {
        std::vector<xcb_atom_t> targets { names.targets, names.timestamp, names.multiple };

        for (const auto& offer : offers)
            targets.push_back (offer.target);

        xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                             (uint32_t) targets.size(), targets.data());
        return true;
    }

    if (target == names.timestamp)
    {
        xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &ownedSince);
        return true;
    }

    for (const auto& offer : offers)
    {
        if (offer.target == target)
        {
            xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, requestor, property, offer.type, 8,
                                 (uint32_t) offer.data.size(), offer.data.data());
            return true;
        }
    }

    return false;
}

bool XSelectionServer::convertMultiple (xcb_window_t requestor, xcb_atom_t property)
{
    // The requestor's property lists (target, property) pairs (of type ATOM_PAIR, though some
    // clients say ATOM). Each is converted in turn; a pair that cannot be is written back as
    // (None, None): the ICCCM names the target's atom, the toolkits the property's, so a
    // reader of either finds it refused.
    const auto list = owned (xcb_get_property_reply (xcb, xcb_get_property (xcb, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY,
                                                                            0, maxMultiplePairs * 2), nullptr));

    if (list == nullptr || list->format != 32 || list->type == XCB_ATOM_NONE)
        return false;

    const auto* values = static_cast<const uint32_t*> (xcb_get_property_value (list.get()));
    std::vector<uint32_t> pairs (values, values + (xcb_get_property_value_length (list.get()) / 4) / 2 * 2);

    for (size_t i = 0; i < pairs.size(); i += 2)
    {
        const bool converted = pairs[i] != names.multiple && pairs[i + 1] != XCB_ATOM_NONE
                            && convert (requestor, pairs[i], pairs[i + 1]);

        if (! converted)
            pairs[i] = pairs[i + 1] = XCB_ATOM_NONE;
    }

    xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, requestor, property, list->type, 32, (uint32_t) pairs.size(), pairs.data());
    return true;
}

void XSelectionServer::sendClientMessage (xcb_window_t to, xcb_window_t about, xcb_atom_t type, const uint32_t (&data)[5])
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = about;
    message.type = type;
    std::memcpy (message.data.data32, data, sizeof (data));
    xcb_send_event (xcb, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*> (&message));
}

} // namespace varrow
