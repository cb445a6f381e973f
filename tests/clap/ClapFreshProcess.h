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

/** The "killed-while-playing" scenario: a host activates an instance at killedHostRate and
    plays it the signal below from frame 0 on, in blocks of killedHostBlock on its audio thread,
    paced to 20 times real time, while its main thread runs the host's loop. Once that has played
    the frames that QUORVEL_CLAP_PLAY_FRAMES names, it prints "played N" (N at least those) and
    kills its own process with SIGKILL, the audio thread still playing (at most killedHostSlack
    frames more). HOME and QUORVEL_CAPTURE_ROOT are the caller's. */
constexpr int killedHostRate = 8000, killedHostBlock = 400, killedHostSlack = 64000;

/** Frame g of that signal (g below 2^22) on the left and right: never silent, exact in single
    precision, and each tells g. */
inline float killedHostLeft (long long g) noexcept    { return 0.25f + (float) g / 16777216.0f; }
inline float killedHostRight (long long g) noexcept   { return -0.5f - (float) g / 8388608.0f; }

} // namespace quorvel::clap_test
