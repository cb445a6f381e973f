/*
 * Copies regions of the capture ring from off the audio thread and works out, after each copy,
 * which samples the write head overwrote while it ran. One mutex guards the live ring pointer, the
 * retired rings, the Hold counts and a waiting restart. Holds are counted per storage generation,
 * whose upper 32 bits are the ring's serial number. The owner calls replace() and postRestart().
 * Readers take a snapshot, may hold it, and then read. The last release() of a generation frees a
 * retired ring and lets a waiting restart be posted.
 */
#include "RingReader.h"

#include <algorithm>

namespace
{

/** Where a copy of numSamples slots from `first` lost samples, when the writer overwrote
    `overwritten` slots in order from the oldest one, `oldestIndex`: a stretch at the copy's
    start, and one where the copy passes the oldest slot; and the longer clean stretch. */
struct Losses
{
    // All three ranges are destination positions within the copy.
    juce::Range<int> head, wrap, kept;
};

// For example, with capacity 8, oldestIndex 2, first 6, numSamples 6 and overwritten 3: distance
// is 4, head is empty, wrap is {4, 6} (slots 2 and 3), and kept is the earlier {0, 4}.
Losses lossesAfter (int first, int numSamples, int capacity, int oldestIndex, std::int64_t overwritten) noexcept
{
    // A whole lap or more costs every slot; a negative count is taken as none.
    overwritten = std::clamp<std::int64_t> (overwritten, 0, capacity);

    // The oldest slot lies `distance` slots before the copy's first one; the copy meets it
    // again, wrapped, at capacity - distance.
    const auto distance = ((std::int64_t) first - oldestIndex + capacity) % capacity;
    const auto clampToCopy = [numSamples] (std::int64_t i) { return (int) std::clamp<std::int64_t> (i, 0, numSamples); };

    Losses l;
    // The copy's first slot is the `distance`-th one the writer reaches, so the head loses
    // overwritten - distance positions (distance 0 with 3 overwritten gives {0, 3}).
    l.head = { 0, clampToCopy (overwritten - distance) };
    // Starting at the head's end or later keeps the two lost stretches from overlapping.
    const int wrapStart = std::max (l.head.getEnd(), clampToCopy (capacity - distance));
    l.wrap = { wrapStart, std::max (wrapStart, clampToCopy (capacity - distance + overwritten)) };

    if (l.wrap.isEmpty())
    {
        // An empty wrap is reset to {0, 0}, so callers can zero it without checking.
        l.wrap = {};
        l.kept = { l.head.getEnd(), numSamples };
    }
    else
    {
        // A region spanning the oldest slot loses a stretch in its middle.
        const juce::Range<int> before (l.head.getEnd(), l.wrap.getStart()), after (l.wrap.getEnd(), numSamples);
        // The strict comparison picks the earlier stretch on a tie.
        l.kept = after.getLength() > before.getLength() ? after : before;
    }

    return l;
}

} // namespace

//==============================================================================
std::shared_ptr<RingReader> RingReader::create()
{
    // The constructor is private, so make_shared cannot be used. Shared ownership is needed
    // because hold() uses shared_from_this().
    return std::shared_ptr<RingReader> (new RingReader());
}

RingReader::~RingReader()
{
    // Each Hold owns a shared pointer to this reader; a restart still waiting here would never be
    // posted.
    jassert (holds.empty());
    jassert (waitingRestart == nullptr);
}

RingReader::Snapshot RingReader::snapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return live != nullptr ? live->snapshot() : Snapshot {};
}

// The caller must hold the lock. The live ring is checked first, then the retired ones that Holds
// keep.
const RingReader::Ring* RingReader::findLocked (std::uint32_t serial) const noexcept
{
    if (live != nullptr && live->serialNumber() == serial)
        return live;

    for (const auto& ring : retired)
        if (ring->serialNumber() == serial)
            return ring.get();

    return nullptr;
}

