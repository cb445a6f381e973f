#include "WatchedProgram.h"

#include <unistd.h>

namespace varrow
{

WatchedProgram::~WatchedProgram()
{
    calls.close();
}

bool WatchedProgram::start (const juce::StringArray& arguments, std::function<void (int)> onEnded)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (! arguments.isEmpty());

    timer.stop();
    ended = nullptr;
    process = std::make_unique<juce::ChildProcess>();

    if (! isOnSearchPath (arguments[0]) || ! process->start (arguments, 0))
    {
        process.reset();
        return false;
    }

    ended = std::move (onEnded);
    waitedMs = 0;
    timer.start (pollMs);
    return true;
}

void WatchedProgram::poll()
{
    waitedMs += pollMs;

    if (process->isRunning())
    {
        if (waitedMs >= patienceMs)
        {
            timer.stop();
            ended = nullptr;
        }

        return;
    }

    timer.stop();
    const auto code = (int) process->getExitCode();

    // Taken out first: the callback may start the next program on this object.
    if (auto callback = std::exchange (ended, nullptr))
        callback (code);
}

bool WatchedProgram::isOnSearchPath (const juce::String& name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        if (folder.isNotEmpty() && ::access (juce::File (folder).getChildFile (name).getFullPathName().toRawUTF8(), X_OK) == 0)
            return true;

    return false;
}

} // namespace varrow
