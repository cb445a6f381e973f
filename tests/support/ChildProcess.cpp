/*
 * Starts processes for tests and collects what they did. runSelf spawns this same executable
 * through /proc/self/exe, with its standard output and errors on two pipes and an adjusted
 * environment. It drains both pipes with poll until each reaches end of file or the deadline
 * passes, then reaps the child and decodes its wait status into a ChildRun. PrivateXServer spawns
 * Xvfb from the search path, hands it a pipe's write end as its -displayfd descriptor and reads
 * one line holding the display number; its destructor sends SIGTERM and reaps the server. The
 * argument and environment arrays hold pointers into strings that must outlive them.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel::test
{

namespace
{

std::string nameOf (const std::string& entry)
{
    // With no '=', find returns npos and substr keeps the whole entry, so "NAME" and "NAME=value"
    // both give NAME.
    return entry.substr (0, entry.find ('='));
}

/** This process's environment with the given entries replacing, adding or removing variables. */
std::vector<std::string> environmentWith (const std::vector<std::string>& changes)
{
    std::vector<std::string> result;

    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto name = nameOf (entry);

        // An inherited variable is dropped when any change names it, whether that change sets it
        // or only removes it: changes {"A=1", "B"} drop both inherited A and B.
        if (std::none_of (changes.begin(), changes.end(), [&] (const std::string& c) { return nameOf (c) == name; }))
            result.push_back (entry);
    }

    // Only entries holding '=' are added back, so a bare "B" removes B and adds nothing.
    for (const auto& change : changes)
        if (change.find ('=') != std::string::npos)
            result.push_back (change);

    return result;
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    // The array ends in a null pointer, as argv and envp must; its pointers point into `strings`,
    // which must not be resized or destroyed while they are used.
    pointers.push_back (nullptr);
    return pointers;
}

int millisecondsLeft (std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
    // Clamped at zero, so a passed deadline makes poll return at once instead of getting a
    // negative timeout, which poll takes as waiting for ever.
    return (int) std::max<long long> (0, left.count());
}

} // namespace

std::string ChildRun::describe() const
{
    const auto ending = timedOut ? std::string ("stopped at the time limit")
                      : exited   ? "exited with " + std::to_string (exitCode)
                                 : std::string ("crashed");

    return ending + "\n--- its output ---\n" + output + "\n--- its errors ---\n" + errors;
}

ChildRun runSelf (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  int timeoutSeconds)
{
    ChildRun run;
    int out[2], err[2];

    if (pipe (out) != 0 || pipe (err) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, err[1], STDERR_FILENO);

    // These closes run in the child after the dup2s, so the child keeps only its standard output
    // and errors on the pipes.
    for (const int fd : { out[0], out[1], err[0], err[1] })
        posix_spawn_file_actions_addclose (&actions, fd);

    std::vector<std::string> argv { "/proc/self/exe" };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    auto envp = environmentWith (environment);

    pid_t child = 0;
    // The two pointer arrays are temporaries that last until the end of this full expression,
    // which covers the whole posix_spawn call.
    const int spawned = posix_spawn (&child, "/proc/self/exe", &actions, nullptr, pointersTo (argv).data(),
                                     pointersTo (envp).data());
    posix_spawn_file_actions_destroy (&actions);
    // The parent drops its write ends, so that once the child's ends close, read reports end of
    // file.
    close (out[1]);
    close (err[1]);

    if (spawned != 0)
    {
        close (out[0]);
        close (err[0]);
        // posix_spawn returns an error number instead of setting errno, hence strerror of its
        // result.
        run.errors = std::string ("could not start: ") + std::strerror (spawned);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
    pollfd fds[] { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
    std::string* texts[] { &run.output, &run.errors };
    int open = 2;

    // Runs until both pipes are done; a finished pipe's fd becomes -1, which poll ignores.
    while (open > 0)
    {
        // A result of 0 means the deadline passed with nothing ready: the child is killed and
        // whatever it still had to write is abandoned.
        if (poll (fds, 2, millisecondsLeft (deadline)) == 0)
        {
            run.timedOut = true;
            kill (child, SIGKILL);
            break;
        }

        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;

            char buffer[4096];
            const auto n = read (fds[i].fd, buffer, sizeof (buffer));

            if (n > 0)
            {
                texts[i]->append (buffer, (size_t) n);
            }
            else
            {
                // End of file (0) and a read error (-1) both finish that pipe.
                close (fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }

    // Only pipes left open by a timeout are still open here.
    for (const auto& fd : fds)
        if (fd.fd >= 0)
            close (fd.fd);

    int status = 0;
    // Reaping after the loop also collects a killed child. A timed-out run reports exited false
    // and exitCode -1 whatever its status holds.
    waitpid (child, &status, 0);
    run.exited = ! run.timedOut && WIFEXITED (status);
    run.exitCode = run.exited ? WEXITSTATUS (status) : -1;
    return run;
}

//==============================================================================
PrivateXServer::PrivateXServer()
{
    // Xvfb picks a free display number itself and writes it to the descriptor once it
    // accepts clients.
    int number[2];

    if (pipe (number) != 0)
    {
        why = "no pipe";
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Only the read end is closed in Xvfb. The write end, made without close-on-exec, stays open
    // there under the number given after -displayfd.
    posix_spawn_file_actions_addclose (&actions, number[0]);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> argv { "Xvfb", "-displayfd", std::to_string (number[1]), "-screen", "0", "1280x1024x24",
                                    "-nolisten", "tcp" };
    pid_t server = 0;
    // posix_spawnp finds Xvfb through PATH, and the server gets this process's environment
    // unchanged.
    const int spawned = posix_spawnp (&server, "Xvfb", &actions, nullptr, pointersTo (argv).data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // With the parent's write end closed, read returns 0 if Xvfb exits without reporting a
    // display.
    close (number[1]);

    if (spawned != 0)
    {
        close (number[0]);
        why = std::string ("Xvfb could not be started (scripts/install-deps installs it): ") + std::strerror (spawned);
        return;
    }

    // pid is kept as soon as the spawn succeeds, so the destructor stops the server even when it
    // never reports a display.
    pid = server;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    pollfd fd { number[0], POLLIN, 0 };

    // Reads until a newline arrives, the 20-second deadline passes or the pipe ends; text "37\n"
    // gives the display ":37".
    while (text.find ('\n') == std::string::npos && poll (&fd, 1, millisecondsLeft (deadline)) > 0)
    {
        char buffer[32];
        const auto n = read (number[0], buffer, sizeof (buffer));

        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    close (number[0]);

    if (text.find ('\n') == std::string::npos)
        why = "Xvfb reported no display";
    else
        name = ":" + text.substr (0, text.find ('\n'));
}

PrivateXServer::~PrivateXServer()
{
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }
}

} // namespace quorvel::test
