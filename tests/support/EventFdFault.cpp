/*
 * Replaces eventfd for the whole test program: while an EventFdFault lives, a process-wide atomic
 * flag makes every call fail with EMFILE, and otherwise the call goes to the next definition that
 * dlsym finds.
 */
#include "support/EventFdFault.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/eventfd.h>

namespace
{
std::atomic<bool> failing { false };
} // namespace

extern "C" int eventfd (unsigned int count, int flags) noexcept
{
    if (failing)
    {
        errno = EMFILE;
        return -1;
    }

    using EventFdFn = int (*) (unsigned int, int);
    static const auto real = reinterpret_cast<EventFdFn> (dlsym (RTLD_NEXT, "eventfd"));
    return real (count, flags);
}

namespace quorvel::test
{

EventFdFault::EventFdFault()    { failing = true; }
EventFdFault::~EventFdFault()   { failing = false; }

} // namespace quorvel::test
