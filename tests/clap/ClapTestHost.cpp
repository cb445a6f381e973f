/*
 * A small CLAP host for tests: it creates one plug-in instance from a factory and records how the
 * plug-in uses the host. The host extensions are static tables whose callbacks recover the
 * ClapTestHost from host_data, tally each call, and record misuse such as main-thread calls made
 * from another thread or unknown timer and fd ids. The main thread is whichever thread builds the
 * first host. The audio thread is a thread-local flag that process, start_processing,
 * stop_processing and onAudioThread set while they run. runMainLoop stands in for a host's event
 * loop across every live host: it answers callback and flush requests, polls registered fds and
 * fires due timers. Output events from process or flush go into a preallocated vector that
 * takeOutEvents drains.
 */
#include "ClapTestHost.h"

#include <algorithm>
#include <poll.h>
#include <thread>

namespace quorvel::clap_test
{

namespace
{

// Set by the first ClapTestHost constructed. isMainThread compares against it, so the first host
// must be built on the thread that acts as main.
std::thread::id mainThreadId;
// Per thread, and true only inside an AudioThreadScope on that thread.
thread_local bool runningAsAudioThread = false;
// Every host constructed and not yet destroyed. runMainLoop serves all of them together.
std::vector<ClapTestHost*> liveHosts;

// At namespace scope, so that a process call meets no guarded static initialisation.
std::atomic<int64_t> steadyTime { 0 };

// Stands in whenever a caller passes no events, so the plug-in always receives a valid, empty
// input list.
uint32_t noEventCount (const clap_input_events*)   { return 0; }
const clap_event_header* noEvent (const clap_input_events*, uint32_t)   { return nullptr; }
const clap_input_events noEvents { nullptr, noEventCount, noEvent };

/** Marks the calling thread as the audio thread while alive. */
struct AudioThreadScope
{
    // Saves the previous value, so a nested scope restores the outer value instead of clearing it.
    AudioThreadScope() noexcept : previous (runningAsAudioThread)   { runningAsAudioThread = true; }
    ~AudioThreadScope()   { runningAsAudioThread = previous; }

