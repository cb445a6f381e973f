#include "X11FileClipboard.h"
#include "FileUri.h"
#include "XSelectionServer.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace varrow
{

class X11FileClipboard::Owner final : private XSelectionServer::Listener
{
public:
    explicit Owner (std::unique_ptr<XSelectionServer> s) : server (std::move (s)), atoms (server->atoms()) {}

    ~Owner() override
    {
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

        if (! server->own (atoms.clipboard, std::move (offers)))
            return false;

        server->start (*this);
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
        return lost ? XSelectionServer::stopServing : -1;
    }

    void selectionLost() override
    {
        lost = true;
    }

    std::unique_ptr<XSelectionServer> server;
    const SelectionAtoms& atoms;
    bool lost = false;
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
