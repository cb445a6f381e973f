#pragma once

#include "SelectionAtoms.h"

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varrow
{

/** An X connection of our own with an unmapped window, served by a thread of its own, that
    owns one selection and answers every request for it from data fixed beforehand, one target
    at a time or several at once (MULTIPLE).

    Being apart from the framework's Xlib connection and its message thread, it answers even
    when the program asking for the data is the host we run in, blocking the very thread that
    is our message thread; and xcb reports errors to the request that caused them, never to
    Xlib's process-wide handler, so a window that vanishes under us raises no error in anyone.

    @code
    auto server = XSelectionServer::connect();                      // nullptr: no display
    server->own (server->atoms().clipboard, offers);                // false: another client kept it
    server->start (listener);                                       // requests are answered from now on
    @endcode
*/
class XSelectionServer
{
public:
    /** One form of the data: the target a client asks for, the type of the property it gets. */
    struct Offer
    {
        xcb_atom_t target, type;
        std::string data;
    };

    /** Learns what the serving thread sees. Every call comes on the serving thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called before each wait for events; returns how many milliseconds the thread may wait
            before the next call (-1: until an event comes or wake() is called), or stopServing. */
        virtual int serve() = 0;

        virtual void clientMessage (const xcb_client_message_event_t&) {}

        /** The answer to a conversion this server asked for (requestConversion). */
        virtual void selectionNotify (const xcb_selection_notify_event_t&) {}

        /** A key pressed while this connection grabs the keyboard. */
        virtual void keyPressed (xcb_keycode_t) {}

        /** Another client took the selection: no more requests come. */
        virtual void selectionLost() {}

        /** The connection broke (the server went, or another client had it killed): the thread
            ends right after this call, and nothing sent from now on arrives anywhere. */
        virtual void connectionLost() {}
    };

    static constexpr int stopServing = -2;

    /** Which requests the owner answers by their time. */
    enum class RequestTimes
    {
        /** Those made at or after the time the selection was taken (or at CurrentTime), as the
            ICCCM says: a request older than that was meant for a former owner. */
        fromOwnership,

        /** All: the selection is ours for as long as we serve it, and some clients put a word
            that is no time in the request (see X11FileDrag). */
        any
    };

    /** Connects to the display the framework uses (DISPLAY, else :0); nullptr when there is none
        or the connection cannot be served (no atoms, no wake-up descriptor). */
    static std::unique_ptr<XSelectionServer> connect();

    /** Stops the thread, then closes the window and the connection. */
    ~XSelectionServer();

    /** The process's atoms, interned once (SelectionAtoms). */
    const SelectionAtoms& atoms() const noexcept   { return names; }

    /** Takes the selection at a fresh server time, answering with these offers, and checks that
        the server made us its owner. Before start. */
    bool own (xcb_atom_t selection, std::vector<Offer> offers, RequestTimes answered = RequestTimes::fromOwnership);

    /** The time own() took the selection at, or 0. */
    xcb_timestamp_t ownershipTime() const noexcept   { return ownedSince; }

    /** True when the server names our window as the selection's owner (a round trip). */
    bool ownsSelection();

    /** True when some client owns the selection (a round trip). */
    bool hasOwner (xcb_atom_t selection);

    /** Asks a selection's owner to convert it for our window; the answer comes to the
        listener's selectionNotify. Serving thread. */
    void requestConversion (xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property);

    /** Starts the serving thread. The listener must outlive it (see stop). */
    void start (Listener& listener);

    /** Makes the serving thread call its listener's serve() again soon. Any thread. */
    void wake();

    /** Asks the thread to end and waits until it has. Any thread but the serving one. */
    void stop();

    /** Waits until the thread ends by itself (its listener returns stopServing or the
        connection breaks). Any thread but the serving one. */
    void waitUntilEnded();

    /** True once the thread has ended by itself (its listener returned stopServing, or the
        connection broke). */
    bool hasEnded() const noexcept   { return ended.load(); }

    /** Sends a 32-bit client message to a window, naming `about` in its window field (the
        window the message concerns: a proxy gets messages about another window). */
    void sendClientMessage (xcb_window_t to, xcb_window_t about, xcb_atom_t type, const uint32_t (&data)[5]);

    xcb_connection_t* connection() const noexcept   { return xcb; }
    xcb_window_t window() const noexcept            { return ownWindow; }
    xcb_window_t root() const noexcept              { return rootWindow; }

    XSelectionServer (const XSelectionServer&) = delete;
    XSelectionServer& operator= (const XSelectionServer&) = delete;

private:
    XSelectionServer (xcb_connection_t*, xcb_window_t root, const SelectionAtoms&, int wakeFd);

    void run (Listener&);
    void dispatch (const xcb_generic_event_t&, Listener&);
    void answer (const xcb_selection_request_event_t&);
    bool convert (xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
    bool convertMultiple (xcb_window_t requestor, xcb_atom_t property);
    xcb_timestamp_t serverTime();

    xcb_connection_t* const xcb;
    const xcb_window_t rootWindow;
    const SelectionAtoms names;
    const int wakeFd;
    xcb_window_t ownWindow = 0;
    xcb_atom_t selection = 0;
    xcb_timestamp_t ownedSince = 0;
    RequestTimes answeredTimes = RequestTimes::fromOwnership;
    std::vector<Offer> offers;

    std::atomic<bool> stopRequested { false }, ended { false };
    std::thread thread;
};

} // namespace varrow
