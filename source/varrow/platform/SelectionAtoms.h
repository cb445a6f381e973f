#pragma once

#include <xcb/xcb.h>

namespace varrow
{

/** The atoms our selection owners and the XDND drag source use, interned once per process in
    one batch: every request goes out before the first reply is read, so the whole table costs
    one round trip, paid by the first drag or copy and by nothing after it.

    Atoms belong to the X server, not to a connection, so the table serves every connection to
    the same display. The framework's display does not change while the process runs; a server
    that reset would forget the atoms, but it also drops every connection the process has.
*/
struct SelectionAtoms
{
    // The selections' own protocol (ICCCM) and the clipboard manager's.
    xcb_atom_t targets, timestamp, multiple, atomPair, clipboard, clipboardManager, saveTargets;
    // XDND's messages, properties and selection.
    xcb_atom_t xdndAware, xdndProxy, xdndTypeList, xdndSelection, xdndEnter, xdndPosition, xdndStatus,
               xdndLeave, xdndDrop, xdndFinished, xdndActionCopy;
    // The forms of a file we offer.
    xcb_atom_t uriList, plainTextUtf8, plainText, utf8String, gnomeCopiedFiles;
    // Ours: a property touched to learn the server's time, and the targets a manager is to save.
    xcb_atom_t timeProbe, saveList;

    /** The process's table; interned on this connection when no call has succeeded before.
        Null when the interning failed (the connection broke). Any thread. */
    static const SelectionAtoms* get (xcb_connection_t*);
};

} // namespace varrow
