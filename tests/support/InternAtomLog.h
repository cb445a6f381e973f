#pragma once

#include <xcb/xcb.h>

#include <vector>

namespace quorvel::test
{

/** Records, while an instance lives, every InternAtom request made in the process through
    libxcb and every wait for such a request's reply, in order. The test program's own
    xcb_intern_atom and xcb_intern_atom_reply stand before libxcb's and pass every call on. */
class InternAtomLog
{
public:
    struct Call
    {
        xcb_connection_t* connection;
        bool isReply;   // a wait for a reply, else a request
    };

    InternAtomLog();
    ~InternAtomLog();

    /** The calls recorded since the last take, leaving out those on one connection (a test's
        own client). */
    std::vector<Call> take (const xcb_connection_t* except);

    InternAtomLog (const InternAtomLog&) = delete;
    InternAtomLog& operator= (const InternAtomLog&) = delete;
};

} // namespace quorvel::test
