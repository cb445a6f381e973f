/*
 * Keeps one process-wide count of work running alone: begins() pins the library and increments it,
 * ends() decrements it and wakes waiters, and waitUntilNone() sleeps until the count reaches zero
 * or the time runs out.
 */
#include "UnfinishedWork.h"
#include "varrow/platform/LibraryPin.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{

struct Count
{
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
};

Count& count()
{
    // Never destroyed: threads may still end while the program's statics go.
    static auto* c = new Count();
    return *c;
}

} // namespace

void UnfinishedWork::begins()
{
    varrow::LibraryPin::pinOwnLibrary();

    auto& c = count();
    const std::lock_guard<std::mutex> guard (c.lock);
    ++c.running;
}

void UnfinishedWork::ends()
{
    auto& c = count();

    {
        const std::lock_guard<std::mutex> guard (c.lock);
        --c.running;
    }

    // The lock is already released here, so a woken waiter can take it at once.
    c.changed.notify_all();
}

bool UnfinishedWork::waitUntilNone (int milliseconds)
{
    auto& c = count();
    std::unique_lock<std::mutex> guard (c.lock);
    return c.changed.wait_for (guard, std::chrono::milliseconds (milliseconds), [&c] { return c.running == 0; });
}
