// The real-time rules for Quorvel.clap's process call, as a host calls it: no heap, lock, wait
// or file call on the audio thread, with parameter events in, transport changes, and the
// editor's changes going out. The C library calls are interposed in this program (RealtimeGuard),
// which reaches into the loaded plug-in as well.
#include "support/RealtimeGuard.h"
#include "ClapLibrary.h"
#include "ClapTestEnvironment.h"
#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace quorvel::clap_test;
using quorvel::test::RealtimeGuard;

namespace
{

// Fixture: each test starts from a cleared home with the test preferences, an instance that is
// created, activated at 48 kHz for 1 to 512 frames and processing, and cleared guard counts.
class ClapRealtime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Wiped and rewritten before the instance is created, so each test starts from the same
        // preferences file, with no files left over from an earlier test.
        clearHome();
        writeTestPreferences();

        const auto* factory = ClapLibrary::shared().factory();
        ASSERT_NE (factory, nullptr) << ClapLibrary::shared().error();
        host = std::make_unique<ClapTestHost> (*factory);
        ASSERT_TRUE (host->create());

        clap_param_info info {};
        // The parameter at index 0 is the one the tests call freeze. Its id, not its index, is
        // what the events carry.
        ASSERT_TRUE (host->params()->get_info (host->plugin(), 0, &info));
        freeze = info.id;

        // The 512-frame maximum matches the 512-frame blocks that guardedBlock sends.
        ASSERT_TRUE (host->activate (48000.0, 1, 512));
        ASSERT_TRUE (host->startProcessing());

        for (int c = 0; c < 2; ++c)
            channels[c] = samples[c];

        // Setup itself runs outside any guard. The reset means later counts come only from each
        // test's own guarded calls.
        RealtimeGuard::reset();
    }

    void TearDown() override
    {
        // destroyPlugin stops, deactivates and destroys in order before the host is released. The
        // display is closed last, after the editor is gone.
        if (host != nullptr)
            host->destroyPlugin();

        host.reset();

        if (display != nullptr)
            closeDisplay (display);
    }

    /** One block of 512 under the guard; the events and transport are made before it. */
    void guardedBlock (const ClapInputEvents& events, const clap_event_transport* transport = nullptr)
    {
        // Refilled outside the guard, because process works in place on the same buffers. The
        // block count shifts the ramp so consecutive blocks differ; for example, channel 1, i =
        // 699 in block 0 gives (699 + 1) % 700 = 0.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                samples[c][i] = 0.001f * (float) ((i + c + blocks) % 700);

        ++blocks;
        // Only the process call is inside the guard's lifetime. Filling the buffers and building
        // the events happen before it.
        RealtimeGuard guard;
        host->process (channels, channels, 2, 512, &events, transport);
    }

    void guardedBlocks (int count, const clap_event_transport* transport = nullptr)
    {
        // Built once, before any guard, and reused for every block.
        const ClapInputEvents none;

        for (int b = 0; b < count; ++b)
            guardedBlock (none, transport);
    }

    void expectNoViolations (const char* scenario)
    {
        // firstViolation says which call broke the rule. The reset lets the next scenario start
        // from zero.
        EXPECT_EQ (RealtimeGuard::violations(), 0) << scenario << ": " << RealtimeGuard::firstViolation();
        RealtimeGuard::reset();
    }

    std::unique_ptr<ClapTestHost> host;
    clap_id freeze = 0;
    float samples[2][512] {};
    // Pointers into samples, set in SetUp. The same buffers serve as input and output.
    float* channels[2] {};
    int blocks = 0;
    Display* display = nullptr;
};

