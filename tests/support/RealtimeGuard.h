#pragma once

#include <cstddef>
#include <string>

namespace quorvel::test
{

/** While a guard is alive on a thread, every call that thread makes to the heap, to a lock or
    wait, or to the file system is counted as a violation of the real-time rules. The calls
    are caught by interposing the C library functions in this test program. */
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();

    static int violations() noexcept;
    static std::string firstViolation();
    static void reset() noexcept;
};

/** While a meter is alive on a thread, it adds up the bytes that thread asks the heap for
    (through the same interposed C library functions): a bound on what a call allocates. */
class AllocationMeter
{
public:
    AllocationMeter() noexcept;
    ~AllocationMeter();

    std::size_t bytes() const noexcept   { return total; }

    AllocationMeter (const AllocationMeter&) = delete;
    AllocationMeter& operator= (const AllocationMeter&) = delete;

private:
    std::size_t total = 0;
};

} // namespace quorvel::test
