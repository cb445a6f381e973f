#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace varrow
{

/** Makes a thread of this process real-time, the way desktop audio programs make their audio
    thread: SCHED_FIFO set directly where the system allows this user real-time priority, and
    otherwise through RealtimeKit (org.freedesktop.RealtimeKit1) on the system bus.

    @code
    varrow::RealtimeScheduling scheduling;
    const auto result = scheduling.request (audioThreadId);   // a kernel thread id, from gettid()
    log ("audio thread: " + result.describe());
    @endcode

    The system bus is the one libdbus would use: DBUS_SYSTEM_BUS_ADDRESS when set (read at every
    request), else the system's socket. Every wait on the bus is bounded (1 s, 3 s for the call
    that may start RealtimeKit), so a request takes milliseconds as a rule and 7 s at the very
    most, when the bus or RealtimeKit stop answering.
*/
class RealtimeScheduling
{
public:
    struct Result
    {
        enum class Way { fifo, realtimeKit, refused };

        Way way = Way::refused;

        /** The thread's real-time priority; 0 when refused. */
        int priority = 0;

        /** When refused, why both ways failed, in words a user understands ("..., and ...").
            When granted through RealtimeKit, why SCHED_FIFO could not be set directly. */
        std::string why;

        bool granted() const   { return way != Way::refused; }

        /** "SCHED_FIFO, priority 70", "through RealtimeKit, priority 20", or why it was refused. */
        std::string describe() const;
    };

    /** The kernel calls of the direct attempt. The default is the running kernel's; a test
        replaces it to be refused as a user without privilege is, even when it runs as root. */
    class Kernel
    {
    public:
        virtual ~Kernel() = default;

        /** The highest priority, up to `wanted`, that RLIMIT_RTPRIO lets this process take
            without privilege, once its soft limit has been raised towards the hard one as far as
            that helps; 0 for none. */
        virtual int allowedPriority (int wanted) = 0;

        /** Sets SCHED_FIFO | SCHED_RESET_ON_FORK at `priority` on the thread: 0, or the errno. */
        virtual int makeFifo (pid_t threadId, int priority) = 0;
    };

    /** The real kernel and system bus. */
    RealtimeScheduling();

    /** The direct attempt made through `kernel`; RealtimeKit still asked on the system bus. */
    explicit RealtimeScheduling (std::unique_ptr<Kernel> kernel);

    ~RealtimeScheduling();

    /** Makes the thread (a kernel thread id of this process, as gettid() gives) real-time at
        `wantedPriority` (1 to 99), or as near below it as it is allowed. Lowers this process's
        RLIMIT_RTTIME when asking RealtimeKit, which grants nothing to a process without that
        limit. Blocks while the bus answers. Message thread, before the thread's audio runs. */
    Result request (pid_t threadId, int wantedPriority = defaultPriority);

    /** Below the sound server's data thread (PipeWire's runs at 88), within the audio group's
        usual limit (Debian's is 95), above most other real-time threads. */
    static constexpr int defaultPriority = 70;

private:
    Result requestFifo (pid_t threadId, int wantedPriority);

    std::unique_ptr<Kernel> kernel;
};

} // namespace varrow
