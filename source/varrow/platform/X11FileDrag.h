#pragma once

#include "ExternalDrag.h"

#include <memory>
#include <vector>

namespace varrow
{

/** The external drag on X11: an XDND source of our own (XdndSource) on a connection and thread
    of its own (XSelectionServer), so that every drop target takes the file, whatever action it
    answers with, and a host that is itself the target can ask for the data while it blocks our
    message thread.

    The framework holds the pointer grab of the press that started the drag, so the drag polls
    the pointer; releasing the button ends it, and Escape gives it up. The windows of our own
    editors are never targets: releasing over one gives the drag up, even where it lies inside
    a host's window that takes drops. Over no window at all, the desktop program that proxies
    the root window is the target. The completion callback runs on the message thread, also
    when the X connection breaks; each drag's thread ends by itself soon after it, or when this
    object is destroyed.
*/
class X11FileDrag final : public ExternalDrag
{
public:
    X11FileDrag();
    ~X11FileDrag() override;

    /** Message thread. False when there is no display, or no button is held. */
    bool start (const juce::StringArray& files, std::function<void()> onFinished) override;

    bool targetAccepts() const override;

private:
    class Session;
    std::vector<std::unique_ptr<Session>> sessions;

    JUCE_DECLARE_NON_COPYABLE (X11FileDrag)
};

} // namespace varrow
