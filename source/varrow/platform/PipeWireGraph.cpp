#include "PipeWireGraph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <type_traits>
#include <vector>

namespace varrow
{

namespace
{

using Properties = std::map<std::string, std::string>;

/** The few functions of libpipewire that are not inline in its headers, looked up at run time.
    The headers' inline helpers (pw_core_sync, pw_registry_bind, pw_loop_iterate, ...) call
    through the objects' method tables and need none of its symbols. */
struct PipeWireLibrary
{
    decltype (&pw_init) init = nullptr;
    decltype (&pw_loop_new) newLoop = nullptr;
    decltype (&pw_loop_destroy) destroyLoop = nullptr;
    decltype (&pw_context_new) newContext = nullptr;
    decltype (&pw_context_destroy) destroyContext = nullptr;
    decltype (&pw_context_connect) connect = nullptr;
    decltype (&pw_core_disconnect) disconnect = nullptr;
    decltype (&pw_proxy_destroy) destroyProxy = nullptr;
    decltype (&pw_properties_new_dict) newProperties = nullptr;

    /** Loads the library, or returns false when it or one of the functions is missing. It is
        loaded never to be unloaded: libpipewire keeps process-wide state once initialised. */
    bool load (const std::string& name)
    {
        auto* handle = dlopen (name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);

        if (handle == nullptr)
            return false;

        const auto find = [handle] (auto& function, const char* symbol)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, symbol));
            return function != nullptr;
        };

        const bool complete = find (init, "pw_init")
                           && find (newLoop, "pw_loop_new")
                           && find (destroyLoop, "pw_loop_destroy")
                           && find (newContext, "pw_context_new")
                           && find (destroyContext, "pw_context_destroy")
                           && find (connect, "pw_context_connect")
                           && find (disconnect, "pw_core_disconnect")
                           && find (destroyProxy, "pw_proxy_destroy")
                           && find (newProperties, "pw_properties_new_dict");

        // Loaded with RTLD_NODELETE, the functions stay where they are after the handle goes.
        dlclose (handle);
        return complete;
    }
};

/** Calls a method of a PipeWire object through its interface's table, as the headers' macros
    (pw_core_sync, pw_loop_iterate, ...) do; theirs are GNU statement expressions, not C++. */
template <typename Object, typename Methods, typename Function, typename... Arguments>
auto call (Object* object, Function Methods::* method, Arguments... arguments)
{
    const auto& callbacks = reinterpret_cast<spa_interface*> (object)->cb;
    const auto function = static_cast<const Methods*> (callbacks.funcs)->*method;
    using Result = decltype (function (callbacks.data, arguments...));

    if (function == nullptr)
    {
        if constexpr (std::is_void_v<Result>)
            return;
        else
            return Result (-ENOTSUP);
    }

    return function (callbacks.data, arguments...);
}

/** One connection to the server, kept until the core's and the "settings" metadata's
    properties are in: a round trip after the registry's globals, and another after the
    metadata has been bound. */
class SettingsReader
{
public:
    explicit SettingsReader (const PipeWireLibrary& library) : pw (library) {}

    ~SettingsReader()
    {
        if (metadata != nullptr)
        {
            spa_hook_remove (&metadataListener);
            pw.destroyProxy (reinterpret_cast<pw_proxy*> (metadata));
        }

        if (registry != nullptr)
        {
            spa_hook_remove (&registryListener);
            pw.destroyProxy (reinterpret_cast<pw_proxy*> (registry));
        }

        if (core != nullptr)
        {
            spa_hook_remove (&coreListener);
            pw.disconnect (core);
        }

        if (context != nullptr)
            pw.destroyContext (context);

        if (loop != nullptr)
            pw.destroyLoop (loop);
    }

    /** Connects and reads until everything is in, the connection fails or the deadline
        passes. Returns whether everything came in. */
    bool read (std::chrono::steady_clock::time_point deadline)
    {
        if ((loop = pw.newLoop (nullptr)) == nullptr)
            return false;

        // No D-Bus: nothing here needs it, and it saves loading its support library.
        const spa_dict_item contextItems[] = { { "support.dbus", "false" } };
        const spa_dict contextProperties { 0, 1, contextItems };

        if ((context = pw.newContext (loop, pw.newProperties (&contextProperties), 0)) == nullptr)
            return false;

        // Fails at once when there is no socket to connect to.
        if ((core = pw.connect (context, nullptr, 0)) == nullptr)
            return false;

        static const auto coreEvents = [] {
            pw_core_events events {};
            events.version = PW_VERSION_CORE_EVENTS;
            events.info = [] (void* self, const pw_core_info* info) { static_cast<SettingsReader*> (self)->coreInfo (info); };
            events.done = [] (void* self, uint32_t id, int seq) { static_cast<SettingsReader*> (self)->done (id, seq); };
            events.error = [] (void* self, uint32_t id, int, int, const char*) { static_cast<SettingsReader*> (self)->error (id); };
            return events;
        }();

        static const auto registryEvents = [] {
            pw_registry_events events {};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [] (void* self, uint32_t id, uint32_t, const char* type, uint32_t version, const spa_dict* props)
            {
                static_cast<SettingsReader*> (self)->global (id, type, version, props);
            };
            return events;
        }();

        call (core, &pw_core_methods::add_listener, &coreListener, &coreEvents, static_cast<void*> (this));

        if ((registry = pw_core_get_registry (core, PW_VERSION_REGISTRY, 0)) == nullptr)
            return false;

        call (registry, &pw_registry_methods::add_listener, &registryListener, &registryEvents, static_cast<void*> (this));
        pending = call (core, &pw_core_methods::sync, std::uint32_t (PW_ID_CORE), 0);

        call (loop->control, &spa_loop_control_methods::enter);

        while (! finished && ! failed)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                break;

            if (const auto result = call (loop->control, &spa_loop_control_methods::iterate, (int) left); result < 0 && result != -EINTR)
                failed = true;
        }

