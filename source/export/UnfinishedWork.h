#pragma once

/** Work an instance leaves to finish on a thread of its own when it goes (a take still being
    written, an export being given up): counted, so that a program about to exit can give it a
    moment to finish, and with the plug-in's code kept loaded for it (a host may unload the
    library once its last instance has gone).

    @code
    UnfinishedWork::begins();          // the instance goes; its thread goes on alone
    UnfinishedWork::ends();            // on that thread, when it is done
    UnfinishedWork::waitUntilNone (ms);   // a program at its end
    @endcode
*/
class UnfinishedWork
{
public:
    /** One more piece of work goes on alone. Any thread. */
    static void begins();

    /** A piece of work that went on alone is done. Any thread. */
    static void ends();

    /** Waits until no work goes on alone, at most `milliseconds`; true when none does. */
    static bool waitUntilNone (int milliseconds);

    UnfinishedWork() = delete;
};
