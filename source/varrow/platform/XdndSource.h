#pragma once

#include <cstdint>

namespace varrow
{

/** The source side of an XDND drag (version 5) as a state machine without a connection: it is
    told where the pointer is and what the targets answer, and says what to send through its
    Wire. It offers the copy action only, and takes a target's acceptance with any action as a
    drop it may make: what the target then does with the file is its own affair.

    Only one position message is outstanding at a time: moves made while it waits for the
    target's status are sent, the latest only, when the status comes. A target that answers
    late or never is waited for at most statusTimeout (then the next position goes out, or a
    released button leaves), and after the drop at most finishedTimeout for its XdndFinished,
    after which the drop counts as done. Times are milliseconds on a steady clock.
*/
class XdndSource
{
public:
    static constexpr int version = 5;
    static constexpr int64_t statusTimeout = 1000;
    static constexpr int64_t finishedTimeout = 4000;

    /** A window that takes drops; window 0 is none. Messages go to `receiver`: the window itself,
        or the proxy it names. */
    struct Target
    {
        uint32_t window = 0, receiver = 0;
        int version = 0;

        bool operator== (const Target& other) const noexcept   { return window == other.window && receiver == other.receiver; }
        bool operator!= (const Target& other) const noexcept   { return ! operator== (other); }
    };

    /** Sends the protocol's messages to a target. */
    class Wire
    {
    public:
        virtual ~Wire() = default;
        virtual void enter (const Target&) = 0;
        virtual void position (const Target&, int rootX, int rootY) = 0;
        virtual void leave (const Target&) = 0;
        virtual void drop (const Target&) = 0;
    };

    /** Whether an XdndStatus accepts the drop: the accept bit set and, from version 2 on, an
        action named; which action does not matter. */
    static bool statusAccepts (uint32_t flags, uint32_t action, int targetVersion) noexcept;

    /** The Wire must outlive this object. */
    explicit XdndSource (Wire& wire) noexcept : out (wire) {}

    /** Where the pointer is, the target under it and whether the button is still held. */
    void pointer (const Target& under, int rootX, int rootY, bool buttonHeld, int64_t now);

    /** An XdndStatus from a window: its flags and action (data words 1 and 4). */
    void status (uint32_t from, uint32_t flags, uint32_t action, int64_t now);

    /** An XdndFinished from a window. */
    void finished (uint32_t from);

    /** Lets the timeouts run out. */
    void tick (int64_t now);

    /** The user gave the drag up (Escape): the target, if any, gets a leave and the drag is
        over without a drop. A drop already made stays made. */
    void cancel();

    /** True while the button is held over a target whose last status accepted the drop. */
    bool targetAccepts() const noexcept        { return state == State::moving && target.window != 0 && accepted; }

    /** True while the button is held: the pointer is to be followed. */
    bool isFollowingPointer() const noexcept   { return state == State::moving; }

    /** True once the drag is over for the user: left, or dropped and finished or timed out. */
    bool isDone() const noexcept               { return state == State::done; }

    /** True when the drag ended with a drop (finished or not). */
    bool wasDropped() const noexcept           { return dropped; }

private:
    enum class State { moving, releasing, awaitingFinished, done };

    void sendPositionIfDue (int64_t now);
    void endAtRelease (int64_t now);
    bool isCurrent (uint32_t window) const noexcept;

    Wire& out;
    State state = State::moving;
    Target target;
    int x = 0, y = 0;
    bool positionDue = false, awaitingStatus = false, accepted = false, dropped = false;
    int64_t positionSentAt = 0, droppedAt = 0;
};

} // namespace varrow