    const bool previous;
};

// Clamped at 0, so a deadline already past gives an immediate poll rather than a negative timeout,
// which poll treats as waiting forever.
int millisecondsUntil (std::chrono::steady_clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (t - std::chrono::steady_clock::now()).count();
    return (int) std::max<long long> (0, left);
}

} // namespace

//==============================================================================
const clap_host_thread_check ClapTestHost::threadCheck {
    [] (const clap_host*) { return isMainThread(); },
    [] (const clap_host*) { return isAudioThread(); },
};

// Ids are allocated from nextTimerId. A new timer first falls due one period after it is
// registered.
const clap_host_timer_support ClapTestHost::timerSupport {
    [] (const clap_host* h, uint32_t periodMs, clap_id* id)
    {
        auto& self = from (h);
        self.requireMainThread ("register_timer");

        if (id == nullptr)
        {
            self.recordMisuse ("register_timer without a place for the id");
            return false;
        }

        *id = self.nextTimerId++;
        self.liveTimers.push_back ({ *id, periodMs, std::chrono::steady_clock::now() + std::chrono::milliseconds (periodMs) });
        ++self.tally.timersRegistered;
        return true;
    },
    [] (const clap_host* h, clap_id id)
    {
        auto& self = from (h);
        self.requireMainThread ("unregister_timer");
        auto& timers = self.liveTimers;
        // Unregistering an unknown id is recorded and refused. A timer removed while runMainLoop
        // is firing is skipped, because that loop checks the id again.
        const auto it = std::find_if (timers.begin(), timers.end(), [id] (const Timer& t) { return t.id == id; });

        if (it == timers.end())
        {
            self.recordMisuse ("unregister_timer of unknown timer " + std::to_string (id));
            return false;
        }

        timers.erase (it);
        return true;
    },
};

const clap_host_posix_fd_support ClapTestHost::posixFdSupport {
    [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        self.requireMainThread ("register_fd");
        auto& fds = self.liveFds;

        // A second registration of the same fd is recorded as misuse and refused, so each fd
        // appears at most once in liveFds.
        if (std::any_of (fds.begin(), fds.end(), [fd] (const Fd& f) { return f.fd == fd; }))
        {
            self.recordMisuse ("register_fd of fd " + std::to_string (fd) + " twice");
            return false;
        }

        fds.push_back ({ fd, flags });
        ++self.tally.fdsRegistered;
        return true;
    },
    [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        self.requireMainThread ("modify_fd");
        auto& fds = self.liveFds;
        const auto it = std::find_if (fds.begin(), fds.end(), [fd] (const Fd& f) { return f.fd == fd; });

        if (it == fds.end())
        {
            self.recordMisuse ("modify_fd of unknown fd " + std::to_string (fd));
            return false;
        }

        it->flags = flags;
        ++self.tally.fdsModified;
        return true;
    },
    [] (const clap_host* h, int fd)
    {
        auto& self = from (h);
        self.requireMainThread ("unregister_fd");
        auto& fds = self.liveFds;
        const auto it = std::find_if (fds.begin(), fds.end(), [fd] (const Fd& f) { return f.fd == fd; });

        if (it == fds.end())
        {
            self.recordMisuse ("unregister_fd of unknown fd " + std::to_string (fd));
            return false;
        }

        fds.erase (it);
        return true;
    },
};

// In struct order: resize_hints_changed, request_resize, request_show, request_hide, closed.
// request_resize only records the size asked for and accepts it without resizing any window.
// request_show and request_hide always return false.
const clap_host_gui ClapTestHost::hostGui {
    [] (const clap_host* h) { from (h).requireMainThread ("gui.resize_hints_changed"); },
    [] (const clap_host* h, uint32_t width, uint32_t height)
    {
        auto& tally = from (h).tally;
        tally.lastResizeWidth = width;
        tally.lastResizeHeight = height;
        ++tally.resizeRequests;
        return true;
    },
    [] (const clap_host*) { return false; },
    [] (const clap_host*) { return false; },
    [] (const clap_host* h, bool) { from (h).requireMainThread ("gui.closed"); ++from (h).tally.guiClosed; },
};

const clap_host_params ClapTestHost::hostParams {
    [] (const clap_host* h, clap_param_rescan_flags) { from (h).requireMainThread ("params.rescan"); ++from (h).tally.paramRescans; },
    [] (const clap_host* h, clap_id, clap_param_clear_flags) { from (h).requireMainThread ("params.clear"); },
    [] (const clap_host* h)
    {
        // request_flush may come from any thread, so it only sets the atomic flag. handleRequests
        // performs the flush later, on the main thread.
        auto& self = from (h);
        self.flushRequested = true;
        ++self.tally.flushRequests;   // counted only: a test reads it on the main thread after the call
    },
};

const clap_host_state ClapTestHost::hostState {
    [] (const clap_host* h) { from (h).requireMainThread ("state.mark_dirty"); ++from (h).tally.markDirty; },
};

const clap_host_latency ClapTestHost::hostLatency {
    [] (const clap_host* h) { from (h).requireMainThread ("latency.changed"); ++from (h).tally.latencyChanges; },
};

const clap_host_audio_ports ClapTestHost::hostAudioPorts {
    [] (const clap_host* h, uint32_t) { from (h).requireMainThread ("audio_ports.is_rescan_flag_supported"); return true; },
    [] (const clap_host* h, uint32_t) { from (h).requireMainThread ("audio_ports.rescan"); ++from (h).tally.portRescans; },
};

const clap_host_audio_ports_config ClapTestHost::hostPortsConfig {
    [] (const clap_host* h) { from (h).requireMainThread ("audio_ports_config.rescan"); },
};

const clap_host_log ClapTestHost::hostLog {
    [] (const clap_host* h, clap_log_severity severity, const char* message)
    {
        auto& self = from (h);
        // Logging may come from any thread, so the list is guarded by recordLock. A null message
        // is stored as "(null)".
        const std::lock_guard<std::mutex> lock (self.recordLock);
        self.logged.emplace_back (severity, message != nullptr ? message : "(null)");
    },
};

//==============================================================================
ClapTestHost::ClapTestHost (const clap_plugin_factory& factory) : ClapTestHost (factory, Options {}) {}

ClapTestHost::ClapTestHost (const clap_plugin_factory& factory, Options hostOptions)
    : pluginFactory (factory), options (hostOptions)
{
    if (mainThreadId == std::thread::id())
        mainThreadId = std::this_thread::get_id();

    // host_data is this, which from() casts back in every callback.
    clapHost = { CLAP_VERSION, this, "Quorvel test host", "Varrow", "", "1.0",
                 getExtension, requestRestart, requestProcess, requestCallback };
    outList = { this, pushOutEvent };
    // Reserved so that pushOutEvent can append up to 4096 events without reallocating during a
    // process call. Past that, events are refused.
    outEvents.reserve (4096);
    // Registered so that runMainLoop serves this host. The destructor removes it again.
    liveHosts.push_back (this);
}

ClapTestHost::~ClapTestHost()
{
    // The plug-in is destroyed before the host leaves liveHosts, so its teardown callbacks still
    // reach a live host.
    destroyPlugin();
    liveHosts.erase (std::remove (liveHosts.begin(), liveHosts.end(), this), liveHosts.end());
}

bool ClapTestHost::create (const char* id)
{
    return createWithoutInit (id) && init();
}

bool ClapTestHost::createWithoutInit (const char* id)
{
    instance = pluginFactory.create_plugin (&pluginFactory, &clapHost, id);
    return instance != nullptr;
}

bool ClapTestHost::init()
{
    requireMainThread ("(host) init");

    // On a failed init the instance is destroyed and cleared at once, so a later destroyPlugin
    // does nothing.
    if (! instance->init (instance))
    {
        instance->destroy (instance);
        instance = nullptr;
        return false;
    }

    return true;
}

bool ClapTestHost::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    requireMainThread ("(host) activate");

