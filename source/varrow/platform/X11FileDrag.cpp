#include "X11FileDrag.h"
#include "FileUri.h"
#include "XSelectionServer.h"
#include "XdndSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace varrow
{

namespace
{

constexpr int pointerPollMilliseconds = 15;
constexpr int timeoutPollMilliseconds = 50;     // while a status or XdndFinished is awaited
// After a drop that got no XdndFinished in time, the window stays a while for a late one:
// a message to a window that has gone would be an X error in the target.
constexpr int64_t lingerMilliseconds = 30000;
constexpr uint16_t buttonsMask = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;

int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

template <typename Reply>
std::unique_ptr<Reply, decltype (&std::free)> owned (Reply* reply)
{
    return { reply, &std::free };
}

std::vector<XSelectionServer::Offer> offersFor (const juce::StringArray& files, const SelectionAtoms& atoms)
{
    juce::String uris, paths;

    for (const auto& file : files)
    {
        uris << FileUri::fromPath (file) << "\r\n";
        paths << (paths.isEmpty() ? "" : "\n") << file;
    }

    const auto uriList = uris.toStdString(), text = paths.toStdString();
    return { { atoms.uriList, atoms.uriList, uriList },
             { atoms.plainTextUtf8, atoms.plainTextUtf8, text },
             { atoms.plainText, atoms.plainText, text },
             { atoms.utf8String, atoms.utf8String, text } };
}

/** The keycodes that type Escape in the current keyboard mapping (a round trip). */
std::vector<xcb_keycode_t> escapeKeycodes (xcb_connection_t* xcb)
{
    constexpr xcb_keysym_t escape = 0xff1b;
    const auto* setup = xcb_get_setup (xcb);
    const auto count = (uint8_t) (setup->max_keycode - setup->min_keycode + 1);
    const auto mapping = owned (xcb_get_keyboard_mapping_reply (xcb, xcb_get_keyboard_mapping (xcb, setup->min_keycode, count), nullptr));
    std::vector<xcb_keycode_t> keycodes;

    if (mapping == nullptr || mapping->keysyms_per_keycode == 0)
        return keycodes;

    const auto* keysyms = xcb_get_keyboard_mapping_keysyms (mapping.get());
    const auto total = xcb_get_keyboard_mapping_keysyms_length (mapping.get());

    for (int i = 0; i < total; ++i)
        if (keysyms[i] == escape)
            keycodes.push_back ((xcb_keycode_t) (setup->min_keycode + i / mapping->keysyms_per_keycode));

    return keycodes;
}

} // namespace

//==============================================================================
class X11FileDrag::Session final : private XSelectionServer::Listener,
                                   private XdndSource::Wire
{
public:
    Session (std::unique_ptr<XSelectionServer> s, std::function<void()> finished, std::vector<uint32_t> ours)
        : server (std::move (s)), atoms (server->atoms()), onFinished (std::move (finished)), ownWindows (std::move (ours))
    {
    }

    ~Session() override
    {
        server->stop();
    }

    /** Takes XdndSelection and starts following the pointer; false when no button is held. */
    bool begin (const juce::StringArray& files)
    {
        auto* xcb = server->connection();
        const auto pointer = owned (xcb_query_pointer_reply (xcb, xcb_query_pointer (xcb, server->root()), nullptr));

        if (pointer == nullptr || pointer->same_screen == 0 || (pointer->mask & buttonsMask) == 0)
            return false;

        auto offers = offersFor (files, atoms);

        // The first three types go in XdndEnter; the list is on our window for whoever reads it.
        for (size_t i = 0; i < 3; ++i)
            types[i] = offers[i].target;

        xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, server->window(), atoms.xdndTypeList, XCB_ATOM_ATOM, 32, 3, types);

        // A target built on the framework asks for the data with the third word of XdndEnter
        // or XdndPosition as the time: a type's atom, or the pointer's coordinates, which are
        // older than our ownership once the server has run a few hours. The selection is ours
        // for this drag alone, so every request for it is answered, whatever its time.
        if (! server->own (atoms.xdndSelection, std::move (offers), XSelectionServer::RequestTimes::any))
            return false;

        grabEscape();
        server->start (*this);
        return true;
    }

    bool hasEnded() const noexcept         { return server->hasEnded(); }
    bool targetAccepts() const noexcept    { return accepting.load(); }

private:
    /** Takes the keyboard while the drag lasts, as the toolkits' drags do, so that Escape gives
        it up wherever the keyboard focus is. When another client holds the keyboard, the drag
        goes on without: releasing the button away from every target still gives it up. */
    void grabEscape()
    {
        escapeKeys = escapeKeycodes (server->connection());

        auto* xcb = server->connection();
        const auto grab = owned (xcb_grab_keyboard_reply (xcb, xcb_grab_keyboard (xcb, 0, server->root(), server->ownershipTime(),
                                                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
        keyboardGrabbed = grab != nullptr && grab->status == XCB_GRAB_STATUS_SUCCESS;
    }

    //==============================================================================
    int serve() override
    {
        const auto now = steadyMilliseconds();

        if (escapePressed)
            source.cancel();

        if (source.isFollowingPointer())
            followPointer (now);

        source.tick (now);
        accepting = source.targetAccepts();

        if (! source.isDone())
            return source.isFollowingPointer() ? pointerPollMilliseconds : timeoutPollMilliseconds;

        if (keyboardGrabbed)
        {
            xcb_ungrab_keyboard (server->connection(), XCB_CURRENT_TIME);
            keyboardGrabbed = false;
        }

        report (now);

        if (source.wasDropped() && ! finishedSeen && now - doneAt < lingerMilliseconds)
            return (int) (lingerMilliseconds - (now - doneAt));

        return XSelectionServer::stopServing;
    }

    /** Tells the message thread, once, that the drag is over for the user. */
    void report (int64_t now)
    {
        if (reported)
            return;

        reported = true;
        doneAt = now;
        accepting = false;
        juce::MessageManager::callAsync ([callback = std::move (onFinished)] { if (callback) callback(); });
    }

    void connectionLost() override
    {
        // Nothing reaches the target any more, and no answer comes: the drag is over.
        report (steadyMilliseconds());
    }

    void keyPressed (xcb_keycode_t key) override
    {
        if (std::find (escapeKeys.begin(), escapeKeys.end(), key) != escapeKeys.end())
            escapePressed = true;
    }

    void followPointer (int64_t now)
    {
        auto* xcb = server->connection();
        const auto pointer = owned (xcb_query_pointer_reply (xcb, xcb_query_pointer (xcb, server->root()), nullptr));

        // The pointer went to another screen: nothing there can take the drop.
        if (pointer == nullptr || pointer->same_screen == 0)
        {
            source.pointer ({}, 0, 0, pointer != nullptr && (pointer->mask & buttonsMask) != 0, now);
            return;
        }

        source.pointer (targetUnder (pointer->child), pointer->root_x, pointer->root_y,
                        (pointer->mask & buttonsMask) != 0, now);
    }

    /** The first window that takes drops on the way down from the top-level window under the
        pointer to the deepest one; none when one of our own windows is anywhere on the way,
        even below a host's window that takes drops: releasing over our editor gives the drag
        up. Over no top-level window, the pointer is over the desktop: the root window, which
        a desktop program lets take drops through the proxy it names. */
    XdndSource::Target targetUnder (xcb_window_t topLevel)
    {
        if (topLevel == XCB_WINDOW_NONE)
            return dropTarget (server->root());

        auto* xcb = server->connection();
        XdndSource::Target found;
        auto window = topLevel;

        for (int depth = 0; window != XCB_WINDOW_NONE && depth < 32; ++depth)
        {
            if (std::find (ownWindows.begin(), ownWindows.end(), window) != ownWindows.end())
                return {};

            if (found.window == 0)
                found = dropTarget (window);

            const auto pointer = owned (xcb_query_pointer_reply (xcb, xcb_query_pointer (xcb, window), nullptr));
            window = pointer != nullptr ? pointer->child : (xcb_window_t) XCB_WINDOW_NONE;
        }

        return found;
    }

    /** The window as a target, when it (or the proxy it names) is XdndAware from version 3 on. */
    XdndSource::Target dropTarget (xcb_window_t window)
    {
        auto receiver = window;
        const auto proxy = windowProperty (window, atoms.xdndProxy, XCB_ATOM_WINDOW);

        // A proxy counts only when it names itself as its proxy (it may be a stale property).
        if (proxy != 0 && windowProperty (proxy, atoms.xdndProxy, XCB_ATOM_WINDOW) == proxy)
            receiver = proxy;

        const auto aware = (int) windowProperty (receiver, atoms.xdndAware, XCB_ATOM_ATOM);

        if (aware < 3)
            return {};

        return { window, receiver, std::min (aware, XdndSource::version) };
    }

    uint32_t windowProperty (xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        auto* xcb = server->connection();
        const auto reply = owned (xcb_get_property_reply (xcb, xcb_get_property (xcb, 0, window, property, type, 0, 1), nullptr));

        if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length (reply.get()) < 4)
            return 0;

        return *static_cast<const uint32_t*> (xcb_get_property_value (reply.get()));
    }

    void clientMessage (const xcb_client_message_event_t& message) override
    {
        const auto* data = message.data.data32;

        if (message.type == atoms.xdndStatus)
        {
            source.status (data[0], data[1], data[4], steadyMilliseconds());
            accepting = source.targetAccepts();
        }

        if (message.type == atoms.xdndFinished)
        {
            finishedSeen = true;
            source.finished (data[0]);
        }
    }

    //==============================================================================
    void send (const XdndSource::Target& target, xcb_atom_t type, uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4)
    {
        const uint32_t data[5] { server->window(), word1, word2, word3, word4 };
        server->sendClientMessage (target.receiver, target.window, type, data);
    }

    void enter (const XdndSource::Target& target) override
    {
        send (target, atoms.xdndEnter, (uint32_t) target.version << 24, types[0], types[1], types[2]);
    }

    void position (const XdndSource::Target& target, int x, int y) override
    {
        send (target, atoms.xdndPosition, 0, ((uint32_t) x << 16) | ((uint32_t) y & 0xffff), server->ownershipTime(), atoms.xdndActionCopy);
    }

    void leave (const XdndSource::Target& target) override
    {
        send (target, atoms.xdndLeave, 0, 0, 0, 0);
    }

    void drop (const XdndSource::Target& target) override
    {
        send (target, atoms.xdndDrop, 0, server->ownershipTime(), 0, 0);
    }

    //==============================================================================
    std::unique_ptr<XSelectionServer> server;
    const SelectionAtoms& atoms;
    std::function<void()> onFinished;
    const std::vector<uint32_t> ownWindows;
    XdndSource source { *this };
    xcb_atom_t types[3] {};
    std::vector<xcb_keycode_t> escapeKeys;
    bool keyboardGrabbed = false, escapePressed = false, reported = false, finishedSeen = false;
    std::atomic<bool> accepting { false };
    int64_t doneAt = 0;
};

//==============================================================================
X11FileDrag::X11FileDrag() = default;
X11FileDrag::~X11FileDrag() = default;

bool X11FileDrag::start (const juce::StringArray& files, std::function<void()> onFinished)
{
    JUCE_ASSERT_MESSAGE_THREAD

    sessions.erase (std::remove_if (sessions.begin(), sessions.end(), [] (const auto& s) { return s->hasEnded(); }),
                    sessions.end());

    if (files.isEmpty())
        return false;

    auto server = XSelectionServer::connect();

    if (server == nullptr)
        return false;

    std::vector<uint32_t> ownWindows;

    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        ownWindows.push_back ((uint32_t) (juce::pointer_sized_uint) juce::ComponentPeer::getPeer (i)->getNativeHandle());

    auto session = std::make_unique<Session> (std::move (server), std::move (onFinished), std::move (ownWindows));

    if (! session->begin (files))
        return false;

    sessions.push_back (std::move (session));
    return true;
}

bool X11FileDrag::targetAccepts() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return ! sessions.empty() && sessions.back()->targetAccepts();
}

} // namespace varrow
