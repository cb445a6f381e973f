#include "RealtimeScheduling.h"

#include <juce_core/juce_core.h>

#include <dbus/dbus.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

namespace varrow
{

namespace
{

using Result = RealtimeScheduling::Result;

constexpr int lowestPriority = 1, highestPriority = 99;   // SCHED_FIFO's range on Linux

Result refused (std::string why)
{
    return { Result::Way::refused, 0, std::move (why) };
}

std::string errorText (int error)
{
    return std::generic_category().message (error);
}

class RunningKernel final : public RealtimeScheduling::Kernel
{
public:
    int allowedPriority (int wanted) override
    {
        rlimit limit {};

        if (getrlimit (RLIMIT_RTPRIO, &limit) != 0)
            return 0;

        const auto want = (rlim_t) wanted;

        // Any process may raise its soft limit as far as the hard one.
        if (limit.rlim_cur < want && limit.rlim_max > limit.rlim_cur)
        {
            const rlimit raised { std::min (want, limit.rlim_max), limit.rlim_max };

            if (setrlimit (RLIMIT_RTPRIO, &raised) == 0)
                limit = raised;
        }

        return (int) std::min (limit.rlim_cur, want);   // RLIM_INFINITY is the largest value
    }

    int makeFifo (pid_t threadId, int priority) override
    {
        sched_param parameters {};
        parameters.sched_priority = priority;

        // Reset on fork: a program this process starts does not inherit real-time priority.
        return sched_setscheduler (threadId, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0 ? 0 : errno;
    }
};

bool isThreadOfThisProcess (pid_t threadId)
{
    return access (("/proc/self/task/" + std::to_string (threadId)).c_str(), F_OK) == 0;
}

/** Lowers this process's RLIMIT_RTTIME, soft and hard, to at most `most` microseconds:
    RealtimeKit makes no thread real-time in a process whose real-time threads could keep a core
    for longer without blocking. Why it could not, or "". */
std::string limitRealtimeRunning (long long most)
{
    rlimit limit {};

    if (getrlimit (RLIMIT_RTTIME, &limit) != 0)
        return "the time limit RealtimeKit requires could not be read (RLIMIT_RTTIME: " + errorText (errno) + ")";

    const auto mostAllowed = (rlim_t) most;
    const rlimit lowered { std::min (limit.rlim_cur, mostAllowed), std::min (limit.rlim_max, mostAllowed) };

    if (setrlimit (RLIMIT_RTTIME, &lowered) != 0)
        return "the time limit RealtimeKit requires could not be set (RLIMIT_RTTIME: " + errorText (errno) + ")";

    return {};
}

struct ConnectionRelease
{
    void operator() (DBusConnection* connection) const
    {
        dbus_connection_close (connection);   // a private connection is closed before its last reference goes
        dbus_connection_unref (connection);
    }
};

struct MessageRelease
{
    void operator() (DBusMessage* message) const   { dbus_message_unref (message); }
};

using Connection = std::unique_ptr<DBusConnection, ConnectionRelease>;
using Message = std::unique_ptr<DBusMessage, MessageRelease>;

/** A DBusError that frees itself. */
struct BusError
{
    BusError()    { dbus_error_init (&error); }
    ~BusError()   { dbus_error_free (&error); }

    BusError (const BusError&) = delete;
    BusError& operator= (const BusError&) = delete;

    bool is (const char* name) const   { return dbus_error_has_name (&error, name); }