    // Activating twice is recorded but still forwarded, so the plug-in's own answer is what the
    // test sees.
    if (active)
        recordMisuse ("(host) activate while active");

    active = instance->activate (instance, sampleRate, minFrames, maxFrames);
    return active;
}

void ClapTestHost::deactivate()
{
    // Processing is stopped before deactivate, as CLAP requires.
    if (processing)
        stopProcessing();

    if (active)
        instance->deactivate (instance);

    active = false;
}

bool ClapTestHost::startProcessing()
{
    // start_processing is an audio-thread call, so the audio flag is set around it; stopProcessing
    // does the same.
    const AudioThreadScope audio;
    processing = instance->start_processing (instance);
    return processing;
}

void ClapTestHost::stopProcessing()
{
    const AudioThreadScope audio;

    if (processing)
        instance->stop_processing (instance);

    processing = false;
}

bool ClapTestHost::createGui (const char* api, bool floating)
{
    const auto* g = gui();
    // Fails when the plug-in has no GUI extension. guiCreated decides whether destroyGui calls
    // destroy.
    guiCreated = g != nullptr && g->create (instance, api, floating);
    return guiCreated;
}

void ClapTestHost::destroyGui()
{
    if (guiCreated)
        gui()->destroy (instance);

    guiCreated = false;
}

