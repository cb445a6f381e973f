#include "ClapFreshProcess.h"
#include "ClapLibrary.h"
#include "ClapTestEnvironment.h"
#include "support/NoDisplay.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quorvel::clap_test;

int main (int argc, char** argv)
{
    quorvel::test::useGivenDisplayOrNone();

    if (argc == 3 && std::strcmp (argv[1], freshProcessFlag) == 0)
        return runFreshProcessScenario (argv[2]);

    // The plug-in reads its preferences from the home folder: a private one, never the user's.
    useTemporaryHome();
    recordXErrors();

    ::testing::InitGoogleTest (&argc, argv);
    ClapLibrary::openShared (QUORVEL_CLAP_PATH);
    const int result = RUN_ALL_TESTS();
    ClapLibrary::closeShared();
    removeTemporaryHome();
    return result;
}
