#pragma once

#include <string>

namespace quorvel::clap_test
{

/** Given as the first argument, this program runs one scenario instead of the tests: in a
    fresh process, where Quorvel.clap is loaded for the first time. The tests start it with
    quorvel::test::runSelf (tests/support/ChildProcess.h). */
constexpr const char* freshProcessFlag = "--fresh-process";

/** Runs the named scenario and returns its exit code (0: it went as it should), or -1 when no
    scenario has that name. What went wrong is printed to standard output. */
int runFreshProcessScenario (const std::string& name);

} // namespace quorvel::clap_test
