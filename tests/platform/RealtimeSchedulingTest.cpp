#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "varrow/platform/RealtimeScheduling.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace quorvel::test;
using Way = varrow::RealtimeScheduling::Result::Way;

namespace
{

/** A kernel that grants SCHED_FIFO as Linux does: at any priority to a privileged process, else
    up to RLIMIT_RTPRIO. It records the threads and priorities it is asked for. */
class FakeKernel final : public varrow::RealtimeScheduling::Kernel
{
public:
    // askedLog may be null, and then makeFifo logs nothing; the caller owns the vector, which must
    // outlive the kernel.
    FakeKernel (bool privilegedToUse, int limitToUse, std::vector<std::pair<pid_t, int>>* askedLog = nullptr)
        : privileged (privilegedToUse), limit (limitToUse), asked (askedLog) {}

    // Caps at the limit whether or not the process is privileged, e.g. wanted 70 with limit 40
    // gives 40; privilege only shows in makeFifo.
    int allowedPriority (int wanted) override   { return std::min (wanted, limit); }

    int makeFifo (pid_t threadId, int priority) override
    {
        if (asked != nullptr)
            asked->emplace_back (threadId, priority);

        // Answers errno-style, 0 or EPERM: a privileged process gets any priority, otherwise the
        // priority must not exceed the limit, so with limit 0 every priority above 0 is refused.
        return privileged || priority <= limit ? 0 : EPERM;
    }

private:
    const bool privileged;
    const int limit;
    std::vector<std::pair<pid_t, int>>* asked;
};

/** The direct attempt refused, as it is to a user the system allows no real-time priority. */
std::unique_ptr<varrow::RealtimeScheduling::Kernel> unprivileged()
{
    // No log is passed, so these tests can only judge by the result and not by what was asked.
    return std::make_unique<FakeKernel> (false, 0);
}

// Tests match this as the start of `why` and then check the RealtimeKit part that follows it.
const std::string noRealtimePriority = "the system allows this user no real-time priority (RLIMIT_RTPRIO is 0)";

bool startsWith (const std::string& text, const std::string& start)
{
    // compare clamps the length to what text holds, so a text shorter than start compares unequal
    // instead of reading past its end.
    return text.compare (0, start.size(), start) == 0;
}

/** A thread that waits until this object goes, as an audio thread waits for its device. */
class WaitingThread
{
public:
    // The thread hands its kernel thread id through started and then blocks on released; the
    // constructor waits for that id, so `id` is set once construction ends. The lambda uses the
    // promises, which are declared before the thread and so are built before it starts.
    WaitingThread() : thread ([this] { started.set_value (gettid()); released.wait(); })
    {
        id = started.get_future().get();
    }

    ~WaitingThread()
    {
        // Without setting release, join would wait for ever on a thread still blocked on released.
        release.set_value();
        thread.join();
    }

    pid_t id = 0;

private:
    std::promise<pid_t> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread thread;
};

// CapEff in /proc/self/status is a hexadecimal mask of effective capabilities; substr(7) skips
// "CapEff:" and stoull skips the whitespace after it before the bit is tested. A missing file or
// line counts as not held.
bool hasEffectiveCapability (int capability)
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (startsWith (line, "CapEff:"))
            return ((std::stoull (line.substr (7), nullptr, 16) >> capability) & 1) != 0;

    return false;
}

/** A listening socket that takes connections and never says a word, as a wedged bus daemon. */
class SilentSocket
{
public:
    // Binds and listens but never accepts, so a client's connect succeeds through the listen queue
    // and then hears nothing. The ASSERTs return from this void function on failure, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void start (const juce::File& path)
    {
        socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE (socket, 0);

        sockaddr_un name {};
        name.sun_family = AF_UNIX;
        const auto text = path.getFullPathName().toStdString();
        // name is zero-initialised and the path must be shorter than sun_path, so the copied path
        // keeps a terminating zero.
        ASSERT_LT (text.size(), sizeof (name.sun_path));
        std::copy (text.begin(), text.end(), name.sun_path);

        ASSERT_EQ (::bind (socket, reinterpret_cast<const sockaddr*> (&name), sizeof (name)), 0) << errno;
        // Set only once bind has made the socket file, so the destructor unlinks only a file this
        // object created.
        bound = text;
        ASSERT_EQ (::listen (socket, 8), 0) << errno;
        address = "unix:path=" + path.getFullPathName();
    }

