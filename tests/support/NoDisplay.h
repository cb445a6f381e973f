#pragma once

#include <cstdlib>

namespace quorvel::test
{

/** A DISPLAY for "no screen" that no X server can hold: X servers refuse display numbers past
    the largest int, and the "unix:" form keeps Xlib and xcb to the local socket, without their
    fallback to TCP on localhost (whose port an overflowing number would wrap onto :0's).
    Unsetting DISPLAY would not do: the framework, and our connections with it, then fall back
    to display :0, which any X server may hold, a test's own Xvfb included. */
inline constexpr const char* noDisplay = "unix:2147483648";

/** For a test or benchmark program's main, before anything connects: the display it is given
    (xvfb-run's, or a test server's), or else none, never whatever holds :0 (anyone's desktop,
    another test's Xvfb). */
inline void useGivenDisplayOrNone()
{
    if (const auto* given = std::getenv ("DISPLAY"); given == nullptr || *given == 0)
        setenv ("DISPLAY", noDisplay, 1);
}

} // namespace quorvel::test