template <typename CopyFunction, typename ZeroFunction>
RingReader::Read RingReader::readWith (const Snapshot& since, int first, int numSamples, CopyFunction&& copy,
                                       ZeroFunction&& zero) const
{
    {
        // The hook is copied under the lock and called outside it, so a test hook can call back
        // into the reader without deadlocking on the non-recursive mutex.
        std::function<void()> hook;

        {
            const std::lock_guard<std::mutex> guard (lock);
            hook = beforeEachRead;
        }

        if (hook)
            hook();
    }

    numSamples = std::max (0, numSamples);
    const int capacity = since.capacity;
    Read result;

    // Without a ring, every destination sample is zeroed and the status stays noRing.
    if (capacity <= 0)
    {
        zero (0, numSamples);
        return result;
    }

    // Only one capacity is copied and the rest is zeroed. `first` is wrapped into the ring, so
    // with capacity 8, -3 becomes 5.
    const int n = std::min (numSamples, capacity);
    first = (int) (((std::int64_t) first % capacity + capacity) % capacity);
    zero (n, numSamples);

    bool found = false;
    Ring::Overwrite overwrite;

    {
        // The lock keeps the storage from being freed while the samples are copied.
        const std::lock_guard<std::mutex> guard (lock);

        // Looking up by the snapshot's serial lets a retired ring that is still held be read.
        if (const auto* ring = findLocked (since.ringSerial()))
        {
            found = true;
            overwrite = copy (*ring, first, n);
        }
    }

    // A missing ring or a changed storage means the snapshot's samples are gone, so nothing copied
    // is kept.
    if (! found || ! overwrite.sameRing)
    {
        zero (0, n);
        result.status = Status::replaced;
        return result;
    }

    // Every slot has been rewritten since the snapshot.
    if (overwrite.slots >= capacity)
    {
        zero (0, n);
        result.status = Status::overtaken;
        return result;
    }

    // The snapshot's write index is its oldest slot, where the writer's overwriting starts.
    const auto losses = lossesAfter (first, n, capacity, since.writeIndex, overwrite.slots);
    zero (losses.head.getStart(), losses.head.getEnd());
    zero (losses.wrap.getStart(), losses.wrap.getEnd());

    result.status = Status::copied;
    result.headLost = losses.head;
    result.wrapLost = losses.wrap;
    result.kept = losses.kept;
    return result;
}

RingReader::Read RingReader::read (const Snapshot& since, int first, int numSamples, float* destLeft, float* destRight) const
{
    return readWith (since, first, numSamples,
                     [=] (const Ring& ring, int from, int n) { return ring.copyRaw (since, from, n, destLeft, destRight); },
                     [=] (int begin, int end)
                     {
                         std::fill (destLeft + begin, destLeft + end, 0.0f);
                         std::fill (destRight + begin, destRight + end, 0.0f);
                     });
}

// Frames are interleaved, so positions are doubled when zeroing.
RingReader::Read RingReader::readFrames (const Snapshot& since, int first, int numSamples, float* destFrames) const
{
    return readWith (since, first, numSamples,
                     [=] (const Ring& ring, int from, int n) { return ring.copyRawFrames (since, from, n, destFrames); },
                     [=] (int begin, int end)
                     { std::fill (destFrames + 2 * (std::ptrdiff_t) begin, destFrames + 2 * (std::ptrdiff_t) end, 0.0f); });
}

//==============================================================================
std::int64_t RingReader::oldestHeld (const Snapshot& s) noexcept
{
    // Before the first full lap the ring holds samples back to `begin`: with begin 0, clock 5 and
    // capacity 8 this gives 0.
    return std::max (s.begin, s.clock() - s.capacity);
}

std::int64_t RingReader::clockOfIndex (const Snapshot& s, int index) noexcept
{
    if (s.capacity <= 0)
        return s.clock();

    // Slots from the write head on hold the oldest samples; those before it the newest.
    const auto after = (((std::int64_t) index - s.writeIndex) % s.capacity + s.capacity) % s.capacity;
    // With capacity 8, writeIndex 3 and clock 19, slot 3 holds clock 11 (the oldest) and slot 2
    // holds clock 18 (the newest).
    return s.clock() - s.capacity + after;
}

int RingReader::indexOfClock (const Snapshot& s, std::int64_t clock) noexcept
{
    // Without a ring every clock maps to slot 0.
    return s.capacity > 0 ? (int) ((clock % s.capacity + s.capacity) % s.capacity) : 0;
}

//==============================================================================
RingReader::Hold::Hold (std::shared_ptr<RingReader> r, std::uint64_t g) : reader (std::move (r)), generation (g) {}

// The moved-from Hold is left empty, so its destructor releases nothing.
RingReader::Hold::Hold (Hold&& other) noexcept
    : reader (std::move (other.reader)), generation (other.generation)
{
}

RingReader::Hold& RingReader::Hold::operator= (Hold&& other) noexcept
{
    if (this != &other)
    {
        // The Hold this one had is given up before it takes the other's.
        release();
        reader = std::move (other.reader);
        generation = other.generation;
    }

    return *this;
}

RingReader::Hold::~Hold()
{
    release();
}

void RingReader::Hold::release()
{
    // Moving the pointer out empties the Hold first, so a second release() or the destructor does
    // nothing.
    if (auto r = std::move (reader))
        r->release (generation);
}