    ~SilentSocket()
    {
        if (socket >= 0)
            ::close (socket);

        if (! bound.empty())
            ::unlink (bound.c_str());   // which the home folder's removal would leave, as no file
    }

    juce::String address;

private:
    int socket = -1;
    std::string bound;
};

/** tests/support/realtime_kit1.py on the system bus: RealtimeKit, answering as `mode` says. */
class StandInRealtimeKit
{
public:
    // The record and ready files are deleted first so that files from an earlier case cannot
    // satisfy the wait below. The script gets, in order, the record file, the ready file, the
    // mode, MaxRealtimePriority and RTTimeUSecMax.
    void start (const juce::File& folder, const juce::String& mode, int maxRealtimePriority, long long rtTimeUSecMax)
    {
        record = folder.getChildFile ("realtime-kit-calls");
        const auto ready = folder.getChildFile ("realtime-kit-ready");
        record.deleteFile();
        ready.deleteFile();

        ASSERT_TRUE (process.start (juce::StringArray { "/usr/bin/python3", QUORVEL_REALTIME_KIT_STAND_IN,
                                                        record.getFullPathName(), ready.getFullPathName(), mode,
                                                        juce::String (maxRealtimePriority), juce::String (rtTimeUSecMax) },
                                    0));
        // Set before the wait, so the destructor kills the process even when the wait fails.
        started = true;

        // Dispatches messages for up to 20000 ms until the script creates the ready file.
        ASSERT_TRUE (dispatchMessagesUntil ([&ready] { return ready.existsAsFile(); }, 20000))
            << "the stand-in RealtimeKit did not take its name on the bus";
    }

    ~StandInRealtimeKit()
    {
        if (started)
        {
            process.kill();
            process.waitForProcessToFinish (10000);   // which reaps it
        }
    }

    /** The calls it has received, a line each. */
    juce::String calls() const   { return record.loadFileAsString(); }

private:
    juce::ChildProcess process;
    juce::File record;
    bool started = false;
};

/** Each test sets the system bus address; RLIMIT_RTTIME, which RealtimeKit's way lowers, is put
    back as far as the process may (raising a hard limit takes CAP_SYS_RESOURCE). */
class RealtimeSchedulingTest : public ::testing::Test
{
protected:
    // clearHome runs before "~" is resolved, so home is the folder it has just emptied. savedBus
    // stays empty when the variable is unset, and TearDown then unsets it again.
    void SetUp() override
    {
        clearHome();
        home = juce::File ("~");

        if (const auto* address = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS"))
            savedBus = address;

        // Restoring a hard limit higher than the one left after a request needs CAP_SYS_RESOURCE,
        // so TearDown's setrlimit may fail, and its result is not checked.
        getrlimit (RLIMIT_RTTIME, &savedRealtimeRunning);
    }

    void TearDown() override
    {
        if (savedBus)
            ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", savedBus->c_str(), 1);
        else
            ::unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");

        setrlimit (RLIMIT_RTTIME, &savedRealtimeRunning);
    }

    static void useSystemBus (const juce::String& address)
    {
        ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.toRawUTF8(), 1);
    }

    // No shown code creates "no-bus" in the cleared home, so a connection to this address fails.
    juce::String noBus() const   { return "unix:path=" + home.getChildFile ("no-bus").getFullPathName(); }

    juce::File home;
    std::optional<std::string> savedBus;
    rlimit savedRealtimeRunning {};
};

TEST_F (RealtimeSchedulingTest, TheRunningKernelMakesARealThreadFifoWhereThisProcessMay)
{
    useSystemBus (noBus());   // RealtimeKit, if it comes to that, is not reached
    const WaitingThread audio;

    rlimit rtprio {};
    ASSERT_EQ (getrlimit (RLIMIT_RTPRIO, &rtprio), 0);
    const auto privileged = hasEffectiveCapability (CAP_SYS_NICE);
    constexpr int wanted = 70;

    // A default-constructed RealtimeScheduling goes to the running kernel.
    const auto result = varrow::RealtimeScheduling().request (audio.id, wanted);

    if (privileged || rtprio.rlim_max > 0)
    {
        // A privileged process gets all 70; otherwise the hard RLIMIT_RTPRIO caps it, e.g.
        // rlim_max 40 gives 40 and 95 gives 70.
        const auto expected = privileged ? wanted : (int) std::min (rtprio.rlim_max, (rlim_t) wanted);
        EXPECT_EQ (result.way, Way::fifo) << result.why;
        EXPECT_EQ (result.priority, expected);
        EXPECT_EQ (result.describe(), "SCHED_FIFO, priority " + std::to_string (expected));

        // sched_getscheduler reports SCHED_RESET_ON_FORK in the policy, so the request has to set
        // that flag along with SCHED_FIFO.
        EXPECT_EQ (sched_getscheduler (audio.id), SCHED_FIFO | SCHED_RESET_ON_FORK);
        sched_param parameters {};
        ASSERT_EQ (sched_getparam (audio.id, &parameters), 0);
        EXPECT_EQ (parameters.sched_priority, expected);

        const sched_param ordinary {};
        // Returns the thread to the ordinary policy before WaitingThread releases and joins it.
        EXPECT_EQ (sched_setscheduler (audio.id, SCHED_OTHER, &ordinary), 0);
    }
    else
    {
        EXPECT_EQ (result.way, Way::refused);
        EXPECT_TRUE (startsWith (result.why, noRealtimePriority + ", and RealtimeKit cannot be asked")) << result.why;
        EXPECT_EQ (sched_getscheduler (audio.id), SCHED_OTHER);
    }
}

