/*
 * Replaces libxcb's xcb_intern_atom and xcb_intern_atom_reply, noting each call's connection and
 * kind in a shared vector before passing the call on to the next definition. Constructing an
 * InternAtomLog clears the vector and turns recording on. take copies out the calls on other
 * connections than the one excluded and empties the vector. The mutex guards the vector across
 * threads, while the atomic flag lets calls return early, without locking, when no log is
 * recording.
 */
#include "support/InternAtomLog.h"

#include <algorithm>
#include <iterator>
#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace
{

std::atomic<bool> recording { false };
std::mutex lock;
std::vector<quorvel::test::InternAtomLog::Call> calls;

void note (xcb_connection_t* connection, bool isReply)
{
    if (! recording)
        return;

    const std::scoped_lock hold (lock);
    calls.push_back ({ connection, isReply });
}

template <typename Fn>
Fn next (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

} // namespace

extern "C" xcb_intern_atom_cookie_t xcb_intern_atom (xcb_connection_t* c, uint8_t onlyIfExists, uint16_t length, const char* name)
{
    using Fn = xcb_intern_atom_cookie_t (*) (xcb_connection_t*, uint8_t, uint16_t, const char*);
    // Looked up once, on the first call, through the thread-safe initialisation of a
    // function-local static.
    static const auto real = next<Fn> ("xcb_intern_atom");
    note (c, false);
    return real (c, onlyIfExists, length, name);
}

extern "C" xcb_intern_atom_reply_t* xcb_intern_atom_reply (xcb_connection_t* c, xcb_intern_atom_cookie_t cookie, xcb_generic_error_t** e)
{
    using Fn = xcb_intern_atom_reply_t* (*) (xcb_connection_t*, xcb_intern_atom_cookie_t, xcb_generic_error_t**);
    static const auto real = next<Fn> ("xcb_intern_atom_reply");
    note (c, true);
    return real (c, cookie, e);
}

namespace quorvel::test
{

InternAtomLog::InternAtomLog()
{
    const std::scoped_lock hold (lock);
    calls.clear();
    recording = true;
}

InternAtomLog::~InternAtomLog()
{
    recording = false;
}

std::vector<InternAtomLog::Call> InternAtomLog::take (const xcb_connection_t* except)
{
    const std::scoped_lock hold (lock);
    std::vector<Call> taken;
    std::copy_if (calls.begin(), calls.end(), std::back_inserter (taken), [except] (const Call& c) { return c.connection != except; });
    calls.clear();
    return taken;
}

} // namespace quorvel::test
