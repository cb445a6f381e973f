#include "TakeSpan.h"

#include <thread>

namespace varrow
{

// A new run remembers where the last one stopped: a reader that missed the stop between two
// looks still learns it.
void TakeSpan::begin (std::int64_t at) noexcept   { store (at, none, endAt.load()); }
void TakeSpan::finish (std::int64_t at) noexcept  { store (startAt.load(), at, previousEndAt.load()); }
void TakeSpan::clear() noexcept                   { store (none, none, none); }

void TakeSpan::store (std::int64_t start, std::int64_t end, std::int64_t previousEnd) noexcept
{
    const auto s = sequence.load();
    sequence.store (s + 1);
    startAt.store (start);
    endAt.store (end);
    previousEndAt.store (previousEnd);
    sequence.store (s + 2);
}

TakeSpan::Ends TakeSpan::read() const noexcept
{
    for (;;)
    {
        const auto before = sequence.load();

        if ((before & 1u) == 0)
        {
            const Ends ends { startAt.load(), endAt.load(), previousEndAt.load() };

            if (sequence.load() == before)
                return ends;
        }

        std::this_thread::yield();
    }
}

} // namespace varrow
