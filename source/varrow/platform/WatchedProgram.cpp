#include "WatchedProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varrow
{

namespace
{

int exitCodeOf (int status)
{
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

/** The watcher's life, in a process forked from a possibly threaded one: async-signal-safe
    calls only. Starts the program with its output and errors going nowhere, then exits with
    its exit code, or at once when `releaseEnd` reads end-of-file. */
[[noreturn]] void runWatcher (const char* path, char* const* argv, int releaseEnd)
{
    // The host may ignore its children's ends; the watcher needs to see its program's.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction (SIGCHLD, &byDefault, nullptr);

    const auto program = fork();

    if (program == 0)
    {
        const int nowhere = open ("/dev/null", O_WRONLY);
        dup2 (nowhere, STDOUT_FILENO);
        dup2 (nowhere, STDERR_FILENO);
        execv (path, argv);
        _exit (127);
    }

    if (program < 0)
        _exit (127);

    // Readable when the program ends, where the kernel has process descriptors; else a short poll.
    const auto programEnd = (int) syscall (SYS_pidfd_open, program, 0);
    pollfd fds[] { { releaseEnd, POLLIN, 0 }, { programEnd, POLLIN, 0 } };

    for (;;)
    {
        int status = 0;
        const auto waited = waitpid (program, &status, WNOHANG);

        if (waited == program)
            _exit (exitCodeOf (status));

        if (waited < 0 && errno != EINTR)
            _exit (127);

        if (poll (fds, 2, programEnd >= 0 ? -1 : 20) > 0 && fds[0].revents != 0)
            _exit (0);   // let go: the program goes on alone, and the system reaps it
    }
}

} // namespace

WatchedProgram::WatchedProgram (int patienceMilliseconds) : patience (patienceMilliseconds) {}

WatchedProgram::~WatchedProgram()
{
    calls.close();
    letGo();
}

bool WatchedProgram::start (const juce::StringArray& arguments, std::function<void (int)> onEnded)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (! arguments.isEmpty());

    timer.stop();
    letGo();
    ended = nullptr;

    const auto file = findOnSearchPath (arguments[0]);
    int pipeEnds[2];

    if (! file.existsAsFile() || pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return false;

    // Everything the forked processes need, made before the fork.
    const std::string path = file.getFullPathName().toStdString();
    std::vector<std::string> texts;

    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    const auto forked = fork();

    if (forked == 0)
    {
        close (pipeEnds[1]);
        runWatcher (path.c_str(), argv.data(), pipeEnds[0]);
    }

    close (pipeEnds[0]);

    if (forked < 0)
    {
        close (pipeEnds[1]);
        return false;
    }

    watcher = forked;
    release = pipeEnds[1];
    ended = std::move (onEnded);
    waitedMs = 0;
    timer.start (pollMs);
    return true;
}

void WatchedProgram::poll()
{
    waitedMs += pollMs;
    int status = 0;
    const auto waited = waitpid (watcher, &status, WNOHANG);

    if (waited == 0)
    {
        if (waitedMs >= patience)
        {
            timer.stop();
            ended = nullptr;
            letGo();
        }

        return;
    }

    timer.stop();
    watcher = -1;
    close (std::exchange (release, -1));

    // A host that reaps every child itself leaves no exit code to report.
    if (waited < 0)
        ended = nullptr;

    // Taken out first: the callback may start the next program on this object.
    if (auto callback = std::exchange (ended, nullptr))
        callback (exitCodeOf (status));
}

void WatchedProgram::letGo()
{
    if (release >= 0)
        close (std::exchange (release, -1));

    if (watcher <= 0)
        return;

    // It exits as soon as it sees the pipe closed; bounded, should it have been stopped.
    for (int i = 0; i < 2000 && waitpid (watcher, nullptr, WNOHANG) == 0; ++i)
        usleep (1000);

    watcher = -1;
}

juce::File WatchedProgram::findOnSearchPath (const juce::String& name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");

    if (name.isNotEmpty() && ! name.containsChar ('/'))
    {
        for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        {
            const auto file = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();

            if (file != juce::File() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0 && file.existsAsFile())
                return file;
        }
    }

    return {};
}

bool WatchedProgram::isOnSearchPath (const juce::String& name)
{
    return findOnSearchPath (name).existsAsFile();
}

} // namespace varrow
