/*
 * Chooses the libjack the process keeps. The system's library is opened by soname, its messages
 * are silenced, and it is probed by opening and closing a client without starting a server.
 * PipeWire's copies, at paths built from the C library's folder, are tried only when that probe
 * fails. Every libjack function is looked up with dlsym on the handle at hand, so the same code
 * works on either library.
 */
#include "JackLibrary.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace
{

// A sink that drops libjack's error and info text.
void ignoreJackMessage (const char*) {}

void silence (void* library)
{
    using SetMessageFunction = void (*) (void (*) (const char*));

    // Each setter is looked up on its own, so a library that lacks one still has the other
    // silenced.
    for (const auto* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto* setFunction = reinterpret_cast<SetMessageFunction> (dlsym (library, name)))
            setFunction (ignoreJackMessage);
}

} // namespace

bool JackLibrary::serverAnswers (void* library, const char* clientName)
{
    using Open = jack_client_t* (*) (const char*, jack_options_t, jack_status_t*, ...);
    using Close = int (*) (jack_client_t*);

    auto* open = reinterpret_cast<Open> (dlsym (library, "jack_client_open"));
    auto* close = reinterpret_cast<Close> (dlsym (library, "jack_client_close"));

    // A handle without these two symbols counts as no server.
    if (open == nullptr || close == nullptr)
        return false;

    jack_status_t status {};
    // The status is not read: only whether a client came back decides the answer. The client is
    // closed at once, so a probe leaves nothing open on the server.
    auto* client = open (clientName, JackNoStartServer, &status);

    if (client == nullptr)
        return false;

    close (client);
    return true;
}

namespace
{

// Returns the file behind a handle with its symlinks resolved where realpath can, so that it
// compares equal to a resolved candidate path in load(). Returns the link map's name when realpath
// fails, and an empty string for a null handle or a failed dlinfo.
std::string pathOf (void* library)
{
    link_map* map = nullptr;

    if (library != nullptr && dlinfo (library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
    {
        char resolved[PATH_MAX];

        if (realpath (map->l_name, resolved) != nullptr)
            return resolved;

        return map->l_name;
    }

    return {};
}

} // namespace

std::vector<std::string> JackLibrary::pipeWireCandidates()
{
    Dl_info info {};
    std::string folder;

    // The C library's folder is the system's multiarch library folder (/lib/x86_64-linux-gnu).
    if (dladdr (reinterpret_cast<void*> (&dlopen), &info) != 0 && info.dli_fname != nullptr)
    {
        char resolved[PATH_MAX];
        std::string file = realpath (info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
        folder = file.substr (0, file.find_last_of ('/'));
    }

    std::vector<std::string> candidates;
    const std::string tail = "/pipewire-0.3/jack/libjack.so.0";

    if (! folder.empty())
    {
        // Example: "/usr/lib/x86_64-linux-gnu" gives that folder plus the tail, then
        // "/lib/x86_64-linux-gnu" plus the tail (substr (4) drops "/usr"). A folder outside /usr
        // gives its /usr form first.
        if (folder.rfind ("/usr/", 0) == 0)
        {
            candidates.push_back (folder + tail);
            candidates.push_back (folder.substr (4) + tail);
        }
        else
        {
            candidates.push_back ("/usr" + folder + tail);
            candidates.push_back (folder + tail);
        }
    }

    return candidates;
}

JackLibrary::Choice JackLibrary::load (const char* clientName)
{
    Choice system;
    // The versioned soname is tried first; the unversioned one is the fallback.
    system.handle = dlopen ("libjack.so.0", RTLD_LAZY);

    if (system.handle == nullptr)
        system.handle = dlopen ("libjack.so", RTLD_LAZY);

    if (system.handle != nullptr)
    {
        silence (system.handle);
        system.path = pathOf (system.handle);
        system.serverAnswered = serverAnswers (system.handle, clientName);

        // A server reached through the system library wins, and PipeWire's is never opened.
        if (system.serverAnswered)
            return system;
    }

    // Only the first readable candidate is acted on: every path through that candidate ends the
    // loop.
    for (const auto& candidate : pipeWireCandidates())
    {
        if (access (candidate.c_str(), R_OK) != 0)
            continue;

        char resolved[PATH_MAX];

        // Already the one loaded (pw-jack puts it first): it has been asked.
        if (realpath (candidate.c_str(), resolved) != nullptr && system.path == resolved)
            break;

        // RTLD_LOCAL keeps this library's symbols out of the global namespace.
        if (auto* pipeWire = dlopen (candidate.c_str(), RTLD_LAZY | RTLD_LOCAL))
        {
            silence (pipeWire);

            if (serverAnswers (pipeWire, clientName))
                return { pipeWire, pathOf (pipeWire), true };

            // No PipeWire either; the system's library stays and tells so when a device opens.
            if (system.handle == nullptr)
                return { pipeWire, pathOf (pipeWire), false };
        }

        break;
    }

    // With no server anywhere, the system's choice comes back with serverAnswered false, or with a
    // null handle when no libjack could be loaded at all.
    return system;
}
