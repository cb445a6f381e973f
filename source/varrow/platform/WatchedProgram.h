#pragma once

#include "InstanceCalls.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace varrow
{

/** Runs a desktop program (xdg-open, dbus-send) without waiting for it: a timer on the message
    thread looks at it until it ends and then hands over its exit code. It may be destroyed on
    any thread: its timer never ticks afterwards.

    A program still running after the patience is left alone and reported as nothing: a
    browser or file manager that keeps its opener waiting until it closes has opened.

    @code
    program.start ({ "xdg-open", folder.getFullPathName() }, [] (int exitCode) { ... });
    @endcode
*/
class WatchedProgram final
{
public:
    WatchedProgram() = default;
    ~WatchedProgram();

    /** Starts the program named by the first argument, found on the search path, and forgets
        any run watched before. Returns false when it is not on the search path or could not be
        started; then `onEnded` never runs. `onEnded` runs on the message thread, never after
        this object has been destroyed, and may start the next program. Message thread. */
    bool start (const juce::StringArray& arguments, std::function<void (int exitCode)> onEnded);

    /** Whether a program of that name can be run from the search path. The framework's child
        process cannot tell a program that is missing from one that failed. */
    static bool isOnSearchPath (const juce::String& name);

    static constexpr int pollMs = 100;
    static constexpr int patienceMs = 15000;

private:
    void poll();

    std::unique_ptr<juce::ChildProcess> process;
    std::function<void (int)> ended;
    int waitedMs = 0;
    InstanceCalls calls;
    InstanceCalls::Timer timer { calls, [this] { poll(); } };

    JUCE_DECLARE_NON_COPYABLE (WatchedProgram)
};

} // namespace varrow
