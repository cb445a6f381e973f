#include "LibraryPin.h"

#include <dlfcn.h>
#include <link.h>

namespace varrow
{

bool LibraryPin::pinOwnLibrary() noexcept
{
    Dl_info info {};
    link_map* ours = nullptr;

    if (dladdr1 (reinterpret_cast<const void*> (&LibraryPin::pinOwnLibrary), &info,
                 reinterpret_cast<void**> (&ours), RTLD_DL_LINKMAP) == 0
        || ours == nullptr || info.dli_fname == nullptr)
        return false;

    // The executable is the first object of the process's list; it is never unloaded.
    link_map* program = nullptr;

    if (auto* self = dlopen (nullptr, RTLD_LAZY))
    {
        dlinfo (self, RTLD_DI_LINKMAP, &program);
        dlclose (self);
    }

    if (ours == program)
        return true;

    // Opening the library again, as loaded already, with RTLD_NODELETE marks it to stay mapped
    // when its last handle is closed; the handle taken here can go at once.
    auto* handle = dlopen (ours->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);

    if (handle == nullptr)
        return false;

    dlclose (handle);
    return true;
}

} // namespace varrow