    DBusError error;
};

/** RealtimeKit, asked over a private connection to the system bus that this object holds. Each
    step returns whether it worked; when one did not, `failure` says why. */
class RealtimeKitClient
{
public:
    bool connect()
    {
        // libdbus's shared system bus connection reads DBUS_SYSTEM_BUS_ADDRESS once for the
        // process; the address is read here at every request instead.
        const auto* given = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS");
        const std::string address = given != nullptr && *given != 0 ? given : defaultAddress;

        BusError error;
        bus.reset (dbus_connection_open_private (address.c_str(), &error.error));

        if (bus == nullptr)
            return fail ("RealtimeKit cannot be asked, as the system bus (D-Bus) cannot be reached ("
                         + std::string (error.error.message) + ")");

        dbus_connection_set_exit_on_disconnect (bus.get(), false);

        if (! authenticate())
            return false;

        // The bus takes no other call before Hello, which dbus_bus_register() would send with
        // libdbus's default wait of 25 s.
        return call (Message (dbus_message_new_method_call (DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello")),
                     answerTimeoutMs, "the system bus") != nullptr;
    }

    /** A number among RealtimeKit's properties. */
    std::optional<long long> readNumber (const char* property, int timeoutMs)
    {
        Message get (dbus_message_new_method_call (service, path, DBUS_INTERFACE_PROPERTIES, "Get"));
        const char* interface = service;

        if (get != nullptr
            && ! dbus_message_append_args (get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID))
            get.reset();

        const auto reply = call (std::move (get), timeoutMs, "RealtimeKit");

        if (reply == nullptr)
            return {};

        DBusMessageIter arguments, variant;

        if (dbus_message_iter_init (reply.get(), &arguments) && dbus_message_iter_get_arg_type (&arguments) == DBUS_TYPE_VARIANT)
        {
            dbus_message_iter_recurse (&arguments, &variant);

            switch (dbus_message_iter_get_arg_type (&variant))
            {
                case DBUS_TYPE_INT32:   return basic<dbus_int32_t> (variant);
                case DBUS_TYPE_UINT32:  return basic<dbus_uint32_t> (variant);
                case DBUS_TYPE_INT64:   return basic<dbus_int64_t> (variant);
                case DBUS_TYPE_UINT64:  return (long long) std::min (basic<dbus_uint64_t> (variant), (dbus_uint64_t) LLONG_MAX);
                default:                break;
            }
        }

        fail ("RealtimeKit gave no number for " + std::string (property));
        return {};
    }

    bool makeThreadRealtime (pid_t threadId, int priority)
    {
        Message make (dbus_message_new_method_call (service, path, service, "MakeThreadRealtime"));
        const auto thread = (dbus_uint64_t) threadId;
        const auto level = (dbus_uint32_t) priority;

        if (make != nullptr
            && ! dbus_message_append_args (make.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &level, DBUS_TYPE_INVALID))
            make.reset();

        return call (std::move (make), answerTimeoutMs, "RealtimeKit") != nullptr;
    }

    /** The bus starts RealtimeKit on demand at its first call, which can take a moment more
        than an answer. */
    static constexpr int startTimeoutMs = 3000, answerTimeoutMs = 1000;

    std::string failure;

private:
    bool fail (std::string why)
    {
        failure = std::move (why);
        return false;
    }

    /** libdbus sends a call only once the bus has accepted this process, and waits for that
        with no bound before it starts the call's own timeout: a bus that takes the connection
        and says nothing would hang it. So the acceptance is awaited here, for a bounded time. */
    bool authenticate()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (answerTimeoutMs);

        while (! dbus_connection_get_is_authenticated (bus.get()))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

            if (! dbus_connection_get_is_connected (bus.get()))
                return fail ("the system bus closed the connection");

            if (left.count() <= 0)
                return fail (noAnswer ("the system bus", answerTimeoutMs));

            dbus_connection_read_write (bus.get(), (int) left.count());
        }

        return true;
    }

    template <typename Number>
    static Number basic (DBusMessageIter& variant)
    {
        Number value {};
        dbus_message_iter_get_basic (&variant, &value);
        return value;
    }

    /** The reply, or nullptr and why in `failure`. `who` names the one called, in `failure`. */
    Message call (Message request, int timeoutMs, const std::string& who)
    {
        if (request == nullptr)
        {
            fail ("there was no memory for a call to " + who);
            return nullptr;
        }

        BusError error;
        Message reply (dbus_connection_send_with_reply_and_block (bus.get(), request.get(), timeoutMs, &error.error));

        if (reply == nullptr)
            fail (explain (error, who, timeoutMs));

        return reply;
    }

    static std::string noAnswer (const std::string& who, int timeoutMs)
    {
        return who + " did not answer within " + std::to_string (timeoutMs / 1000) + " s";
    }

    static std::string explain (const BusError& e, const std::string& who, int timeoutMs)
    {
        if (e.is (DBUS_ERROR_SERVICE_UNKNOWN) || e.is (DBUS_ERROR_NAME_HAS_NO_OWNER))
            return "RealtimeKit is not running";

        if (e.is (DBUS_ERROR_NO_REPLY) || e.is (DBUS_ERROR_TIMEOUT) || e.is (DBUS_ERROR_TIMED_OUT))
            return noAnswer (who, timeoutMs);

        if (e.is (DBUS_ERROR_DISCONNECTED))
            return "the system bus closed the connection";

        if (e.is (DBUS_ERROR_ACCESS_DENIED) || e.is (DBUS_ERROR_AUTH_FAILED))
            return who + " refused (" + e.error.message + ")";

        return who + " failed (" + e.error.name + ": " + e.error.message + ")";
    }

