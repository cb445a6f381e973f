/*
 * Starts a dbus-daemon from a configuration written into the test's folder, and keeps the address
 * and process id it prints. The destructor sends SIGTERM to that id. Because the daemon forks, the
 * process started here is only a parent that ends once the bus has printed its two lines.
 */
#include "PrivateBus.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace quorvel::test
{

const juce::String PrivateBus::sessionPolicy { "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>" };

const juce::String PrivateBus::openPolicy { "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                            "<allow own=\"*\"/></policy>" };

PrivateBus::~PrivateBus()
{
    if (pid > 0)
        ::kill (pid, SIGTERM);
}

void PrivateBus::start (const juce::File& folder, const juce::String& type, const juce::String& policy)
{
    const auto config = folder.getChildFile (type + "-bus.conf");
    ASSERT_TRUE (config.replaceWithText ("<busconfig><type>" + type + "</type><listen>unix:tmpdir=/tmp</listen>"
                                         "<auth>EXTERNAL</auth>" + policy + "</busconfig>"));

    juce::ChildProcess daemon;
    ASSERT_TRUE (daemon.start ("dbus-daemon --config-file=" + config.getFullPathName() + " --fork --print-address=1 --print-pid=1",
                               juce::ChildProcess::wantStdOut));
    const auto lines = juce::StringArray::fromLines (daemon.readAllProcessOutput().trim());
    // This reaps only the forking parent; the bus itself, whose pid is on the second line, keeps
    // running.
    daemon.waitForProcessToFinish (1000);   // the parent that forked the bus
    // The address is expected on the first line and the pid on the second; any other count of
    // lines fails the test and shows what was printed.
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    pid = lines[1].getIntValue();
    ASSERT_GT (pid, 0);
    address = lines[0];
}

} // namespace quorvel::test
