#include "ManualOpener.h"

#include "WatchedProgram.h"

#include <utility>

namespace varrow
{

namespace
{

/** Runs xdg-open and watches it from the message thread. xdg-open returns at once with an error
    when there is nothing to open the page with; with a browser that keeps it waiting until the
    browser closes, a run that lasts counts as a success. */
class XdgOpen final : public ManualOpener
{
public:
    void open (const juce::File& page, std::function<void (const juce::String&)> onFailed) override
    {
        failed = std::move (onFailed);

        const auto started = program.start ({ "xdg-open", page.getFullPathName() }, [this] (int code)
        {
            if (code != 0)
                report ("xdg-open ended with code " + juce::String (code)
                        + (code == 3 ? " (no program to open web pages with was found)" : ""));
        });

        if (! started)
            report ("xdg-open could not be started");
    }

private:
    void report (const juce::String& cause)
    {
        if (auto callback = std::exchange (failed, nullptr))
            callback (cause);
    }

    varrow::WatchedProgram program;
    std::function<void (const juce::String&)> failed;
};

} // namespace

juce::File ManualOpener::findPage() const
{
    return findPageFrom (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File ManualOpener::findPageFrom (const juce::File& program)
{
    const auto beside = program.getSiblingFile ("manual.html");

    if (beside.existsAsFile())
        return beside;

    // bin/Quorvel, lib/clap/Quorvel.clap and the bundles' libraries lie a few folders below
    // their installation prefix.
    auto folder = program.getParentDirectory();

    for (int level = 0; level < 6 && folder != folder.getParentDirectory(); ++level, folder = folder.getParentDirectory())
    {
        const auto installed = folder.getChildFile ("share/doc/quorvel/manual.html");

        if (installed.existsAsFile())
            return installed;
    }

    // Plug-ins installed for one user (~/.clap, ~/.vst3, ~/.lv2) find the manual that the
    // per-user install puts in the user's data folder.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto userData = dataHome.startsWithChar ('/') ? juce::File (dataHome) : juce::File ("~/.local/share");
    const auto forUser = userData.getChildFile ("doc/quorvel/manual.html");

    if (forUser.existsAsFile())
        return forUser;

    for (const auto* prefix : { "/usr/local", "/usr" })
    {
        const auto installed = juce::File (prefix).getChildFile ("share/doc/quorvel/manual.html");

        if (installed.existsAsFile())
            return installed;
    }

    return beside;
}

std::unique_ptr<ManualOpener> ManualOpener::createDefault()
{
    return std::make_unique<XdgOpen>();
}

} // namespace varrow
