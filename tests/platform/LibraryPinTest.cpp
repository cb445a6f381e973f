#include "varrow/platform/LibraryPin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{

using PinFunction = bool (*)();

/** Whether the library at this path is loaded in the process, without loading it. */
bool isLoaded (const char* path)
{
    auto* handle = dlopen (path, RTLD_NOW | RTLD_NOLOAD);

    if (handle == nullptr)
        return false;

    dlclose (handle);
    return true;
}

} // namespace

// A library as a host loads a plug-in's: closed, it goes, unless it pinned itself; then it
// stays, with its code callable, whatever the host closes.
TEST (LibraryPin, KeepsTheLibraryHoldingTheCodeLoadedAfterItsHostClosesIt)
{
    const char* const path = QUORVEL_PINNED_LIBRARY_PATH;
    ASSERT_FALSE (isLoaded (path));

    auto* unpinned = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (unpinned, nullptr) << dlerror();
    dlclose (unpinned);
    ASSERT_FALSE (isLoaded (path)) << "the library stays without a pin; nothing here can be shown";

    auto* handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    const auto pin = reinterpret_cast<PinFunction> (dlsym (handle, "quorvel_test_pin_own_library"));
    ASSERT_NE (pin, nullptr) << dlerror();

    EXPECT_TRUE (pin());
    EXPECT_TRUE (pin());   // again: harmless
    dlclose (handle);

    ASSERT_TRUE (isLoaded (path));
    EXPECT_TRUE (pin()) << "the pinned library's code is still there to run";
}
