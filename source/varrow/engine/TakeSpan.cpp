#include "TakeSpan.h"

#include <thread>

namespace varrow
{

void TakeSpan::begin (std::int64_t at) noexcept   { store (at, none); }
void TakeSpan::finish (std::int64_t at) noexcept  { store (startAt.load(), at); }
void TakeSpan::clear() noexcept                   { store (none, none); }

void TakeSpan::store (std::int64_t start, std::int64_t end) noexcept
{
    const auto s = sequence.load();
    sequence.store (s + 1);
    startAt.store (start);
    endAt.store (end);
    sequence.store (s + 2);
}

TakeSpan::Ends TakeSpan::read() const noexcept
{
    for (;;)
    {
        const auto before = sequence.load();

        if ((before & 1u) == 0)
        {
            const Ends ends { startAt.load(), endAt.load() };

            if (sequence.load() == before)
                return ends;
        }

        std::this_thread::yield();
    }
}

} // namespace varrow
