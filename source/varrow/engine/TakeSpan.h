#pragma once

#include <atomic>
#include <cstdint>

namespace varrow
{

/** Where the host transport last started and stopped, on the capture ring's sample clock
    (laps × capacity + write index: the samples written since the ring began).

    The audio thread writes it, at transport changes only; any thread may read it and always
    gets a start and an end from the same moment. Unlike ring positions, clock readings keep
    the length of a take that ran longer than the ring.
*/
class TakeSpan
{
public:
    static constexpr std::int64_t none = -1;

    struct Ends
    {
        std::int64_t start = none;
        std::int64_t end = none;   // none while the take is still running
        std::int64_t previousEnd = none;   // where the run before this one stopped

        bool exists() const noexcept    { return start != none; }
        bool isRunning() const noexcept { return exists() && end == none; }
    };

    /** A take starts at this clock reading. Audio thread (or while audio is stopped). */
    void begin (std::int64_t at) noexcept;

    /** The running take stops at this clock reading. */
    void finish (std::int64_t at) noexcept;

    /** Forgets the take: its clock readings mean nothing on a new ring. */
    void clear() noexcept;

    /** Both ends as the writer last left them. Never blocks the writer. */
    Ends read() const noexcept;

private:
    void store (std::int64_t start, std::int64_t end, std::int64_t previousEnd) noexcept;

    // Odd while the writer is between its stores; readers try again then.
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<std::int64_t> startAt { none }, endAt { none }, previousEndAt { none };
};

} // namespace varrow
