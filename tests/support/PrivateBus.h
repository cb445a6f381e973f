#pragma once

#include <juce_core/juce_core.h>

namespace quorvel::test
{

/** A dbus-daemon of the test's own, which knows no services but those the test starts there,
    so that no real service of the machine is asked. Stopped when destroyed.

    @code
    PrivateBus bus;
    bus.start (folder, "session", PrivateBus::sessionPolicy);
    setenv ("DBUS_SESSION_BUS_ADDRESS", bus.address.toRawUTF8(), 1);
    @endcode
*/
class PrivateBus
{
public:
    ~PrivateBus();

    /** Starts a bus of `type` ("session" or "system") with `policy` (the <policy> elements),
        its configuration written into `folder`. Fails the test when it cannot. */
    void start (const juce::File& folder, const juce::String& type, const juce::String& policy);

    /** Debian's session bus's policy. */
    static const juce::String sessionPolicy;

    /** Anyone may own a name, send and be answered. */
    static const juce::String openPolicy;

    juce::String address;   // as DBUS_*_BUS_ADDRESS takes it; empty until started
    int pid = 0;
};

} // namespace quorvel::test
