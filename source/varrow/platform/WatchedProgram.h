#pragma once

#include "InstanceCalls.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <sys/types.h>

namespace varrow
{

/** Runs a desktop program (xdg-open, dbus-send) without waiting for it: a timer on the message
    thread looks at it until it ends and then hands over its exit code. It may be destroyed on
    any thread: its timer never ticks afterwards.

    A program still running after the patience is left alone and reported as nothing: a
    browser or file manager that keeps its opener waiting until it closes has opened.

    No process is ever left unreaped, however the run ends. The program runs under a small
    watcher process of ours, which waits for it and exits with its exit code; when we stop
    watching (the patience has passed, another program is started, or this object goes), the
    watcher exits at once and is reaped, and the program, left running, belongs to the system,
    which reaps it when it ends. The watcher also exits when this process does.

    @code
    program.start ({ "xdg-open", folder.getFullPathName() }, [] (int exitCode) { ... });
    @endcode
*/
class WatchedProgram final
{
public:
    explicit WatchedProgram (int patienceMilliseconds = patienceMs);
    ~WatchedProgram();

    /** Starts the program named by the first argument, found on the search path, and forgets
        any run watched before. Returns false when it is not on the search path or could not be
        started; then `onEnded` never runs. `onEnded` runs on the message thread, never after
        this object has been destroyed, and may start the next program. A program ended by a
        signal reports 128 plus the signal's number. Message thread. */
    bool start (const juce::StringArray& arguments, std::function<void (int exitCode)> onEnded);

    /** Whether a program of that name can be run from the search path. */
    static bool isOnSearchPath (const juce::String& name);

    static constexpr int pollMs = 100;
    static constexpr int patienceMs = 15000;

private:
    void poll();

    /** Stops watching: the watcher exits and is reaped; the program, if it still runs, goes on
        alone. */
    void letGo();

    /** The program's file on the search path, or a file that does not exist. */
    static juce::File findOnSearchPath (const juce::String& name);

    const int patience;
    pid_t watcher = -1;
    int release = -1;   // the write end of a pipe the watcher reads: closing it lets the program go
    std::function<void (int)> ended;
    int waitedMs = 0;
    InstanceCalls calls;
    InstanceCalls::Timer timer { calls, [this] { poll(); } };

    JUCE_DECLARE_NON_COPYABLE (WatchedProgram)
};

} // namespace varrow
