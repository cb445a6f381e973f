#pragma once

#include <atomic>
#include <cstdint>

namespace varrow
{

/** Memory for the capture ring's two channels that lives somewhere other than the ring's own
    heap buffers (a shared file that outlives the process). The ring's buffers refer to it, and
    the ring owns it for as long as it writes there.

    Everything is in place and touched before the ring gets it: the audio thread only stores
    samples and its position into memory that is already there. */
class RingStorage
{
public:
    virtual ~RingStorage();

    /** The slots of channel 0 (left) or 1 (right): capacity() samples each. */
    virtual float* channel (int index) noexcept = 0;

    virtual int capacity() const noexcept = 0;

    /** Where the writer stores its (lap, index) position after every block, counted from this
        storage's first sample; null when nobody outside the process reads it. */
    virtual std::atomic<std::uint64_t>* positionSlot() noexcept = 0;

    /** Notes that the writer's position (as it stands in positionSlot()) was reached by this
        wall-clock time, and whether the capture is frozen. Message thread. */
    virtual void noteTime (std::int64_t wallMilliseconds, bool frozen) noexcept = 0;
};

} // namespace varrow
