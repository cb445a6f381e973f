#pragma once

namespace varrow
{

/** Keeps the shared library that holds Quorvel's code loaded until the process ends.

    A thread of ours that outlives its instance (a take finishing on a slow disk) runs code of
    the plug-in's library; a host that unloads the library once its last instance has gone would
    pull that code from under it. Once pinned, the library stays mapped whatever the host
    closes. In a program (the standalone application, a test) the code is the executable's own
    and there is nothing to do.
*/
class LibraryPin
{
public:
    /** Pins the library this code was loaded from. Returns whether the code is now certain to
        stay loaded: true in an executable, false only when the library could not be found.
        Any thread; calling it again is harmless. */
    static bool pinOwnLibrary() noexcept;

    LibraryPin() = delete;
};

} // namespace varrow