        call (loop->control, &spa_loop_control_methods::leave);
        return finished && ! failed;
    }

    Properties coreProperties;       // the server's configured defaults (default.clock.rate, ...)
    Properties settings;             // the "settings" metadata's properties of the core

private:
    void coreInfo (const pw_core_info* info)
    {
        if (info->props == nullptr)
            return;

        const spa_dict_item* item = nullptr;

        spa_dict_for_each (item, info->props)
            if (item->key != nullptr && item->value != nullptr)
                coreProperties[item->key] = item->value;
    }

    void global (uint32_t id, const char* type, uint32_t version, const spa_dict* props)
    {
        if (metadata != nullptr || type == nullptr || std::strcmp (type, PW_TYPE_INTERFACE_Metadata) != 0 || props == nullptr)
            return;

        const auto* name = spa_dict_lookup (props, PW_KEY_METADATA_NAME);

        if (name == nullptr || std::strcmp (name, "settings") != 0)
            return;

        metadata = static_cast<pw_metadata*> (pw_registry_bind (registry, id, type, std::min<uint32_t> (version, PW_VERSION_METADATA), 0));

        if (metadata == nullptr)
            return;

        static const auto metadataEvents = [] {
            pw_metadata_events events {};
            events.version = PW_VERSION_METADATA_EVENTS;
            events.property = [] (void* self, uint32_t subject, const char* key, const char* type_, const char* value)
            {
                static_cast<SettingsReader*> (self)->property (subject, key, type_, value);
                return 0;
            };
            return events;
        }();

        // The server sends the metadata's properties when the listener is added; the round
        // trip asked for now comes back after them.
        call (metadata, &pw_metadata_methods::add_listener, &metadataListener, &metadataEvents, static_cast<void*> (this));
        pending = call (core, &pw_core_methods::sync, std::uint32_t (PW_ID_CORE), pending);
    }

    void property (uint32_t subject, const char* key, const char*, const char* value)
    {
        if (subject != PW_ID_CORE)
            return;

        if (key == nullptr)
            settings.clear();
        else if (value == nullptr)
            settings.erase (key);
        else
            settings[key] = value;
    }

    void done (uint32_t id, int seq)
    {
        if (id == PW_ID_CORE && seq == pending)
            finished = true;
    }

    void error (uint32_t id)
    {
        // An error on the core is the connection's end; one on the metadata (an old server
        // refusing the bind) only leaves its properties out.
        if (id == PW_ID_CORE)
            failed = true;
    }

    const PipeWireLibrary& pw;
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* metadata = nullptr;
    spa_hook coreListener {}, registryListener {}, metadataListener {};
    int pending = 0;
    bool finished = false, failed = false;
};

//==============================================================================
// What the server makes of its settings (pw_context_recalc_graph in src/pipewire/context.c).

std::uint32_t leadingNumber (const std::string& text)
{
    // atoi's reading, as the server's: leading blanks, then digits; anything else is 0.
    const auto value = std::strtol (text.c_str(), nullptr, 10);
    return value > 0 && value <= INT32_MAX ? (std::uint32_t) value : 0;
}

std::uint32_t lookUp (const Properties& properties, const std::string& key)
{
    const auto found = properties.find (key);
    return found != properties.end() ? leadingNumber (found->second) : 0;
}

/** clock.<name> from the metadata; a value missing or 0 there means the configured default,
    default.clock.<name> of the core. */
std::uint32_t setting (const SettingsReader& server, const std::string& name)
{
    if (const auto value = lookUp (server.settings, "clock." + name); value != 0)
        return value;

    return lookUp (server.coreProperties, "default.clock." + name);
}

