/*
 * Keeps a per-thread flag; each scope saves the previous value and restores it, so nested scopes
 * unwind correctly.
 */
#include "FolderRequestAtFirstEditor.h"

namespace
{
thread_local bool active = false;
}

FolderRequestAtFirstEditor::FolderRequestAtFirstEditor() noexcept : wasActive (active)
{
    active = true;
}

FolderRequestAtFirstEditor::~FolderRequestAtFirstEditor()
{
    active = wasActive;
}

bool FolderRequestAtFirstEditor::isActive() noexcept
{
    return active;
}
