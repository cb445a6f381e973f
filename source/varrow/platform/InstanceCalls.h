#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <utility>

namespace varrow
{

/** The calls an instance (a processor, or a part of it) has the message thread make: calls
    posted from any thread, the callbacks it hands to message boxes, choosers and openers, and
    its timers. Each runs only while the instance lives.

    Hosts destroy an instance on a thread of their own while the framework's message thread
    runs beside it (the VST3 and LV2 wrappers run the message loop on a thread of theirs on
    Linux), so a call that found the instance alive may still be running while it goes.
    close(), the first thing the instance's destructor does, makes every call that has not
    started do nothing and waits for one that is running on another thread. It waits for
    nothing else: not when the running call is on the closing thread itself (an instance
    destroyed on the message thread, from one of its own calls or not), nor for the message
    thread to reach anything, so a message thread that is busy elsewhere or waiting for the
    closing thread cannot hold it. A call must not itself wait for another thread, as close()
    may be waiting for it.

    @code
    calls.post ([this] { launchRequest(); });                         // from any thread
    messages.show (..., calls.guard ([this] { browse(); }));          // a callback kept by others
    InstanceCalls::Timer releaser { calls, [this] { release(); } };   // ticks on the message thread

    ~Owner() { calls.close(); ... }
    @endcode
*/
class InstanceCalls final
{
public:
    InstanceCalls();

    /** Closes, if the owner has not. */
    ~InstanceCalls();

    /** Runs `call` on the message thread soon, unless this closes first. Any thread. */
    void post (std::function<void()> call) const;

    /** A callback for others to keep and call, on the message thread, whenever they like: it
        runs `callback` with its arguments while this is open and does nothing afterwards. */
    template <typename Callback>
    auto guard (Callback callback) const
    {
        return [gate = gate, callback = std::move (callback)] (auto&&... arguments)
        {
            runIfOpen (*gate, nullptr, [&] { callback (std::forward<decltype (arguments)> (arguments)...); });
        };
    }

    /** From now on, no call runs; returns once a call running on another thread has ended.
        Any thread; again is harmless. */
    void close();

    /** Destroys what belongs to the message thread (a window, a chooser, one of the framework's
        timers) where it may be destroyed: at once on the message thread, else on it soon.
        When the framework stops its message loop before then, what was handed over is
        destroyed with the loop's last messages. */
    template <typename Object>
    static void destroyOnMessageThread (std::unique_ptr<Object> object)
    {
        if (object == nullptr || juce::MessageManager::existsAndIsCurrentThread())
            return;

        juce::MessageManager::callAsync ([owned = std::shared_ptr<Object> (std::move (object))] {});
    }

    //==============================================================================
    /** A repeating timer whose ticks are calls of an InstanceCalls: none runs once it has
        closed or the timer has stopped, and one running on another thread is waited for.
        Unlike the framework's own timer it may be stopped and destroyed on any thread: the
        framework's timer behind it goes on the message thread. A tick may stop and restart its
        timer, but not destroy it. */
    class Timer final
    {
    public:
        Timer (const InstanceCalls& calls, std::function<void()> onTick);
        ~Timer();

        /** (Re)starts ticking every `milliseconds`. Any thread. */
        void start (int milliseconds);

        /** Stops ticking; returns once a tick running on another thread has ended. Any thread,
            a tick of its own included. */
        void stop();

        bool isRunning() const noexcept;

        Timer (const Timer&) = delete;
        Timer& operator= (const Timer&) = delete;

    private:
        class Ticker;
        std::unique_ptr<Ticker> ticker;
    };

    InstanceCalls (const InstanceCalls&) = delete;
    InstanceCalls& operator= (const InstanceCalls&) = delete;

private:
    struct Gate;

    /** Runs `call` here unless the gate is closed or `stopped` (guarded by the gate) is set,
        counting it as running meanwhile. */
    static bool runIfOpen (Gate& gate, const bool* stopped, const std::function<void()>& call);

    std::shared_ptr<Gate> gate;
};

} // namespace varrow
