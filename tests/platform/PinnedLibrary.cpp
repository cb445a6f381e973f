// A tiny shared library for LibraryPinTest.cpp: the pin as a plug-in's library calls it.
#include "varrow/platform/LibraryPin.h"

extern "C" __attribute__ ((visibility ("default"))) bool quorvel_test_pin_own_library()
{
    return varrow::LibraryPin::pinOwnLibrary();
}
