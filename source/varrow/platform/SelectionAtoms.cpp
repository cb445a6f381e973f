/*
 * Interns every atom of SelectionAtoms from a name table, once per process. The table pairs each
 * member pointer with its atom name, internAll sends all requests before reading any reply, and
 * get guards one shared static table with a mutex. A failed interning leaves the table unmarked,
 * so the next call to get tries again on whatever connection it is given.
 */
#include "SelectionAtoms.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

namespace varrow
{

namespace
{

struct Entry
{
    // Points at the member this name's atom is stored in, so one loop can fill the whole struct.
    xcb_atom_t SelectionAtoms::* member;
    const char* name;
};

constexpr Entry entries[] {
    { &SelectionAtoms::targets, "TARGETS" },
    { &SelectionAtoms::timestamp, "TIMESTAMP" },
    { &SelectionAtoms::multiple, "MULTIPLE" },
    { &SelectionAtoms::atomPair, "ATOM_PAIR" },
    { &SelectionAtoms::clipboard, "CLIPBOARD" },
    { &SelectionAtoms::clipboardManager, "CLIPBOARD_MANAGER" },
    { &SelectionAtoms::saveTargets, "SAVE_TARGETS" },
    { &SelectionAtoms::xdndAware, "XdndAware" },
    { &SelectionAtoms::xdndProxy, "XdndProxy" },
    { &SelectionAtoms::xdndTypeList, "XdndTypeList" },
    { &SelectionAtoms::xdndSelection, "XdndSelection" },
    { &SelectionAtoms::xdndEnter, "XdndEnter" },
    { &SelectionAtoms::xdndPosition, "XdndPosition" },
    { &SelectionAtoms::xdndStatus, "XdndStatus" },
    { &SelectionAtoms::xdndLeave, "XdndLeave" },
    { &SelectionAtoms::xdndDrop, "XdndDrop" },
    { &SelectionAtoms::xdndFinished, "XdndFinished" },
    { &SelectionAtoms::xdndActionCopy, "XdndActionCopy" },
    { &SelectionAtoms::uriList, "text/uri-list" },
    { &SelectionAtoms::plainTextUtf8, "text/plain;charset=utf-8" },
    { &SelectionAtoms::plainText, "text/plain" },
    { &SelectionAtoms::utf8String, "UTF8_STRING" },
    { &SelectionAtoms::gnomeCopiedFiles, "x-special/gnome-copied-files" },
    { &SelectionAtoms::timeProbe, "_QUORVEL_TIME" },
    { &SelectionAtoms::saveList, "_QUORVEL_SAVE_TARGETS" },
};

// Holds only while the struct has nothing but atom members and no padding; a member added without
// its entry changes the size and fails the build.
static_assert (std::size (entries) * sizeof (xcb_atom_t) == sizeof (SelectionAtoms), "every atom has its name");

bool internAll (xcb_connection_t* xcb, SelectionAtoms& table)
{
    xcb_intern_atom_cookie_t cookies[std::size (entries)];

    for (size_t i = 0; i < std::size (entries); ++i)
        cookies[i] = xcb_intern_atom (xcb, 0, (uint16_t) std::strlen (entries[i].name), entries[i].name);

    bool complete = true;

    // Every reply is collected, even after a failure, so that none is left queued.
    for (size_t i = 0; i < std::size (entries); ++i)
    {
        auto* reply = xcb_intern_atom_reply (xcb, cookies[i], nullptr);
        complete = complete && reply != nullptr && reply->atom != XCB_ATOM_NONE;
        // A missing reply stores XCB_ATOM_NONE, so a failed attempt overwrites every slot rather
        // than leaving atoms from an earlier try.
        table.*entries[i].member = reply != nullptr ? reply->atom : (xcb_atom_t) XCB_ATOM_NONE;
        std::free (reply);
    }

    return complete;
}

} // namespace

const SelectionAtoms* SelectionAtoms::get (xcb_connection_t* xcb)
{
    static std::mutex lock;
    static SelectionAtoms table {};
    static bool interned = false;

    const std::scoped_lock hold (lock);

    // Retried on each call until one succeeds; after that the connection argument is not used.
    if (! interned)
        interned = internAll (xcb, table);

    return interned ? &table : nullptr;
}

} // namespace varrow