TEST_F (RealtimeSchedulingTest, TheDirectWayTakesThePriorityTheSystemAllows)
{
    useSystemBus (noBus());
    const auto thread = gettid();

    struct Case
    {
        const char* what;
        bool privileged;
        int limit, wanted;
        Way way;
        int priority;
    };

    // Traced through FakeKernel: limit 40, wanted 70, gives allowedPriority 40, and makeFifo(40)
    // succeeds since 40 does not exceed 40; limit 0 without privilege fails and leaves priority 0.
    for (const auto& c : { Case { "privileged, RLIMIT_RTPRIO 0", true, 0, 70, Way::fifo, 70 },
                           Case { "privileged, the highest priority", true, 0, 99, Way::fifo, 99 },
                           Case { "RLIMIT_RTPRIO above the priority wanted", false, 95, 70, Way::fifo, 70 },
                           Case { "RLIMIT_RTPRIO below it", false, 40, 70, Way::fifo, 40 },
                           Case { "RLIMIT_RTPRIO 0", false, 0, 70, Way::refused, 0 } })
    {
        SCOPED_TRACE (c.what);
        std::vector<std::pair<pid_t, int>> asked;
        const auto result = varrow::RealtimeScheduling (std::make_unique<FakeKernel> (c.privileged, c.limit, &asked))
                                .request (thread, c.wanted);

        EXPECT_EQ (result.way, c.way);
        EXPECT_EQ (result.priority, c.priority);
        // Even the refused case must have tried the direct way, so the log has at least one entry.
        ASSERT_FALSE (asked.empty());
        EXPECT_EQ (asked.back().first, thread);

        if (c.way == Way::fifo)
        {
            EXPECT_EQ (asked.back().second, c.priority);
        }
        else
        {
            EXPECT_TRUE (startsWith (result.why, noRealtimePriority + ", and ")) << result.why;
        }
    }
}

TEST_F (RealtimeSchedulingTest, RealtimeKitMakesTheThreadRealtimeWhenTheSystemWillNot)
{
    constexpr long long rtTimeUSecMax = 200000;   // RealtimeKit's own default
    const auto thread = gettid();

    struct Case
    {
        int wanted, priority;
    };

    for (const auto& c : { Case { 70, 20 }, Case { 10, 10 } })
    {
        SCOPED_TRACE (c.wanted);
        // Each case gets a fresh bus and kit; kit is declared after bus, so it ends first at the
        // close of the iteration.
        quorvel::test::PrivateBus bus;
        ASSERT_NO_FATAL_FAILURE (bus.start (home, "system", quorvel::test::PrivateBus::openPolicy));
        useSystemBus (bus.address);
        StandInRealtimeKit kit;
        ASSERT_NO_FATAL_FAILURE (kit.start (home, "grant", 20, rtTimeUSecMax));

        const auto result = varrow::RealtimeScheduling (unprivileged()).request (thread, c.wanted);

        EXPECT_EQ (result.way, Way::realtimeKit) << result.why;
        EXPECT_EQ (result.priority, c.priority);
        EXPECT_EQ (result.describe(), "through RealtimeKit, priority " + std::to_string (c.priority));
        EXPECT_EQ (result.why, noRealtimePriority);

        // The calls in RealtimeKit's order, and this process's time limit as RealtimeKit saw it
        // when asked to make the thread real-time.
        const auto hardLimit = std::min (savedRealtimeRunning.rlim_max, (rlim_t) rtTimeUSecMax);
        // The expected log is three lines in this order; the last one carries thread id, priority,
        // process id and the hard RLIMIT_RTTIME RealtimeKit saw, e.g. an unlimited saved hard
        // limit gives 200000.
        EXPECT_EQ (kit.calls(), "Get\tMaxRealtimePriority\nGet\tRTTimeUSecMax\nMakeThreadRealtime\t" + juce::String (thread)
                                    + "\t" + juce::String (c.priority) + "\t" + juce::String (getpid()) + "\t"
                                    + juce::String ((juce::uint64) hardLimit) + "\n");

        rlimit realtimeRunning {};
        ASSERT_EQ (getrlimit (RLIMIT_RTTIME, &realtimeRunning), 0);
        // After the grant both soft and hard RLIMIT_RTTIME are at most 200000 µs.
        EXPECT_LE (realtimeRunning.rlim_cur, (rlim_t) rtTimeUSecMax);
        EXPECT_LE (realtimeRunning.rlim_max, (rlim_t) rtTimeUSecMax);
    }
}