XWindow ClapTestHost::openEditor (Display* display, int x, int y, XWindow& parent)
{
    // Cleared first, so the caller sees 0 when no window was made. If set_parent or show fails,
    // parent stays set, so the caller can still destroy it.
    parent = 0;
    const auto* g = gui();

    if (g == nullptr || ! createGui())
        return 0;

    uint32_t width = 0, height = 0;
    g->get_size (instance, &width, &height);
    // Clamped to 1, since an X window cannot be zero wide or high.
    parent = createParentWindow (display, x, y, std::max (width, 1u), std::max (height, 1u));

    clap_window window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;

    if (! g->set_parent (instance, &window) || ! g->show (instance))
        return 0;

    XWindow child = 0;
    // First waits for the editor window to appear as a viewable child, then runs 300 ms more.
    runMainLoop (patienceMs, [&] { child = firstChild (display, parent); return child != 0 && isViewable (display, child); });
    runMainLoop (300);   // painted and ready for input
    return child;
}

void ClapTestHost::destroyPlugin()
{
    if (instance == nullptr)
        return;

    // Tears down in order: GUI first, then deactivate (which stops processing first), then
    // destroy.
    destroyGui();
    deactivate();
    instance->destroy (instance);
    instance = nullptr;
    guiCreated = false;
}

clap_process_status ClapTestHost::process (float* const* inputs, float* const* outputs, uint32_t channels,
                                           uint32_t frames, const ClapInputEvents* events,
                                           const clap_event_transport* transport) noexcept
{
    const AudioThreadScope audio;
    // One input port and one output port with the same channel count, zero latency and no constant
    // mask.
    clap_audio_buffer in { const_cast<float**> (inputs), nullptr, channels, 0, 0 };
    clap_audio_buffer out { const_cast<float**> (outputs), nullptr, channels, 0, 0 };

    // steadyTime is shared by every host and advances by the frame count on each call. fetch_add
    // returns the old value, so the first call gets 0 and the next 512-frame call gets 512.
    const clap_process p { steadyTime.fetch_add (frames), frames, transport, &in, &out, 1, 1,
                           events != nullptr ? events->list() : &noEvents, &outList };
    return instance->process (instance, &p);
}

void ClapTestHost::flush (const ClapInputEvents* events)
{
    const auto* in = events != nullptr ? events->list() : &noEvents;
    const auto* p = params();

    if (p == nullptr)
        return;

    ++tally.flushes;

    // While active, flush must run on the audio thread, so it runs on a fresh thread marked as
    // audio and joined. While inactive, it runs on the caller's thread.
    if (active)
        onAudioThread ([&] { p->flush (instance, in, &outList); });
    else
        p->flush (instance, in, &outList);
}

void ClapTestHost::onAudioThread (const std::function<void()>& job)
{
    // Capturing job by reference is sound here, because join waits for the thread to finish before
    // job goes out of scope.
    std::thread thread ([&job]
    {
        const AudioThreadScope audio;
        job();
    });
    thread.join();
}

std::vector<OutEvent> ClapTestHost::takeOutEvents()
{
    // Copies, then clears. clear keeps the reserved capacity, so later pushes during process still
    // do not allocate.
    std::vector<OutEvent> taken (outEvents.begin(), outEvents.end());
    outEvents.clear();
    return taken;
}