// Only the flags and tempo vary. Positions and loop fields stay zero, and the signature is 4/4.
clap_event_transport transportOf (uint32_t flags, double tempo)
{
    clap_event_transport t {};
    t.header = { sizeof (t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    t.flags = flags;
    t.tempo = tempo;
    t.tsig_num = 4;
    t.tsig_denom = 4;
    return t;
}

} // namespace

// The plug-in is expected to allocate while saving state, so a nonzero count shows the interposed
// calls also see code in the loaded library. Without this check, a guard that caught nothing would
// pass every other test.
TEST_F (ClapRealtime, TheGuardReachesIntoThePlugin)
{
    // Saving the state builds it in memory inside the plug-in; the stream here allocates nothing.
    static unsigned char buffer[1 << 16];
    static size_t used = 0;
    // Copies into a fixed static 64 KiB buffer and clamps to the space left, so the stream itself
    // makes no heap call.
    const clap_ostream stream { nullptr, [] (const clap_ostream*, const void* data, uint64_t size) -> int64_t
    {
        const auto n = std::min<uint64_t> (size, sizeof (buffer) - used);
        std::memcpy (buffer + used, data, n);
        used += n;
        return (int64_t) n;
    } };

    {
        RealtimeGuard guard;
        host->state()->save (host->plugin(), &stream);
    }
    EXPECT_GT (used, 0u);
    EXPECT_GT (RealtimeGuard::violations(), 0);
}

TEST_F (ClapRealtime, TheFirstBlockAfterActivation)
{
    guardedBlocks (1);
    expectNoViolations ("first block");
}

TEST_F (ClapRealtime, ProcessNeverAllocatesLocksWaitsOrTouchesFiles)
{
    // The plug-in's capture lives in a shared-memory file of the test's capture folder.
    const std::filesystem::path captures = std::string (std::getenv ("QUORVEL_CAPTURE_ROOT")) + "/quorvel-" + std::to_string (geteuid());
    // The error-code form keeps a missing folder from throwing. The count is then 0, and the
    // assertion reports the path.
    std::error_code error;
    const auto files = std::count_if (std::filesystem::directory_iterator (captures, error), std::filesystem::directory_iterator(),
                                      [] (const auto& entry) { return entry.path().extension() == ".ring"; });
    // Checked before any guarded block, so creating the ring file cannot be what the guard counts
    // later.
    ASSERT_EQ (files, 1) << captures;

    guardedBlocks (50);
    expectNoViolations ("steady blocks");

    // Stopped at 120, playing at 120, and playing at 133. The sequence below starts, changes
    // tempo, stops, and then sends no transport at all.
    const auto stopped = transportOf (CLAP_TRANSPORT_HAS_TEMPO, 120.0);
    const auto playing = transportOf (CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING, 120.0);
    const auto faster = transportOf (CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING, 133.0);
    guardedBlocks (3, &stopped);
    guardedBlocks (3, &playing);
    guardedBlocks (3, &faster);
    guardedBlocks (3, &stopped);
    guardedBlocks (3, nullptr);
    expectNoViolations ("transport start, tempo change and stop");

    // on is a full gesture setting 1 at sample 100. off sets 0 at sample 300 with no gesture.
    // foreign carries a value with a fifth argument, and one for the id after freeze. moving has
    // transport events inside the block at samples 50 and 400.
    ClapInputEvents on, off, foreign, moving;
    on.addGesture (100, freeze, true);
    on.addParamValue (100, freeze, 1.0);
    on.addGesture (100, freeze, false);
    off.addParamValue (300, freeze, 0.0);
    foreign.addParamValue (10, freeze, 1.0, 1);
    foreign.addParamValue (20, freeze + 1, 1.0);
    moving.addTransport (50, faster);
    moving.addTransport (400, stopped);
    guardedBlock (on, &playing);
    // Three empty blocks between on and off.
    guardedBlocks (3);
    guardedBlock (off);
    guardedBlock (foreign);
    guardedBlock (moving, &playing);
    expectNoViolations ("parameter and transport events");

    // Stopping, restarting and reset all happen outside the guard. The blocks after them check the
    // first process calls that follow a restart.
    host->stopProcessing();
    ASSERT_TRUE (host->startProcessing());
    host->plugin()->reset (host->plugin());
    guardedBlocks (3);
    expectNoViolations ("after reset and restarting");
}

TEST_F (ClapRealtime, ProcessStaysRealtimeSafeWhileATakeIsWritten)
{
    // "Record With Transport": the take's thread copies and writes beside the process calls.
    host->destroyPlugin();
    writePreferences ({ { "Recording Path", recordingFolder() }, { "OpenGL", "0" }, { "Record With Transport", "1" } });
    host = std::make_unique<ClapTestHost> (*ClapLibrary::shared().factory());
    ASSERT_TRUE (host->create());
    ASSERT_TRUE (host->activate (48000.0, 1, 512));
    ASSERT_TRUE (host->startProcessing());
    RealtimeGuard::reset();

    const auto stopped = transportOf (CLAP_TRANSPORT_HAS_TEMPO, 120.0);
    const auto playing = transportOf (CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING, 120.0);
    // 100 stopped blocks come first. The 20 rounds of 20 playing blocks then add 400 blocks,
    // 204800 frames, about 4.3 s at 48 kHz.
    guardedBlocks (100, &stopped);

    for (int round = 0; round < 20; ++round)
    {
        guardedBlocks (20, &playing);
        usleep (20000);   // the take's thread runs meanwhile
    }

    // The stopped transport is what ends the take.
    guardedBlocks (10, &stopped);
    expectNoViolations ("a take written while processing");

    // The take was written indeed: its thread finishes it once it sees the stop.
    bool written = false;
    // Polls outside the guard for up to patienceMs, every 50 ms. rfind("VA_", 0) == 0 tests
    // whether a file name starts with VA_.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ClapTestHost::patienceMs);

    while (! written && std::chrono::steady_clock::now() < deadline)
    {
        for (const auto& entry : std::filesystem::directory_iterator (recordingFolder()))
            written = written || entry.path().filename().string().rfind ("VA_", 0) == 0;

        if (! written)
            usleep (50000);
    }

    EXPECT_TRUE (written);
}

TEST_F (ClapRealtime, TheEditorsChangesGoOutToo)
{
    // Needs an X server. This connection is the test's own, separate from the plug-in's.
    display = openDisplay();
    ASSERT_NE (display, nullptr) << "no X display (run under xvfb-run)";
    ASSERT_TRUE (host->createGui());

    uint32_t width = 0, height = 0;
    host->gui()->get_size (host->plugin(), &width, &height);
    // The parent takes the editor's reported size and sits at (0, 780) on the screen.
    const auto parent = createParentWindow (display, 0, 780, width, height);
    clap_window window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    ASSERT_TRUE (host->gui()->set_parent (host->plugin(), &window));
    ASSERT_TRUE (host->gui()->show (host->plugin()));

    XWindow editor = 0;
    // Pumps host requests and timers until the editor window is the parent's first child and
    // viewable, then runs 300 ms more.
    ClapTestHost::runMainLoop (ClapTestHost::patienceMs, [&] { editor = firstChild (display, parent); return editor != 0 && isViewable (display, editor); });
    ASSERT_NE (editor, 0u);
    ClapTestHost::runMainLoop (300);

    ClapInputEvents on;
    // A host event sets freeze to 1 at sample 0. The main-loop pass lets the editor see it before
    // two more blocks.
    on.addParamValue (0, freeze, 1.0);
    guardedBlock (on);
    ClapTestHost::runMainLoop (200);
    guardedBlocks (2);
    expectNoViolations ("with the editor open");

    clickAt (display, editor, 15, 15);   // the pause button
    // Waits until the click's change reaches the parameter, read on the main thread.
    ClapTestHost::runMainLoop (ClapTestHost::patienceMs, [&]
    {
        double value = 1.0;
        return host->params()->get_value (host->plugin(), freeze, &value) && value == 0.0;
    });
    // These blocks hand the editor's change out through the output list under the guard.
    guardedBlocks (2);
    expectNoViolations ("sending the editor's change out");

    const auto out = host->takeOutEvents();
    // Only the count is checked, not the event types. takeOutEvents also empties the list.
    EXPECT_EQ (out.size(), 3u) << "the click made no gesture; nothing went out under the guard";

    // The plug-in goes before its parent window, so the editor is torn down while its parent still
    // exists.
    host->destroyPlugin();
    destroyWindow (display, parent);
}
