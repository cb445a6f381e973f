#include "InstanceCalls.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace varrow
{

/** What the calls and their owner share: whether it is open, and the calls running now. */
struct InstanceCalls::Gate
{
    struct Running
    {
        std::thread::id thread;
        const bool* stopped;   // the timer's flag it runs for, or none
    };

    /** Waits, with `lock` held on `mutex`, until no call that `matches` runs on another thread. */
    template <typename Matches>
    void waitForOthers (std::unique_lock<std::mutex>& lock, Matches&& matches)
    {
        const auto here = std::this_thread::get_id();

        ended.wait (lock, [&]
        {
            return std::none_of (running.begin(), running.end(),
                                 [&] (const Running& r) { return r.thread != here && matches (r); });
        });
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool open = true;
    std::vector<Running> running;   // a call may run another, and a closing thread may run one
};

InstanceCalls::InstanceCalls() : gate (std::make_shared<Gate>()) {}

InstanceCalls::~InstanceCalls()
{
    close();
}

void InstanceCalls::post (std::function<void()> call) const
{
    juce::MessageManager::callAsync ([g = gate, c = std::move (call)] { runIfOpen (*g, nullptr, c); });
}

void InstanceCalls::close()
{
    std::unique_lock<std::mutex> lock (gate->mutex);
    gate->open = false;
    gate->waitForOthers (lock, [] (const Gate::Running&) { return true; });
}

bool InstanceCalls::runIfOpen (Gate& gate, const bool* stopped, const std::function<void()>& call)
{
    const auto here = std::this_thread::get_id();

    {
        const std::lock_guard<std::mutex> lock (gate.mutex);

        if (! gate.open || (stopped != nullptr && *stopped))
            return false;

        gate.running.push_back ({ here, stopped });
    }

    struct Leave
    {
        ~Leave()
        {
            {
                const std::lock_guard<std::mutex> lock (g.mutex);
                const auto mine = std::find_if (g.running.begin(), g.running.end(),
                                                [this] (const Gate::Running& r) { return r.thread == thread && r.stopped == flag; });
                jassert (mine != g.running.end());
                g.running.erase (mine);
            }

            g.ended.notify_all();
        }

        Gate& g;
        std::thread::id thread;
        const bool* flag;
    } const leave { gate, here, stopped };

    call();
    return true;
}

//==============================================================================
/** The framework's timer behind a Timer, with the flag that stops its ticks. */
class InstanceCalls::Timer::Ticker final : public juce::Timer
{
public:
    Ticker (std::shared_ptr<Gate> g, std::function<void()> t) : gate (std::move (g)), onTick (std::move (t)) {}
    ~Ticker() override   { stopTimer(); }

    void timerCallback() override   { runIfOpen (*gate, &stopped, onTick); }

    const std::shared_ptr<Gate> gate;
    const std::function<void()> onTick;
    bool stopped = true;   // guarded by the gate's mutex
};

InstanceCalls::Timer::Timer (const InstanceCalls& calls, std::function<void()> onTick)
    : ticker (std::make_unique<Ticker> (calls.gate, std::move (onTick)))
{
}

InstanceCalls::Timer::~Timer()
{
    stop();

    // The framework may be about to call a timer it took from its list just before it was
    // stopped; on the message thread that call has either come or will find nothing to do.
    destroyOnMessageThread (std::move (ticker));
}

void InstanceCalls::Timer::start (int milliseconds)
{
    {
        const std::lock_guard<std::mutex> lock (ticker->gate->mutex);
        ticker->stopped = false;
    }

    ticker->startTimer (milliseconds);
}

void InstanceCalls::Timer::stop()
{
    auto& gate = *ticker->gate;

    {
        const std::lock_guard<std::mutex> lock (gate.mutex);
        ticker->stopped = true;
    }

    ticker->stopTimer();

    std::unique_lock<std::mutex> lock (gate.mutex);
    gate.waitForOthers (lock, [this] (const Gate::Running& r) { return r.stopped == &ticker->stopped; });
}

bool InstanceCalls::Timer::isRunning() const noexcept
{
    return ticker->isTimerRunning();
}

} // namespace varrow
