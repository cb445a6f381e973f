#pragma once

namespace quorvel::test
{

/** A DISPLAY for "no screen" that no X server can hold: X servers refuse display numbers past
    the largest int, and the "unix:" form keeps Xlib and xcb to the local socket, without their
    fallback to TCP on localhost (whose port an overflowing number would wrap onto :0's).
    Unsetting DISPLAY would not do: the framework, and our connections with it, then fall back
    to display :0, which any X server may hold, a test's own Xvfb included. */
inline constexpr const char* noDisplay = "unix:2147483648";

} // namespace quorvel::test
