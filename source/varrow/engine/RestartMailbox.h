#pragma once

#include "CircularBuffer.h"

#include <atomic>
#include <memory>

namespace varrow
{

/** Carries ring storage for a restart from the message thread to the audio thread, and the
    storage it replaced back again, without locks and without the audio thread allocating
    or freeing memory.

    The message thread posts a parcel (zeroed channels for the new capacity plus a tag); the
    audio thread claims it, swaps the channels into its ring and gives the parcel back, now
    holding the old channels, which the message thread frees later.
*/
class RestartMailbox
{
public:
    struct Parcel
    {
        /** Zeroed channels of the process's own memory. */
        Parcel (int capacity, int tag);

        /** These channels, empty, or holding a recorded ring whose write head stood at
            `index` (having gone round when `full`), recorded at `sampleRate` (0: the rate the
            ring runs at). */
        Parcel (CircularBuffer::Channels channels, int tag, int sampleRate = 0, int index = 0, bool full = false);

        const int capacity;
        const int tag;
        const int sampleRate;
        const int index;
        const bool full;
        CircularBuffer::Channels channels;
        Parcel* next = nullptr;
    };

    RestartMailbox() = default;
    ~RestartMailbox();

    /** Posts a parcel, replacing one the audio thread has not claimed yet. Message thread. */
    void post (std::unique_ptr<Parcel> parcel);

    /** Takes back a parcel the audio thread has not claimed yet. Message thread. */
    void withdraw();

    /** Frees every parcel the audio thread has given back. Message thread. */
    void releaseReturned();

    /** True while a posted or returned parcel still holds memory. Message thread. */
    bool isHoldingMemory() const noexcept;

    /** Claims the posted parcel, or returns nullptr. Audio thread. */
    Parcel* claim() noexcept;

    /** Hands a claimed parcel back for release. Audio thread; lock-free. */
    void giveBack (Parcel* parcel) noexcept;

private:
    std::atomic<Parcel*> posted { nullptr };
    std::atomic<Parcel*> returned { nullptr };

    JUCE_DECLARE_NON_COPYABLE (RestartMailbox)
};

} // namespace varrow