TEST_F (RealtimeSchedulingTest, WhenNeitherWayIsAllowedTheUserIsToldWhyForBoth)
{
    enum class Bus { none, silent, running };

    struct Case
    {
        const char* what;
        Bus bus;
        const char* kitMode;   // nullptr: no RealtimeKit on the bus
        int maxRealtimePriority;
        std::string reason;    // the start of RealtimeKit's part
    };

    // Each case breaks a different step, from the bus itself to RealtimeKit's answer, and `reason`
    // is the text expected after ", and ".
    for (const auto& c : { Case { "no system bus", Bus::none, nullptr, 0,
                                  "RealtimeKit cannot be asked, as the system bus (D-Bus) cannot be reached (" },
                           Case { "a system bus that never answers", Bus::silent, nullptr, 0, "the system bus did not answer within 1 s" },
                           Case { "no RealtimeKit on the bus", Bus::running, nullptr, 0, "RealtimeKit is not running" },
                           Case { "RealtimeKit refuses", Bus::running, "refuse", 20, "RealtimeKit refused (Operation not permitted)" },
                           Case { "RealtimeKit never answers", Bus::running, "silent", 20, "RealtimeKit did not answer within 1 s" },
                           Case { "RealtimeKit allows no priority", Bus::running, "grant", 0,
                                  "RealtimeKit allows no real-time priority (its MaxRealtimePriority is 0)" } })
    {
        SCOPED_TRACE (c.what);
        quorvel::test::PrivateBus bus;
        SilentSocket silent;
        StandInRealtimeKit kit;

        if (c.bus == Bus::none)
            useSystemBus (noBus());

        if (c.bus == Bus::silent)
        {
            ASSERT_NO_FATAL_FAILURE (silent.start (home.getChildFile ("silent-bus")));
            useSystemBus (silent.address);
        }

        if (c.bus == Bus::running)
        {
            ASSERT_NO_FATAL_FAILURE (bus.start (home, "system", quorvel::test::PrivateBus::openPolicy));
            useSystemBus (bus.address);
        }

        if (c.kitMode != nullptr)
        {
            ASSERT_NO_FATAL_FAILURE (kit.start (home, c.kitMode, c.maxRealtimePriority, 200000));
        }

        const auto start = std::chrono::steady_clock::now();
        // No priority is passed, so the default is used; the last check expects RealtimeKit to
        // have been asked for 20, its MaxRealtimePriority in those cases.
        const auto result = varrow::RealtimeScheduling (unprivileged()).request (gettid());
        const auto waited = std::chrono::steady_clock::now() - start;

        EXPECT_EQ (result.way, Way::refused);
        EXPECT_FALSE (result.granted());
        EXPECT_EQ (result.priority, 0);
        EXPECT_TRUE (startsWith (result.why, noRealtimePriority + ", and " + c.reason)) << result.why;
        // When refused, describe() gives `why` unchanged.
        EXPECT_EQ (result.describe(), result.why);

        // Not a speed check: a call left to libdbus's own default would wait 25 s for an answer.
        EXPECT_LT (waited, std::chrono::seconds (15));

        // Only a running RealtimeKit with a priority above 0 gets as far as MakeThreadRealtime,
        // including the "refuse" and "silent" modes.
        if (c.kitMode != nullptr && c.maxRealtimePriority > 0)
        {
            EXPECT_TRUE (kit.calls().contains ("MakeThreadRealtime\t" + juce::String (gettid()) + "\t20\t")) << kit.calls();
        }
    }
}

} // namespace