    static_assert (startTimeoutMs % 1000 == 0 && answerTimeoutMs % 1000 == 0, "told in whole seconds");

    static constexpr const char* service = "org.freedesktop.RealtimeKit1";
    static constexpr const char* path = "/org/freedesktop/RealtimeKit1";
    static constexpr const char* defaultAddress = "unix:path=/var/run/dbus/system_bus_socket";   // libdbus's

    Connection bus;
};

/** The thread made real-time by RealtimeKit at the priority it allows, or why not. */
Result askRealtimeKit (pid_t threadId, int wanted)
{
    RealtimeKitClient kit;

    if (! kit.connect())
        return refused (kit.failure);

    const auto mostPriority = kit.readNumber ("MaxRealtimePriority", RealtimeKitClient::startTimeoutMs);

    if (! mostPriority)
        return refused (kit.failure);

    const auto mostRealtimeRunning = kit.readNumber ("RTTimeUSecMax", RealtimeKitClient::answerTimeoutMs);

    if (! mostRealtimeRunning)
        return refused (kit.failure);

    if (*mostPriority < lowestPriority)
        return refused ("RealtimeKit allows no real-time priority (its MaxRealtimePriority is "
                        + std::to_string (*mostPriority) + ")");

    if (*mostRealtimeRunning < 1)
        return refused ("RealtimeKit asks for an impossible time limit (its RTTimeUSecMax is "
                        + std::to_string (*mostRealtimeRunning) + ")");

    const auto priority = (int) std::min ((long long) wanted, *mostPriority);

    if (auto failure = limitRealtimeRunning (*mostRealtimeRunning); ! failure.empty())
        return refused (std::move (failure));

    if (! kit.makeThreadRealtime (threadId, priority))
        return refused (kit.failure);

    return { Result::Way::realtimeKit, priority, {} };
}

} // namespace

std::string RealtimeScheduling::Result::describe() const
{
    switch (way)
    {
        case Way::fifo:         return "SCHED_FIFO, priority " + std::to_string (priority);
        case Way::realtimeKit:  return "through RealtimeKit, priority " + std::to_string (priority);
        case Way::refused:      break;
    }

    return why;
}

RealtimeScheduling::RealtimeScheduling() : RealtimeScheduling (std::make_unique<RunningKernel>()) {}

RealtimeScheduling::RealtimeScheduling (std::unique_ptr<Kernel> k) : kernel (std::move (k))
{
    jassert (kernel != nullptr);
}

RealtimeScheduling::~RealtimeScheduling() = default;

RealtimeScheduling::Result RealtimeScheduling::request (pid_t threadId, int wantedPriority)
{
    jassert (threadId > 0 && isThreadOfThisProcess (threadId));   // a kernel thread id, not a pthread_t
    jassert (wantedPriority >= lowestPriority && wantedPriority <= highestPriority);
    const auto wanted = std::clamp (wantedPriority, lowestPriority, highestPriority);

    auto direct = requestFifo (threadId, wanted);

    if (direct.granted())
        return direct;

    auto throughKit = askRealtimeKit (threadId, wanted);

    if (throughKit.granted())
    {
        throughKit.why = std::move (direct.why);
        return throughKit;
    }

    return refused (direct.why + ", and " + throughKit.why);
}

RealtimeScheduling::Result RealtimeScheduling::requestFifo (pid_t threadId, int wanted)
{
    const auto allowed = kernel->allowedPriority (wanted);
    auto priority = wanted;
    auto error = kernel->makeFifo (threadId, priority);

    // Without the privilege to take any priority, the most that RLIMIT_RTPRIO allows.
    if (error == EPERM && allowed > 0 && allowed < wanted)
    {
        priority = allowed;
        error = kernel->makeFifo (threadId, priority);
    }

    if (error == 0)
        return { Result::Way::fifo, priority, {} };

    if (error == EPERM && allowed == 0)
        return refused ("the system allows this user no real-time priority (RLIMIT_RTPRIO is 0)");

    if (error == EPERM)
        return refused ("the system refused real-time priority " + std::to_string (priority)
                        + " although RLIMIT_RTPRIO allows it");

    return refused ("SCHED_FIFO could not be set (" + errorText (error) + ")");
}

} // namespace varrow
