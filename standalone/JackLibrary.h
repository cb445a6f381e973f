#pragma once

#include <string>
#include <vector>

/** The JACK library the program's JACK back-end loads: the system's libjack.so.0 (jackd2's on
    Debian), or PipeWire's when only PipeWire serves JACK.

    A desktop that runs PipeWire serves JACK programs through PipeWire's own libjack, which
    the system's library search does not find (pw-jack puts it first for one program). The
    system's library is asked first: when a JACK server answers it, that server is used, so a
    studio running jackd2 keeps it. When none answers and PipeWire's library is installed
    (beside the C library, in pipewire-0.3/jack/) and a server answers it, PipeWire's is used.
    With no server of either kind, the system's library stays, and opening a device says that
    no JACK server is running.

    Each look opens and closes a client of the given name without starting a server. The
    libraries' own error and info messages are silenced: a failed look is an answer here.

    Message thread, once per process, before the framework's JACK code makes its first call.
*/
class JackLibrary
{
public:
    struct Choice
    {
        void* handle = nullptr;   // dlopen's handle, never closed; null with no libjack at all
        std::string path;         // the library chosen, as loaded
        bool serverAnswered = false;
    };

    /** Loads and chooses; `clientName` names the look's client. */
    static Choice load (const char* clientName);

    /** Whether a JACK server answers through `library` (a handle of load()), without starting
        one: a client of the given name is opened and closed. */
    static bool serverAnswers (void* library, const char* clientName);

    /** Where PipeWire's libjack.so.0 may be: pipewire-0.3/jack/ in the folders of the C library
        (the multiarch folder, under /usr and without). */
    static std::vector<std::string> pipeWireCandidates();
};
