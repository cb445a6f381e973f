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

    if (screens.rem == 0)
    {
        xcb_disconnect (xcb);
        return nullptr;
    }

    return std::unique_ptr<XSelectionServer> (new XSelectionServer (xcb, screens.data->root));
}

XSelectionServer::XSelectionServer (xcb_connection_t* connection, xcb_window_t root)
    : xcb (connection), rootWindow (root)
{
    // Unmapped and input-only: it owns the selection and receives messages, nothing more.
    ownWindow = xcb_generate_id (xcb);
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window (xcb, XCB_COPY_FROM_PARENT, ownWindow, rootWindow, -1, -1, 1, 1, 0,
                       XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);

    targetsAtom = atom ("TARGETS");
    timestampAtom = atom ("TIMESTAMP");
    wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
}

XSelectionServer::~XSelectionServer()
{
    stop();
    xcb_destroy_window (xcb, ownWindow);
    xcb_flush (xcb);
    xcb_disconnect (xcb);

    if (wakeFd >= 0)
        close (wakeFd);
}

xcb_atom_t XSelectionServer::atom (const char* name)
{
    const auto reply = owned (xcb_intern_atom_reply (xcb, xcb_intern_atom (xcb, 0, (uint16_t) std::strlen (name), name), nullptr));
    return reply != nullptr ? reply->atom : (xcb_atom_t) XCB_ATOM_NONE;
}

xcb_timestamp_t XSelectionServer::serverTime()
{
    // Appending nothing to a property still notifies, and the notification carries the time.
    const auto property = atom ("_QUORVEL_TIME");
    xcb_change_property (xcb, XCB_PROP_MODE_APPEND, ownWindow, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush (xcb);

    while (auto* event = xcb_wait_for_event (xcb))
    {
        const auto e = owned (event);

        if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
        {
            const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*> (e.get());

            if (notify.window == ownWindow && notify.atom == property)
                return notify.time;
        }
    }

    return XCB_CURRENT_TIME;
}

bool XSelectionServer::own (xcb_atom_t selectionAtom, std::vector<Offer> newOffers)
{
    jassert (! thread.joinable());

    offers = std::move (newOffers);
    offerAtoms.clear();

    for (const auto& offer : offers)
        offerAtoms.push_back ({ atom (offer.target.c_str()), atom (offer.type.c_str()), &offer.data });

    selection = selectionAtom;
    ownedSince = serverTime();

    if (ownedSince == XCB_CURRENT_TIME)
        return false;

    xcb_set_selection_owner (xcb, ownWindow, selection, ownedSince);
    const auto owner = owned (xcb_get_selection_owner_reply (xcb, xcb_get_selection_owner (xcb, selection), nullptr));
    return owner != nullptr && owner->owner == ownWindow;
}

void XSelectionServer::start (Listener& listener)
{
    jassert (! thread.joinable());
    thread = std::thread ([this, &listener] { run (listener); });
}

void XSelectionServer::stop()
{
    if (! thread.joinable())
        return;

    jassert (std::this_thread::get_id() != thread.get_id());
    stopRequested = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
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

        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<const xcb_selection_clear_event_t&> (event).selection == selection)
                listener.selectionLost();
            break;

        case XCB_CLIENT_MESSAGE:
            listener.clientMessage (reinterpret_cast<const xcb_client_message_event_t&> (event));
            break;

        default:
            // Errors (response type 0) of requests to windows that have gone among them: they
            // concern nobody else, and nothing here depends on them.
            break;
    }
}

void XSelectionServer::answer (const xcb_selection_request_event_t& request)
{
    // Clients older than the ICCCM name no property: the target is the property then.
    const auto property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    xcb_atom_t answered = XCB_ATOM_NONE;

    const bool current = request.selection == selection
                      && (request.time == XCB_CURRENT_TIME || request.time >= ownedSince);

    if (current && request.target == targetsAtom)
    {
        std::vector<xcb_atom_t> targets { targetsAtom, timestampAtom };

        for (const auto& offer : offerAtoms)
            targets.push_back (offer.target);

        xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                             (uint32_t) targets.size(), targets.data());
        answered = property;
    }
    else if (current && request.target == timestampAtom)
    {
        xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1, &ownedSince);
        answered = property;
    }
    else if (current)
    {
        for (const auto& offer : offerAtoms)
        {
            if (offer.target == request.target)
            {
                xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, request.requestor, property, offer.type, 8,
                                     (uint32_t) offer.data->size(), offer.data->data());
                answered = property;
                break;
            }
        }
    }

    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answered;
    xcb_send_event (xcb, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*> (&notify));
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
