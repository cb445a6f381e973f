#pragma once

#include <string>
#include <vector>

// For what a test can only see in a fresh process: a plug-in loaded for the first time (its
// framework not yet started), or an X display that no client has used. Plain POSIX: the CLAP
// host tests and the format tests both use it, and neither links the other's framework.
namespace quorvel::test
{

/** What a test program started again as a child did. */
struct ChildRun
{
    bool exited = false;     // false: it crashed, or was stopped at the time limit
    bool timedOut = false;
    int exitCode = -1;
    std::string output;      // its standard output
    std::string errors;      // its standard error

    /** How it ended, and what it printed, for a failure message. */
    std::string describe() const;
};

/** Runs this test program again (/proc/self/exe) with these arguments. `environment` holds
    "NAME=value" entries that replace or add to this process's variables; "NAME" alone removes
    one. A child still running after `timeoutSeconds` is killed. */
ChildRun runSelf (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  int timeoutSeconds);

/** An X server of the test's own (Xvfb) on a display no client has used yet: no window manager
    and no atoms but the predefined ones. It resets, as Xvfb does by default, whenever its last
    client leaves. Stopped when destroyed. */
class PrivateXServer
{
public:
    PrivateXServer();
    ~PrivateXServer();

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

    /** ":N", or "" when the server could not be started (problem() says why). */
    const std::string& display() const noexcept   { return name; }
    const std::string& problem() const noexcept   { return why; }

private:
    int pid = -1;
    std::string name, why;
};

} // namespace quorvel::test
