#pragma once

#include "CaptureFile.h"
#include "CaptureHeader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varrow
{

/** Where captures live so that they outlive the process: a folder of the user's own
    ("quorvel-<uid>", mode 0700) on a memory-backed file system, one file (mode 0600) per live
    capture. It makes the files, finds the ones whose process died (orphans), lets an instance
    adopt one, and removes them.

    Nothing found there is trusted: the folder and files are opened without following symbolic
    links and must belong to the user, and a file is used only once its header and size check
    out (CaptureHeader::parse). */
class CaptureStore
{
public:
    /** The memory file systems to use, in order: the folder named by QUORVEL_CAPTURE_ROOT alone
        when it is set, otherwise /dev/shm, then $XDG_RUNTIME_DIR. */
    static std::vector<std::string> defaultRoots();

    explicit CaptureStore (std::vector<std::string> roots = defaultRoots());

    struct Labels
    {
        std::string host, track;
    };

    struct Created
    {
        std::unique_ptr<CaptureFile> file;   // null when no root had the room
        std::string whyNot;                  // then, why
    };

    /** A new, zeroed, locked capture file of this capacity and rate in the first root that is
        memory-backed and has the room for it. */
    Created create (int capacity, int sampleRate, const Labels& labels, std::int64_t nowMs) const;

    struct Orphan
    {
        std::string root, name;
        CaptureHeader::Fields fields;
        std::uint64_t bytes = 0;
    };

    struct Scan
    {
        std::vector<Orphan> orphans;         // newest first
        std::vector<std::string> refused;    // "<path>: <why>" for each file that did not check out
        std::vector<std::string> removed;    // paths removed by the rules below
        std::uint64_t orphanBytes = 0;       // the memory the orphans hold
    };

    /** Finds the captures no live process holds. Removes those that hold nothing, those whose
        newest sample is more than maxAgeMs old, and, oldest first, those that would together
        hold more than a quarter of their file system. */
    Scan scan (std::int64_t nowMs) const;

    /** Takes an orphan over: locked and mapped, with its process id ours. Null when it is gone,
        held by another process, or no longer what the scan found. */
    std::unique_ptr<CaptureFile> adopt (const Orphan& orphan) const;

    /** Removes these orphans, unless a process holds one meanwhile. Returns how many went. */
    int discard (const std::vector<Orphan>& orphans) const;

    static constexpr std::int64_t maxAgeMs = 7LL * 24 * 60 * 60 * 1000;

private:
    std::vector<std::string> roots;
};

} // namespace varrow
