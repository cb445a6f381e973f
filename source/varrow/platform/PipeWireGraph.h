#pragma once

#include <optional>
#include <string>

namespace varrow
{

/** The clock of a running PipeWire graph: the rate it runs at and the quantum (frames per
    cycle) it gives a node, from the server's "settings" metadata (`pw-metadata -n settings`).
    A setting missing or 0 there is the server's configured default (default.clock.*, from its
    core's properties), as the server itself reads it.

    The quantums are in frames at `rate`: when the graph runs at another rate than clock.rate,
    the server scales them by that ratio, so that a cycle lasts as long, and so are they here.
*/
struct PipeWireClock
{
    int rate = 0;                    // the graph's rate now: clock.force-rate when set, else clock.rate
    int quantum = 0;                 // clock.quantum, the default: a client asking nothing runs at quantumFor (quantum)
    int minQuantum = 0, maxQuantum = 0;
    int forcedQuantum = 0;           // clock.force-quantum as the graph runs it, 0 when not forced
    bool powerOfTwoQuantum = true;   // the server rounds every quantum down to a power of two

    /** The quantum a client asking for `asked` frames runs at: the forced quantum when set,
        else `asked` clamped to [minQuantum, maxQuantum] (0 bounds ignored) and, when the
        server says so, rounded down to a power of two. The graph runs at the smallest quantum
        any of its clients asks for, so another program can make it smaller still. */
    int quantumFor (int asked) const;
};

/** Asks the PipeWire server of this user, if one runs, for its graph's clock.

    libpipewire is loaded when first asked, never linked: the program starts and runs where
    PipeWire is not installed. Nothing is left behind: the connection, its loop and its thread
    are gone when query() returns. libpipewire itself stays loaded (and initialised) for the
    process, as PipeWire's ALSA plug-in and JACK library in the same process share it.

    PIPEWIRE_QUANTUM ("N/RATE", as `pw-jack -p N -s RATE` sets it) makes every node of this
    process ask for N frames at RATE, whatever the program asks (libpipewire 0.3.65 sets their
    node.latency and node.rate from it). The answer is then what the server makes of that: the
    allowed rate nearest RATE and, as forcedQuantum, the quantum N frames come to at that rate;
    the server's own clock.force-rate and clock.force-quantum win over both. The rate switches
    only on a graph that is idle when the program starts.

    @code
    if (const auto clock = varrow::PipeWireGraph::query())
        openDevice (clock->rate, clock->quantumFor (wantedBufferSize));
    @endcode
*/
class PipeWireGraph
{
public:
    /** The running server's clock, or nothing when no PipeWire server answers (or libpipewire
        is missing) within `timeoutMs`. Blocks for at most that long; without a server it
        answers at once. Any thread. */
    static std::optional<PipeWireClock> query (int timeoutMs = 500);

    /** As above, loading libpipewire from `library` (a name dlopen searches for, or a path). */
    static std::optional<PipeWireClock> query (int timeoutMs, const std::string& library);

    /** The environment variable that sets the quantum and rate this process's nodes ask for. */
    static constexpr const char* quantumVariable = "PIPEWIRE_QUANTUM";

    PipeWireGraph() = delete;
};

} // namespace varrow
