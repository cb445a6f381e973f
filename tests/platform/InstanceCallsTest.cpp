#include "varrow/platform/InstanceCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace juce
{
// The framework's own message pump, which its modal loops use; those are not built here.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// The test program's main thread is the framework's message thread; "the host's thread" below is
// one of the test's own, as a host destroys an instance on its thread.
namespace
{

constexpr int boundMs = 5000;

/** Runs the message loop until done() or for at most `milliseconds`; whether done() came. */
bool dispatchUntil (const std::function<bool()>& done, int milliseconds = boundMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::yield();

    return done();
}

/** Waits on this thread until done() or for at most `milliseconds`; whether done() came. */
bool waitUntil (const std::function<bool()>& done, int milliseconds = boundMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        std::this_thread::yield();

    return done();
}

/** Runs every message posted before this call: the queue keeps its order. */
void dispatchWhatIsPosted()
{
    auto reached = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    ASSERT_TRUE (dispatchUntil ([&] { return reached->load(); }));
}

} // namespace

TEST (InstanceCalls, APostedCallRunsOnTheMessageThreadUntilClosed)
{
    varrow::InstanceCalls calls;
    std::atomic<int> ran { 0 };
    std::atomic<bool> onMessageThread { false };

    std::thread ([&] { calls.post ([&] { onMessageThread = juce::MessageManager::existsAndIsCurrentThread(); ++ran; }); }).join();
    dispatchWhatIsPosted();
    EXPECT_EQ (ran, 1);
    EXPECT_TRUE (onMessageThread);

    // Posted, then closed before the message thread came to it.
    calls.post ([&] { ++ran; });
    std::thread ([&] { calls.close(); }).join();
    dispatchWhatIsPosted();
    calls.post ([&] { ++ran; });
    dispatchWhatIsPosted();
    EXPECT_EQ (ran, 1);
}

TEST (InstanceCalls, AGuardedCallbackRunsWithItsArgumentsUntilClosed)
{
    varrow::InstanceCalls calls;
    juce::StringArray heard;
    const std::function<void (const juce::String&, int)> callback
        = calls.guard ([&] (const juce::String& text, int n) { heard.add (text + juce::String (n)); });

    callback ("a", 1);
    calls.close();
    callback ("b", 2);

    EXPECT_EQ (heard, juce::StringArray ("a1"));
}

// The host destroys the instance while the message thread runs one of its calls: the
// destruction waits until the call has ended, and nothing runs afterwards.
TEST (InstanceCalls, ClosingOnTheHostsThreadWaitsForTheCallRunningOnTheMessageThread)
{
    auto calls = std::make_unique<varrow::InstanceCalls>();
    std::atomic<bool> started { false }, closing { false }, closed { false }, ended { false };
    std::atomic<bool> closedWhileRunning { false }, endedBeforeClosed { false };
    std::atomic<int> ran { 0 };

    calls->post ([&]
    {
        ++ran;
        started = true;
        waitUntil ([&] { return closing.load(); });
        // The host is in close() now; it must not come back while this call runs.
        closedWhileRunning = waitUntil ([&] { return closed.load(); }, 200);
        ended = true;
    });
    calls->post ([&] { ++ran; });

    std::thread host ([&]
    {
        if (! waitUntil ([&] { return started.load(); }))
            return;

        closing = true;
        calls->close();
        endedBeforeClosed = ended.load();
        closed = true;
    });

    EXPECT_TRUE (dispatchUntil ([&] { return closed.load(); }));
    host.join();
    dispatchWhatIsPosted();

    EXPECT_FALSE (closedWhileRunning);
    EXPECT_TRUE (endedBeforeClosed);
    EXPECT_EQ (ran, 1);
}

// An instance destroyed from one of its own calls, on the message thread: close() returns at
// once, and the rest of the call still runs.
TEST (InstanceCalls, ClosingFromOneOfItsOwnCallsReturnsAtOnce)
{
    varrow::InstanceCalls calls;
    std::atomic<bool> finished { false };

    calls.post ([&]
    {
        calls.close();
        finished = true;
    });

    EXPECT_TRUE (dispatchUntil ([&] { return finished.load(); }));
}

// Closing waits for nothing but a running call: not for a message thread that is held
// elsewhere, waiting for the host's thread, nor for one the host's thread holds.
TEST (InstanceCalls, ClosingDoesNotWaitForAMessageThreadThatWaitsForTheHostsThread)
{
    varrow::InstanceCalls calls;
    std::atomic<bool> waiting { false }, closed { false }, closedInTime { false };
    std::atomic<int> ran { 0 };

    juce::MessageManager::callAsync ([&]
    {
        waiting = true;
        closedInTime = waitUntil ([&] { return closed.load(); });
    });
    calls.post ([&] { ++ran; });

    std::thread host ([&]
    {
        waitUntil ([&] { return waiting.load(); });
        calls.close();
        closed = true;
    });

    EXPECT_TRUE (dispatchUntil ([&] { return closed.load(); }));
    host.join();
    dispatchWhatIsPosted();

    EXPECT_TRUE (closedInTime);
    EXPECT_EQ (ran, 0);
}

TEST (InstanceCalls, ClosingWhileTheHostsThreadHoldsTheMessageThreadReturns)
{
    varrow::InstanceCalls calls;
    std::atomic<bool> closed { false };
    std::atomic<int> ran { 0 };

    std::thread host ([&]
    {
        const juce::MessageManagerLock held;
        calls.post ([&] { ++ran; });
        calls.close();
        closed = true;
    });

    EXPECT_TRUE (dispatchUntil ([&] { return closed.load(); }));
    host.join();
    dispatchWhatIsPosted();
    EXPECT_EQ (ran, 0);
}

TEST (InstanceCalls, ATimerTicksOnTheMessageThreadUntilStoppedOrClosed)
{
    varrow::InstanceCalls calls;
    std::atomic<int> ticks { 0 };
    varrow::InstanceCalls::Timer timer (calls, [&] { ++ticks; });

    timer.start (1);
    ASSERT_TRUE (dispatchUntil ([&] { return ticks >= 3; }));

    timer.stop();
    EXPECT_FALSE (timer.isRunning());
    auto seen = ticks.load();
    dispatchUntil ([&] { return ticks > seen; }, 100);   // none may come
    EXPECT_EQ (ticks, seen);

    timer.start (1);
    ASSERT_TRUE (dispatchUntil ([&] { return ticks > seen; }));

    calls.close();
    seen = ticks.load();
    dispatchUntil ([&] { return ticks > seen; }, 100);
    EXPECT_EQ (ticks, seen);
}

// The host's thread destroys a timer, and then what its ticks use, while the message thread
// ticks it: no tick may run once the timer's destructor has returned.
TEST (InstanceCalls, ATimerDestroyedOnTheHostsThreadWhileItTicksNeverTicksAgain)
{
    varrow::InstanceCalls calls;
    std::atomic<int> lateTicks { 0 };
    std::atomic<int> roundsDone { 0 };
    std::atomic<bool> givenUp { false };
    constexpr int rounds = 100;

    std::thread host ([&]
    {
        for (int round = 0; round < rounds && ! givenUp; ++round)
        {
            auto alive = std::make_shared<std::atomic<bool>> (true);
            auto started = std::make_shared<std::atomic<int>> (0);
            auto timer = std::make_unique<varrow::InstanceCalls::Timer> (calls, [alive, started, &lateTicks]
            {
                ++*started;

                // Alive from its start to its end, however long it takes.
                for (int i = 0; i < 100; ++i)
                {
                    if (! *alive)
                        ++lateTicks;

                    std::this_thread::yield();
                }
            });

            timer->start (1);
            waitUntil ([&] { return *started > round % 3 || givenUp; });   // mostly in the middle of a tick
            timer = nullptr;
            *alive = false;
            ++roundsDone;
        }
    });

    // Each round is bounded, not the whole run: on a loaded machine every round takes several
    // hand-overs between threads.
    for (int seen = 0; seen < rounds; seen = roundsDone)
        if (! dispatchUntil ([&] { return roundsDone > seen; }))
            break;

    givenUp = true;
    host.join();
    EXPECT_EQ (roundsDone, rounds);
    dispatchWhatIsPosted();
    EXPECT_EQ (lateTicks, 0);
}
