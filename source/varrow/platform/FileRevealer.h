#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace varrow
{

/** Shows a file in the desktop's file manager: its folder opened with the file selected. The
    default asks the file manager over D-Bus and, when none answers, opens the folder; tests
    record the file. */
class FileRevealer
{
public:
    virtual ~FileRevealer() = default;

    /** Shows the file without waiting for the file manager. `onFailed` runs on the message
        thread, with the cause, when neither the file nor its folder could be shown; it never
        runs after this object has been destroyed. Message thread. */
    virtual void reveal (const juce::File& file, std::function<void (const juce::String& cause)> onFailed) = 0;

    /** org.freedesktop.FileManager1.ShowItems on the session bus through dbus-send; then
        xdg-open on the folder. */
    static std::unique_ptr<FileRevealer> createDefault();
};

} // namespace varrow
