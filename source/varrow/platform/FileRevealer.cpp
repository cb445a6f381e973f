#include "FileRevealer.h"
#include "FileUri.h"
#include "WatchedProgram.h"

#include <utility>

namespace varrow
{

namespace
{

class DesktopRevealer final : public FileRevealer
{
public:
    void reveal (const juce::File& file, std::function<void (const juce::String&)> onFailed) override
    {
        failed = std::move (onFailed);
        folder = file.getParentDirectory();

        // The file manager's own interface selects the file. Only its reply says whether one
        // took the call, so dbus-send waits for it; for less time than the program is watched,
        // so that a bus that never answers still ends in the folder being opened.
        static_assert (replyTimeoutMs < WatchedProgram::patienceMs);
        const juce::StringArray showItems { "dbus-send", "--session", "--print-reply",
                                            "--reply-timeout=" + juce::String (replyTimeoutMs),
                                            "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1.ShowItems",
                                            "array:string:" + FileUri::fromPath (file.getFullPathName()),
                                            "string:" };

        const auto started = program.start (showItems, [this] (int code)
        {
            if (code != 0)
                openFolder ("no file manager answered on D-Bus (dbus-send ended with code " + juce::String (code) + ")");
        });

        if (! started)
            openFolder ("dbus-send could not be started");
    }

private:
    void openFolder (const juce::String& firstCause)
    {
        const auto started = program.start ({ "xdg-open", folder.getFullPathName() }, [this, firstCause] (int code)
        {
            if (code != 0)
                report (firstCause + ", and xdg-open could not open the folder (it ended with code " + juce::String (code) + ")");
        });

        if (! started)
            report (firstCause + ", and xdg-open could not be started");
    }

    void report (const juce::String& cause)
    {
        if (auto callback = std::exchange (failed, nullptr))
            callback (cause);
    }

    static constexpr int replyTimeoutMs = 10000;

    WatchedProgram program;
    juce::File folder;
    std::function<void (const juce::String&)> failed;
};

} // namespace

std::unique_ptr<FileRevealer> FileRevealer::createDefault()
{
    return std::make_unique<DesktopRevealer>();
}

} // namespace varrow
