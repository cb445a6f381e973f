#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace varrow
{

/** Starts the drag of files out of the window into another application. The default is our
    own X11 drag (X11FileDrag); tests record the request and finish the drop themselves. */
class ExternalDrag
{
public:
    virtual ~ExternalDrag() = default;

    /** Starts a copy-only drag of the files; onFinished runs when the drop is complete.
        Returns false when no drag could be started (then onFinished never runs). */
    virtual bool start (const juce::StringArray& files, std::function<void()> onFinished) = 0;

    /** True while the latest drag is over a target that has said it takes the drop. Message
        thread. */
    virtual bool targetAccepts() const = 0;

    static ExternalDrag& platform();
};

} // namespace varrow