bool ClapTestHost::pushOutEvent (const clap_output_events* list, const clap_event_header* e)
{
    auto& self = *static_cast<ClapTestHost*> (list->ctx);

    // A null event is refused, and a full vector refuses rather than grows.
    if (e == nullptr || self.outEvents.size() == self.outEvents.capacity())
        return false;

    OutEvent out;
    out.type = e->type;
    out.space = e->space_id;
    out.time = e->time;

    // param and value are filled only for core param-value and gesture events that are large
    // enough. Every other event keeps OutEvent's defaults for those two fields.
    if (e->space_id == CLAP_CORE_EVENT_SPACE_ID)
    {
        if (e->type == CLAP_EVENT_PARAM_VALUE && e->size >= sizeof (clap_event_param_value))
        {
            const auto* v = reinterpret_cast<const clap_event_param_value*> (e);
            out.param = v->param_id;
            out.value = v->value;
        }
        else if ((e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
                 && e->size >= sizeof (clap_event_param_gesture))
        {
            out.param = reinterpret_cast<const clap_event_param_gesture*> (e)->param_id;
        }
    }

    self.outEvents.push_back (out);
    return true;
}

//==============================================================================
void ClapTestHost::runMainLoop (int milliseconds, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    for (;;)
    {
        bool handledRequest = false;

        // Iterates a copy, since a callback may construct or destroy hosts. handleRequests is
        // called before the ||, so every host is served even after one has handled something.
        for (auto* h : std::vector<ClapTestHost*> (liveHosts))
            handledRequest = h->handleRequests() || handledRequest;

        // done is checked after requests and before any wait. With no done function, the loop runs
        // for the whole time.
        if (done && done())
            return;

        if (std::chrono::steady_clock::now() >= end)
            return;

        // Starts from the end time and moves earlier for each timer due sooner.
        auto next = end;

        for (const auto* h : liveHosts)
            for (const auto& t : h->liveTimers)
                next = std::min (next, t.due);

        std::vector<pollfd> polled;
        std::vector<ClapTestHost*> owners;

        for (auto* h : liveHosts)
        {
            for (const auto& f : h->liveFds)
            {
                short events = 0;
                events |= (f.flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0;
                events |= (f.flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0;
                polled.push_back ({ f.fd, events, 0 });
                owners.push_back (h);
            }
        }

        // Requests that arrive during the wait are answered within 5 ms.
        const int timeout = handledRequest ? 0 : std::min (5, millisecondsUntil (next));
        // With no fds, poll simply sleeps. For example, a handled request gives a timeout of 0, a
        // timer due in 2 ms gives 2, and nothing due for a second gives 5.
        const int ready = poll (polled.data(), polled.size(), timeout);

        for (size_t i = 0; ready > 0 && i < polled.size(); ++i)
        {
            if (polled[i].revents == 0)
                continue;

            auto* h = owners[i];
            const int fd = polled[i].fd;

            // An earlier callback in this round may have unregistered it.
            if (h->instance == nullptr
                || std::none_of (h->liveFds.begin(), h->liveFds.end(), [fd] (const Fd& f) { return f.fd == fd; }))
                continue;

            clap_posix_fd_flags_t flags = 0;
            flags |= (polled[i].revents & POLLIN) != 0 ? (clap_posix_fd_flags_t) CLAP_POSIX_FD_READ : 0u;
            flags |= (polled[i].revents & POLLOUT) != 0 ? (clap_posix_fd_flags_t) CLAP_POSIX_FD_WRITE : 0u;
            flags |= (polled[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? (clap_posix_fd_flags_t) CLAP_POSIX_FD_ERROR : 0u;

            // POLLNVAL means the fd was closed while it was still registered.
            if ((polled[i].revents & POLLNVAL) != 0)
                h->recordMisuse ("registered fd " + std::to_string (fd) + " is not open");

            if (const auto* ext = h->extension<clap_plugin_posix_fd_support> (CLAP_EXT_POSIX_FD_SUPPORT))
            {
                ++h->tally.fdCallbacks;
                ext->on_fd (h->instance, fd, flags);
            }
            else
            {
                h->recordMisuse ("fd registered without clap.posix-fd-support");
            }
        }

        const auto now = std::chrono::steady_clock::now();

        for (auto* h : std::vector<ClapTestHost*> (liveHosts))
        {
            std::vector<clap_id> due;

            for (auto& t : h->liveTimers)
            {
                // Rescheduled from now rather than from the old due time, so a late loop fires a
                // timer once instead of catching up. A period of 0 becomes 1 ms.
                if (t.due <= now)
                {
                    due.push_back (t.id);
                    t.due = now + std::chrono::milliseconds (std::max<uint32_t> (1, t.periodMs));
                }
            }

            for (const auto id : due)
            {
                // Checked again because an earlier on_timer in this round may have unregistered
                // this timer or destroyed the plug-in.
                if (h->instance == nullptr
                    || std::none_of (h->liveTimers.begin(), h->liveTimers.end(), [id] (const Timer& t) { return t.id == id; }))
                    continue;

                if (const auto* ext = h->extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT))
                {
                    ++h->tally.timerCallbacks;
                    ext->on_timer (h->instance, id);
                }
                else
                {
                    h->recordMisuse ("timer registered without clap.timer-support");
                }
            }
        }
    }
}

bool ClapTestHost::handleRequests()
{
    if (instance == nullptr)
        return false;

    bool handled = false;

    // exchange reads and clears the flag in one step, so a request arriving after it is seen on
    // the next round.
    if (callbackRequested.exchange (false))
    {
        instance->on_main_thread (instance);
        handled = true;
    }

    // While processing, the next process call takes the plug-in's events.
    if (! processing && flushRequested.exchange (false))
    {
        flush();
        handled = true;
    }

    return handled;
}

//==============================================================================
std::vector<std::string> ClapTestHost::misuse() const
{
    // Returns a copy taken under the lock, since other threads may record misuse at the same time.
    const std::lock_guard<std::mutex> lock (recordLock);
    return misuseLines;
}

std::vector<std::pair<clap_log_severity, std::string>> ClapTestHost::logLines() const
{
    const std::lock_guard<std::mutex> lock (recordLock);
    return logged;
}

bool ClapTestHost::isMainThread() noexcept
{
    return std::this_thread::get_id() == mainThreadId;
}

bool ClapTestHost::isAudioThread() noexcept
{
    return runningAsAudioThread;
}

void ClapTestHost::recordMisuse (const std::string& what) const
{
    const std::lock_guard<std::mutex> lock (recordLock);
    misuseLines.push_back (what);
}

void ClapTestHost::requireMainThread (const char* call) const
{
    if (! isMainThread())
        recordMisuse (std::string (call) + " called off the main thread");
}

ClapTestHost& ClapTestHost::from (const clap_host* host)
{
    return *static_cast<ClapTestHost*> (host->host_data);
}

const void* ClapTestHost::getExtension (const clap_host* h, const char* id)
{
    const auto& self = from (h);
    const std::string name (id != nullptr ? id : "");

    if (name == CLAP_EXT_THREAD_CHECK)       return &threadCheck;
    if (name == CLAP_EXT_GUI)                return &hostGui;
    if (name == CLAP_EXT_PARAMS)             return &hostParams;
    if (name == CLAP_EXT_STATE)              return &hostState;
    if (name == CLAP_EXT_LATENCY)            return &hostLatency;
    if (name == CLAP_EXT_AUDIO_PORTS)        return &hostAudioPorts;
    if (name == CLAP_EXT_AUDIO_PORTS_CONFIG) return &hostPortsConfig;
    if (name == CLAP_EXT_LOG)                return &hostLog;
    // Timer and fd support are offered only when the options enable them, so a test can run the
    // plug-in without either.
    if (name == CLAP_EXT_TIMER_SUPPORT)      return self.options.timerSupport ? &timerSupport : nullptr;
    if (name == CLAP_EXT_POSIX_FD_SUPPORT)   return self.options.posixFdSupport ? &posixFdSupport : nullptr;
    return nullptr;
}

// Only counted: nothing is restarted or scheduled in response.
void ClapTestHost::requestRestart (const clap_host* h)    { ++from (h).tally.restartRequests; }
void ClapTestHost::requestProcess (const clap_host* h)    { ++from (h).tally.processRequests; }

void ClapTestHost::requestCallback (const clap_host* h)
{
    auto& self = from (h);
    // May be called from any thread. runMainLoop's handleRequests then calls on_main_thread on the
    // main thread.
    self.callbackRequested = true;
    ++self.tally.callbackRequests;
}

} // namespace quorvel::clap_test