RingReader::Hold RingReader::hold (const Snapshot& s)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto* ring = findLocked (s.ringSerial());

    // Only the very storage the snapshot saw can be kept.
    if (s.capacity <= 0 || ring == nullptr || ring->snapshot().generation != s.generation)
        return {};

    // Holds on the same storage share one counted entry.
    const auto counted = std::find_if (holds.begin(), holds.end(), [&s] (const auto& h) { return h.first == s.generation; });

    if (counted != holds.end())
        ++counted->second;
    else
        holds.emplace_back (s.generation, 1);

    return Hold (shared_from_this(), s.generation);
}

RingReader::Snapshot RingReader::snapshot (const Hold& h) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // The generation's upper 32 bits name the ring. A generation that differs now means the
    // storage was restarted despite the Hold.
    const auto* ring = h.holds() ? findLocked ((std::uint32_t) (h.generation >> 32)) : nullptr;
    const auto now = ring != nullptr ? ring->snapshot() : Snapshot {};

    // Restarted all the same (by its writer, past the reader): nothing of the held storage is left.
    return now.generation == h.generation ? now : Snapshot {};
}

bool RingReader::isHeldLocked (std::uint64_t generation) const noexcept
{
    return std::any_of (holds.begin(), holds.end(), [generation] (const auto& h) { return h.first == generation; });
}

bool RingReader::isRingHeldLocked (std::uint32_t serial) const noexcept
{
    return std::any_of (holds.begin(), holds.end(), [serial] (const auto& h) { return (std::uint32_t) (h.first >> 32) == serial; });
}

void RingReader::release (std::uint64_t generation)
{
    std::unique_ptr<Ring> freed;

    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto counted = std::find_if (holds.begin(), holds.end(), [generation] (const auto& h) { return h.first == generation; });
        jassert (counted != holds.end());

        // Other Holds on this generation still keep it.
        if (counted == holds.end() || --counted->second > 0)
            return;

        holds.erase (counted);

        const auto serial = (std::uint32_t) (generation >> 32);
        const auto ring = std::find_if (retired.begin(), retired.end(), [serial] (const auto& r) { return r->serialNumber() == serial; });

        // A retired ring is freed only when no Hold of any of its generations is left. It is moved
        // out here and destroyed when `freed` goes out of scope, after the lock is released.
        if (ring != retired.end() && ! isRingHeldLocked (serial))
        {
            freed = std::move (*ring);
            retired.erase (ring);
        }

        // The last Hold on the live generation may have been the one keeping a restart back.
        postIfFreeLocked();
    }

    // Freed outside the lock: no copy can find it any more, and freeing a long ring takes a while.
}

//==============================================================================
void RingReader::replace (std::unique_ptr<Ring>& owner, std::unique_ptr<Ring> fresh)
{
    std::unique_ptr<Ring> old;

    {
        const std::lock_guard<std::mutex> guard (lock);
        old = std::move (owner);
        owner = std::move (fresh);
        live = owner.get();

        // An old ring that no Hold keeps is destroyed when this function returns, after the lock
        // is released. No copy can find it any more, because `live` already points elsewhere.
        if (old != nullptr && isRingHeldLocked (old->serialNumber()))
            retired.push_back (std::move (old));
    }
}

void RingReader::postRestart (Mailbox& mailbox, std::unique_ptr<Mailbox::Parcel> parcel)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A later parcel takes the place of one still waiting, which is freed here.
    waitingMailbox = &mailbox;
    waitingRestart = std::move (parcel);
    postIfFreeLocked();
}

void RingReader::postIfFreeLocked()
{
    // The post waits while any Hold keeps the live ring's current generation.
    if (waitingRestart == nullptr || (live != nullptr && isHeldLocked (live->snapshot().generation)))
        return;

    // The mailbox frees what it replaces or got back: under the lock, where no copy reads it.
    waitingMailbox->post (std::move (waitingRestart));
}

void RingReader::withdrawRestart (Mailbox& mailbox)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Both the parcel waiting here and one already in the mailbox are taken back.
    waitingRestart.reset();
    mailbox.withdraw();
}

void RingReader::releaseSwappedOut (Mailbox& mailbox)
{
    const std::lock_guard<std::mutex> guard (lock);
    mailbox.releaseReturned();
}

bool RingReader::isRestartWaiting() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return waitingRestart != nullptr;
}

varrow::RingStorage* RingReader::liveStorage() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return live != nullptr ? live->liveStorage() : nullptr;
}

void RingReader::noteTime (std::int64_t wallMilliseconds, bool frozen) const
{
    const std::lock_guard<std::mutex> guard (lock);

    // The time is noted only when the live ring has storage of its own.
    if (auto* storage = live != nullptr ? live->liveStorage() : nullptr)
        storage->noteTime (wallMilliseconds, frozen);
}

void RingReader::setBeforeEachReadForTesting (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> guard (lock);
    beforeEachRead = std::move (hook);
}
