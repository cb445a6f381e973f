/*
 * Moves the drag from moving through releasing and awaitingFinished to done, driven by pointer,
 * status, finished, tick and cancel. The caller passes each of them the same steady-clock
 * milliseconds. The current target, the last root position and the positionDue, awaitingStatus and
 * accepted flags are shared by every path. The other methods all pass through sendPositionIfDue
 * and endAtRelease.
 */
#include "XdndSource.h"

namespace varrow
{

bool XdndSource::statusAccepts (uint32_t flags, uint32_t action, int targetVersion) noexcept
{
    // Bit 0 of the flags is the accept bit; a target below version 2 sends no action, so the bit
    // alone accepts.
    return (flags & 1) != 0 && (targetVersion < 2 || action != 0);
}

bool XdndSource::isCurrent (uint32_t window) const noexcept
{
    // A status or finished may come from the target window or from its proxy; with no target,
    // nothing matches.
    return target.window != 0 && (window == target.window || window == target.receiver);
}

void XdndSource::pointer (const Target& under, int rootX, int rootY, bool buttonHeld, int64_t now)
{
    if (state != State::moving)
        return;

    if (under != target)
    {
        if (target.window != 0)
            out.leave (target);

        target = under;
        awaitingStatus = accepted = false;

        if (target.window != 0)
        {
            out.enter (target);
            positionDue = true;
        }
    }

    if (rootX != x || rootY != y)
    {
        x = rootX;
        y = rootY;
        positionDue = target.window != 0;
    }

    if (buttonHeld)
        sendPositionIfDue (now);
    else
        endAtRelease (now);
}

void XdndSource::sendPositionIfDue (int64_t now)
{
    // Example: after a position sent at 1000 with no status yet, newer moves wait until 2000; from
    // then on the latest position goes out anyway.
    if (! positionDue || (awaitingStatus && now - positionSentAt < statusTimeout))
        return;

    out.position (target, x, y);
    positionDue = false;
    awaitingStatus = true;
    positionSentAt = now;
}

void XdndSource::endAtRelease (int64_t now)
{
    // The answer to the last position decides; it is worth waiting a little for.
    if (awaitingStatus && now - positionSentAt < statusTimeout)
    {
        state = State::releasing;
        return;
    }

    // A drop is sent only after an accepting status; after a refusal, or no status within the
    // timeout, the target just gets a leave.
    if (target.window != 0 && accepted)
    {
        out.drop (target);
        dropped = true;
        droppedAt = now;
        state = State::awaitingFinished;
        return;
    }

    if (target.window != 0)
        out.leave (target);

    state = State::done;
}

void XdndSource::status (uint32_t from, uint32_t flags, uint32_t action, int64_t now)
{
    if (! isCurrent (from) || (state != State::moving && state != State::releasing))
        return;

    accepted = statusAccepts (flags, action, target.version);
    awaitingStatus = false;

    if (state == State::releasing)
        endAtRelease (now);
    else
        sendPositionIfDue (now);
}

void XdndSource::finished (uint32_t from)
{
    if (state == State::awaitingFinished && isCurrent (from))
        state = State::done;
}

void XdndSource::cancel()
{
    if (state != State::moving && state != State::releasing)
        return;

    if (target.window != 0)
        out.leave (target);

    state = State::done;
}

void XdndSource::tick (int64_t now)
{
    switch (state)
    {
        case State::moving:           sendPositionIfDue (now); break;
        case State::releasing:        endAtRelease (now); break;
        case State::awaitingFinished: if (now - droppedAt >= finishedTimeout) state = State::done; break;
        case State::done:             break;
    }
}

} // namespace varrow
