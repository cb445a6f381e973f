#include "X11FileClipboard.h"
#include "FileUri.h"
#include "XSelectionServer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <optional>

namespace varrow
{

namespace
{

// A clipboard manager reads a few short targets in milliseconds; one that hangs must not
// hold up a program that is quitting for longer than this.
constexpr int64_t handOverTimeoutMilliseconds = 2000;

int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

} // namespace

class X11FileClipboard::Owner final : private XSelectionServer::Listener
{
public:
    explicit Owner (std::unique_ptr<XSelectionServer> s) : server (std::move (s)), atoms (server->atoms()) {}

    /** Hands the data to the desktop's clipboard manager, when there is one and the clipboard is
        still ours, so that it can be pasted after we have gone; then closes. */
    ~Owner() override
    {
        if (started)
        {
            handingOver = true;
            server->wake();
            server->waitUntilEnded();
        }

        server->stop();
    }

    bool take (const juce::File& file)
    {
        const auto uri = FileUri::fromPath (file.getFullPathName()).toStdString();
        const auto path = file.getFullPathName().toStdString();

        std::vector<XSelectionServer::Offer> offers {
            { atoms.uriList, atoms.uriList, uri + "\r\n" },
            { atoms.gnomeCopiedFiles, atoms.gnomeCopiedFiles, "copy\n" + uri },
            { atoms.utf8String, atoms.utf8String, path },
            { atoms.plainTextUtf8, atoms.plainTextUtf8, path },
            { atoms.plainText, atoms.plainText, path } };

        if (const auto latin1 = latin1Of (file.getFullPathName()))
            offers.push_back ({ XCB_ATOM_STRING, XCB_ATOM_STRING, *latin1 });

        for (const auto& offer : offers)
            savedTargets.push_back (offer.target);

        if (! server->own (atoms.clipboard, std::move (offers)))
            return false;

        server->start (*this);
        started = true;
        return true;
    }

private:
    /** STRING is Latin-1: a path with other characters has no STRING form. */
    static std::optional<std::string> latin1Of (const juce::String& text)
    {
        std::string latin1;

        for (const auto c : text)
        {
            if (c > 0xff)
                return std::nullopt;

            latin1 += (char) c;
        }

        return latin1;
    }

    int serve() override
    {
        if (lost)
            return XSelectionServer::stopServing;

        if (! handingOver.load())
            return -1;

        const auto now = steadyMilliseconds();

        if (handOverDeadline == 0)
        {
            handOverDeadline = now + handOverTimeoutMilliseconds;

            // Another copy may have taken the clipboard before its clear reached us.
            if (! server->ownsSelection() || ! server->hasOwner (atoms.clipboardManager))
                return XSelectionServer::stopServing;

            // The targets to keep, on our window; the manager asks for them and answers when
            // it has them all (the clipboard manager protocol of freedesktop.org).
            auto* xcb = server->connection();
            xcb_change_property (xcb, XCB_PROP_MODE_REPLACE, server->window(), atoms.saveList, XCB_ATOM_ATOM, 32,
                                 (uint32_t) savedTargets.size(), savedTargets.data());
            server->requestConversion (atoms.clipboardManager, atoms.saveTargets, atoms.saveList);
        }

        if (saved || now >= handOverDeadline)
            return XSelectionServer::stopServing;

        return (int) (handOverDeadline - now);
    }

    void selectionNotify (const xcb_selection_notify_event_t& notify) override
    {
        if (notify.selection == atoms.clipboardManager && notify.target == atoms.saveTargets)
            saved = true;
    }

    void selectionLost() override
    {
        lost = true;
    }

    std::unique_ptr<XSelectionServer> server;
    const SelectionAtoms& atoms;
    std::vector<xcb_atom_t> savedTargets;
    std::atomic<bool> handingOver { false };
    bool started = false, lost = false, saved = false;
    int64_t handOverDeadline = 0;
};

X11FileClipboard::X11FileClipboard() = default;
X11FileClipboard::~X11FileClipboard() = default;

bool X11FileClipboard::copy (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto server = XSelectionServer::connect();

    if (server == nullptr)
        return false;

    auto next = std::make_unique<Owner> (std::move (server));

    if (! next->take (file))
        return false;

    // The new owner took the selection from the old one, which is closed now.
    owner = std::move (next);
    return true;
}

} // namespace varrow
