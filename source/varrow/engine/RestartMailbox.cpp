/*
 * Moves parcels between threads through two atomic pointers. post() and withdraw() swap the single
 * posted slot from the message thread, and claim() empties it from the audio thread. giveBack()
 * pushes onto a returned list that releaseReturned() takes whole and frees. Whatever an exchange
 * hands back is owned by the thread that got it, so each parcel is freed once. The destructor
 * drops both an unclaimed parcel and every returned one.
 */
#include "RestartMailbox.h"

namespace varrow
{

RestartMailbox::Parcel::Parcel (int newCapacity, int newTag)
    : capacity (newCapacity), tag (newTag), sampleRate (0), index (0), full (false), channels (newCapacity)
{
}

RestartMailbox::Parcel::Parcel (CircularBuffer::Channels channelsToUse, int newTag, int rate, int writeIndex, bool wentRound)
    : capacity (channelsToUse.left.getNumSamples()), tag (newTag), sampleRate (rate), index (writeIndex), full (wentRound),
      channels (std::move (channelsToUse))
{
    // The write head must lie inside the channels, whose left length sets capacity.
    jassert (index >= 0 && index < capacity);
}

RestartMailbox::~RestartMailbox()
{
    withdraw();
    releaseReturned();
}

void RestartMailbox::post (std::unique_ptr<Parcel> parcel)
{
    releaseReturned();
    // A parcel we get back from the exchange was never claimed, so it is ours to free.
    std::unique_ptr<Parcel> unclaimed (posted.exchange (parcel.release(), std::memory_order_acq_rel));
}

void RestartMailbox::withdraw()
{
    std::unique_ptr<Parcel> unclaimed (posted.exchange (nullptr, std::memory_order_acq_rel));
}

void RestartMailbox::releaseReturned()
{
    // Taking the whole list in one exchange leaves giveBack() an empty head to push onto while
    // these nodes are freed.
    for (auto* p = returned.exchange (nullptr, std::memory_order_acquire); p != nullptr;)
        std::unique_ptr<Parcel> (std::exchange (p, p->next));
}

bool RestartMailbox::isHoldingMemory() const noexcept
{
    return posted.load() != nullptr || returned.load() != nullptr;
}

RestartMailbox::Parcel* RestartMailbox::claim() noexcept
{
    // A relaxed peek avoids the read-modify-write when nothing is posted; the exchange then takes
    // the parcel itself, so a concurrent post() gets back null and frees nothing.
    if (posted.load (std::memory_order_relaxed) == nullptr)
        return nullptr;

    return posted.exchange (nullptr, std::memory_order_acq_rel);
}

void RestartMailbox::giveBack (Parcel* parcel) noexcept
{
    // Single producer pushing onto a list the consumer only ever takes whole: no ABA.
    auto* head = returned.load (std::memory_order_relaxed);

    do
        parcel->next = head;
    while (! returned.compare_exchange_weak (head, parcel, std::memory_order_release, std::memory_order_relaxed));
}

} // namespace varrow