/** The numbers of a rate list, "[ 44100, 48000 ]"; a list without `mustHold` counts as none. */
std::vector<std::uint32_t> rateList (const Properties& properties, const std::string& key, std::uint32_t mustHold)
{
    std::vector<std::uint32_t> rates;
    const auto found = properties.find (key);

    if (found == properties.end())
        return rates;

    const auto& text = found->second;

    for (std::size_t start = 0; start < text.size();)
    {
        const auto end = std::min (text.find_first_of ("[], \t\n", start), text.size());

        if (end > start)
        {
            const auto token = text.substr (start, end - start);
            char* rest = nullptr;
            const auto value = std::strtoul (token.c_str(), &rest, 0);

            if (*rest == '\0' && value > 0 && value <= INT32_MAX)
                rates.push_back ((std::uint32_t) value);
        }

        start = end + 1;
    }

    if (std::find (rates.begin(), rates.end(), mustHold) == rates.end())
        rates.clear();

    return rates;
}

/** The allowed rate nearest `wanted`; `fallback` unless another is strictly nearer. */
std::uint32_t nearestRate (const std::vector<std::uint32_t>& rates, std::uint32_t wanted, std::uint32_t fallback)
{
    const auto distance = [wanted] (std::uint32_t rate) { return std::llabs ((long long) wanted - (long long) rate); };
    auto best = fallback;

    for (const auto rate : rates)
        if (distance (rate) < distance (best))
            best = rate;

    return best;
}

struct QuantumRequest
{
    std::uint32_t frames = 0, rate = 0;
};

/** PIPEWIRE_QUANTUM read as libpipewire reads it: "%u/%u" with a rate other than 0. */
std::optional<QuantumRequest> quantumRequest()
{
    const auto* text = std::getenv (PipeWireGraph::quantumVariable);
    QuantumRequest request;

    if (text == nullptr || std::sscanf (text, "%u/%u", &request.frames, &request.rate) != 2 || request.rate == 0)
        return std::nullopt;

    return request;
}

int largestPowerOfTwoIn (std::int64_t value)
{
    std::int64_t power = 1;

    while (power * 2 <= value)
        power *= 2;

    return value > 0 ? (int) power : 0;
}

PipeWireClock clockOf (const SettingsReader& server)
{
    const auto defaultRate = setting (server, "rate");
    const auto forcedRate = lookUp (server.settings, "clock.force-rate");
    const auto forcedQuantum = lookUp (server.settings, "clock.force-quantum");

    auto rates = rateList (server.settings, "clock.allowed-rates", defaultRate);

    if (rates.empty())
        rates = rateList (server.coreProperties, "default.clock.allowed-rates", defaultRate);

    PipeWireClock clock;
    const auto powerOfTwo = server.coreProperties.find ("clock.power-of-two-quantum");
    clock.powerOfTwoQuantum = powerOfTwo == server.coreProperties.end()
                           || powerOfTwo->second == "true" || leadingNumber (powerOfTwo->second) == 1;

    // This process's nodes ask for the request's rate; an idle graph switches to the allowed
    // rate nearest it, unless the settings force one.
    const auto request = quantumRequest();
    auto rate = forcedRate != 0 ? forcedRate : defaultRate;

    if (request.has_value() && forcedRate == 0)
        rate = nearestRate (rates, request->rate, defaultRate);

    // The quantums are set for the default rate; at another rate the server scales them, so
    // that a cycle lasts as long.
    const auto scaled = [rate, defaultRate] (std::uint32_t frames)
    {
        return (int) (defaultRate != 0 ? (std::int64_t) frames * rate / defaultRate : frames);
    };

    clock.rate = (int) rate;
    clock.quantum = scaled (setting (server, "quantum"));
    clock.minQuantum = scaled (setting (server, "min-quantum"));
    clock.maxQuantum = scaled (setting (server, "max-quantum"));

    if (forcedQuantum != 0)
        clock.forcedQuantum = clock.powerOfTwoQuantum ? largestPowerOfTwoIn (forcedQuantum) : (int) forcedQuantum;
    else if (request.has_value() && rate != 0)
        clock.forcedQuantum = clock.quantumFor ((int) std::min<std::int64_t> ((std::int64_t) request->frames * rate / request->rate, INT32_MAX));

    return clock;
}

} // namespace

//==============================================================================
int PipeWireClock::quantumFor (int asked) const
{
    if (forcedQuantum > 0)
        return forcedQuantum;

    auto frames = asked;

    if (minQuantum > 0)
        frames = std::max (frames, minQuantum);

    if (maxQuantum > 0)
        frames = std::min (frames, maxQuantum);

    return powerOfTwoQuantum ? largestPowerOfTwoIn (frames) : frames;
}

std::optional<PipeWireClock> PipeWireGraph::query (int timeoutMs)
{
    return query (timeoutMs, "libpipewire-0.3.so.0");
}

std::optional<PipeWireClock> PipeWireGraph::query (int timeoutMs, const std::string& library)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));
    PipeWireLibrary pw;

    if (! pw.load (library))
        return std::nullopt;

    // Counted by libpipewire: later calls, and the ALSA plug-in's or the JACK library's, do
    // nothing. It is never undone, as they may be using it.
    pw.init (nullptr, nullptr);

    SettingsReader server (pw);

    if (! server.read (deadline))
        return std::nullopt;

    return clockOf (server);
}

} // namespace varrow
