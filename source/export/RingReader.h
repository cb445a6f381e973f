#pragma once

#include "varrow/engine/CircularBuffer.h"
#include "varrow/engine/RestartMailbox.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** The one way into the capture ring from off the audio thread: every copy that a snippet, a
    take, a silence scan or a calibration makes goes through the RingReader that the ring's owner
    (the processor) shares with everything that reads it.

    It keeps the ring's memory for as long as it is read. Its lock, which the audio thread never
    takes, is held for each copy and for every free of ring storage, so no copy ever reads freed
    memory, whichever thread replaces the ring. A reader that must go on reading a ring after its
    owner replaces it (a take being finished, an export under way) takes a Hold: a replaced ring
    is then kept, standing still, until the last Hold on it goes, and a restart of a held ring
    waits for the same.

    It alone works out what the ring holds of a region and what the write head took from a copy
    while it ran (see Read).

    @code
    auto reader = RingReader::create();
    reader->replace (captureBuffer, std::make_unique<varrow::CircularBuffer> (capacity));   // the owner

    const auto since = reader->snapshot();                       // a reader
    const auto hold = reader->hold (since);                      // one that must finish
    const auto read = reader->read (since, first, n, left, right);

    if (read.copied())
        use (left + read.kept.getStart(), read.kept.getLength());
    @endcode
*/
class RingReader : public std::enable_shared_from_this<RingReader>
{
public:
    using Ring = varrow::CircularBuffer;
    using Snapshot = Ring::Snapshot;
    using Mailbox = varrow::RestartMailbox;

    static std::shared_ptr<RingReader> create();
    ~RingReader();

    enum class Status
    {
        copied,      // every destination sample outside the lost stretches is what the ring held at the snapshot
        replaced,    // the ring was replaced or restarted since the snapshot: nothing was copied
        overtaken,   // the write head went a whole ring past the snapshot: nothing of it is left
        noRing       // there was no ring to read
    };

    /** What a copy of a region got. The write head overwrites slots in order from the oldest
        one, so what it takes from a region is a stretch at the region's start, and, when the
        region passes the oldest slot, a stretch there. Those samples are zeroed. */
    struct Read
    {
        Status status = Status::noRing;
        juce::Range<int> headLost, wrapLost;   // destination samples the write head took
        juce::Range<int> kept;                 // the longer stretch it left whole (the earlier one on a tie)

        bool copied() const noexcept   { return status == Status::copied; }
    };

    /** The ring and its write head now; capacity 0 without a ring. Any thread. */
    Snapshot snapshot() const;

    /** Copies numSamples slots from ring index `first` (wrapping; at most one capacity, any
        samples beyond are zeroed) as the ring held them at `since`. Any thread but the audio
        thread. */
    Read read (const Snapshot& since, int first, int numSamples, float* destLeft, float* destRight) const;

    /** As above, into numSamples frames of two samples each, left then right. */
    Read readFrames (const Snapshot& since, int first, int numSamples, float* destFrames) const;

    //==============================================================================
    // The ring's clock: laps × capacity + write index, the samples written since it began.

    /** The clock of the oldest sample the ring holds at `s`. */
    static std::int64_t oldestHeld (const Snapshot& s) noexcept;

    /** The clock of the sample that slot `index` holds at `s` (the last one written there). */
    static std::int64_t clockOfIndex (const Snapshot& s, int index) noexcept;

    /** The slot that holds (or will hold) the sample of clock `clock`. */
    static int indexOfClock (const Snapshot& s, std::int64_t clock) noexcept;

    //==============================================================================
    /** Keeps the ring a snapshot was taken of, and its storage, for as long as it lives: its
        owner neither frees nor restarts it meanwhile. Empty when that ring was replaced or
        restarted before the Hold was taken. */
    class Hold
    {
    public:
        Hold() = default;
        Hold (Hold&&) noexcept;
        Hold& operator= (Hold&&) noexcept;
        ~Hold();

        bool holds() const noexcept   { return reader != nullptr; }

        /** Lets go early. */
        void release();

    private:
        friend class RingReader;
        Hold (std::shared_ptr<RingReader>, std::uint64_t generation);

        std::shared_ptr<RingReader> reader;
        std::uint64_t generation = 0;
    };

    Hold hold (const Snapshot& s);

    /** The held ring as it is now: it goes on while its owner keeps it, and stands still once
        replaced. Capacity 0 for an empty Hold, or when the storage was restarted regardless. */
    Snapshot snapshot (const Hold& h) const;

    //==============================================================================
    // The owner's side. The owner keeps the live ring in a unique_ptr of its own, which the
    // audio thread uses directly; these calls come while the audio thread does not run it.

    /** Puts `fresh` (which may be null) where `owner` was. The old ring is freed here, once no
        copy reads it, unless a Hold keeps it: then the last Hold frees it. */
    void replace (std::unique_ptr<Ring>& owner, std::unique_ptr<Ring> fresh);

    /** Posts a restart of the live ring; while a Hold keeps the live ring's storage, the post
        waits for the last such Hold to go. */
    void postRestart (Mailbox& mailbox, std::unique_ptr<Mailbox::Parcel> parcel);

    /** Takes back a restart not yet applied, posted or waiting. */
    void withdrawRestart (Mailbox& mailbox);

    /** Frees the storage restarts swapped out, once no copy reads it. */
    void releaseSwappedOut (Mailbox& mailbox);

    /** True while a restart waits for a Hold to go. */
    bool isRestartWaiting() const;

    /** The storage the live ring writes into, when it is not the process's own memory; only
        to be used on the thread that frees swapped-out storage (releaseSwappedOut()). */
    varrow::RingStorage* liveStorage() const;

    /** Tells the live ring's storage the wall-clock time of its write position now. */
    void noteTime (std::int64_t wallMilliseconds, bool frozen) const;

    /** Called at the start of every read, before the ring is looked at: tests move the write
        head or restart the ring there. */
    void setBeforeEachReadForTesting (std::function<void()> hook);

    RingReader (const RingReader&) = delete;
    RingReader& operator= (const RingReader&) = delete;

private:
    RingReader() = default;

    template <typename CopyFunction, typename ZeroFunction>
    Read readWith (const Snapshot& since, int first, int numSamples, CopyFunction&& copy, ZeroFunction&& zero) const;

    const Ring* findLocked (std::uint32_t serial) const noexcept;
    bool isHeldLocked (std::uint64_t generation) const noexcept;
    bool isRingHeldLocked (std::uint32_t serial) const noexcept;
    void postIfFreeLocked();
    void release (std::uint64_t generation);

    mutable std::mutex lock;
    Ring* live = nullptr;                          // the owner's ring
    std::vector<std::unique_ptr<Ring>> retired;    // replaced rings that Holds still keep
    std::vector<std::pair<std::uint64_t, int>> holds;   // generation, count
    Mailbox* waitingMailbox = nullptr;
    std::unique_ptr<Mailbox::Parcel> waitingRestart;
    std::function<void()> beforeEachRead;
};
