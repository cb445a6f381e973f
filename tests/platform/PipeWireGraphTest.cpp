#include "varrow/platform/PipeWireGraph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/** Sets and removes variables of this process's environment, and puts back what was there
    when it goes. */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            apply (it->first, it->second);
    }

    /** Sets the variable, or removes it when `value` is nothing. */
    void set (const std::string& name, const std::optional<std::string>& value)
    {
        const auto* old = std::getenv (name.c_str());
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        apply (name, value);
    }

private:
    static void apply (const std::string& name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

/** Makes libpipewire in this process look for its server in `runtimeFolder` alone: no remote
    named elsewhere, nothing of this process's own quantum. */
void lookForServerIn (ScopedEnvironment& environment, const fs::path& runtimeFolder)
{
    environment.set ("XDG_RUNTIME_DIR", runtimeFolder.string());

    for (const auto* name : { "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "PIPEWIRE_QUANTUM",
                              "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME" })
        environment.set (name, std::nullopt);
}

/** A fresh folder under /tmp that only this user may enter, removed with everything in it. */
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quorvel-pipewire-XXXXXX").string();

        if (::mkdtemp (pattern.data()) != nullptr)   // mode 0700
            path = pattern;
    }

    ~TemporaryFolder()
    {
        std::error_code ignored;

        if (! path.empty())
            fs::remove_all (path, ignored);
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    fs::path path;
};

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}

/** Starts a program from the search path with exactly this environment, its output going to
    `log`; -1 when it could not be started. */
pid_t spawn (std::vector<std::string> arguments, std::vector<std::string> environment, const fs::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t pid = -1;
    const auto spawned = posix_spawnp (&pid, arguments.front().c_str(), &actions, nullptr,
                                       pointersTo (arguments).data(), pointersTo (environment).data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : -1;
}

/** Waits for a child to end, for at most `limit`; its exit status, or nothing when it was
    still running (it is then killed and reaped). */
std::optional<int> waitForExit (pid_t pid, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    int status = 0;

    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (Clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return std::nullopt;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return status;
}

/** Whether a client can connect to the PipeWire socket at `path` now. */
bool acceptsConnections (const fs::path& path)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
    const bool connected = fd >= 0 && ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    if (fd >= 0)
        ::close (fd);

    return connected;
}

int threadsOfThisProcess()
{
    return (int) std::distance (fs::directory_iterator ("/proc/self/task"), fs::directory_iterator());
}

/** The `pipewire` daemon alone (no session manager: the settings metadata is its own), with a
    runtime folder, home and configuration folder of its own, where a drop-in sets the clock.
    No bus: it starts nothing and asks nothing of the machine's. Stopped when destroyed. */
class PrivatePipeWire
{
public:
    /** `clockProperties`: lines of context.properties, such as "default.clock.rate = 44100". */
    explicit PrivatePipeWire (const std::string& clockProperties)
    {
        if (root.path.empty())
        {
            why = "no temporary folder";
            return;
        }

        fs::create_directories (configDropIns());
        fs::create_directory (home());
        fs::create_directory (runtime());
        fs::permissions (runtime(), fs::perms::owner_all, fs::perm_options::replace);

        // The package's configuration and the drop-in alone: PIPEWIRE_CONFIG_DIR keeps the
        // machine's own (/etc/pipewire) out, whose drop-ins would be read after ours.
        const fs::path packageConfig = "/usr/share/pipewire/pipewire.conf";
        std::error_code error;
        fs::create_symlink (packageConfig, config() / "pipewire.conf", error);

        if (error || ! fs::exists (packageConfig))
        {
            why = "no " + packageConfig.string() + " (the pipewire package installs it)";
            return;
        }

        // That configuration lowers the minimum quantum in a virtual machine; this one is the
        // same everywhere.
        std::ofstream (configDropIns() / "90-quorvel-test.conf")
            << "context.properties = {\n" << clockProperties << "\n    vm.overrides = { }\n}\n";

        const auto noBus = "unix:path=" + (root.path / "no-bus").string();
        const auto* path = std::getenv ("PATH");
        pid = spawn ({ "pipewire" },
                     { "PATH=" + std::string (path != nullptr ? path : "/usr/bin:/bin"),
                       "HOME=" + home().string(),
                       "XDG_RUNTIME_DIR=" + runtime().string(),
                       "XDG_CONFIG_HOME=" + (root.path / "config").string(),
                       "PIPEWIRE_CONFIG_DIR=" + config().string(),
                       "XDG_STATE_HOME=" + (root.path / "state").string(),
                       "DBUS_SESSION_BUS_ADDRESS=" + noBus,
                       "DBUS_SYSTEM_BUS_ADDRESS=" + noBus },
                     log());

        if (pid < 0)
        {
            why = "pipewire could not be started (is it installed?)";
            return;
        }

        // Its socket appears when it binds it, and accepts once it listens.
        const auto deadline = Clock::now() + std::chrono::seconds (30);

        while (! acceptsConnections (runtime() / "pipewire-0"))
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                why = "pipewire ended at start:\n" + output();
                return;
            }

            if (Clock::now() > deadline)
            {
                why = "pipewire did not open its socket:\n" + output();
                return;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        running = true;
    }

    ~PrivatePipeWire()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            waitForExit (pid, std::chrono::seconds (30));
        }
    }

    PrivatePipeWire (const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator= (const PrivatePipeWire&) = delete;

    bool isRunning() const              { return running; }
    const std::string& problem() const  { return why; }
    fs::path runtime() const            { return root.path / "runtime"; }

    /** Runs `pw-metadata -n settings 0 <key> <value>` against this server; "" when it
        succeeded, else what went wrong. */
    std::string setSetting (const std::string& key, const std::string& value) const
    {
        std::vector<std::string> environment;

        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (std::string (*variable).rfind ("XDG_RUNTIME_DIR=", 0) != 0 && std::string (*variable).rfind ("PIPEWIRE_", 0) != 0)
                environment.emplace_back (*variable);

        environment.push_back ("XDG_RUNTIME_DIR=" + runtime().string());
        const auto child = spawn ({ "pw-metadata", "-n", "settings", "0", key, value }, environment, log());

        if (child < 0)
            return "pw-metadata could not be started";

        const auto status = waitForExit (child, std::chrono::seconds (30));

        if (! status.has_value() || ! WIFEXITED (*status) || WEXITSTATUS (*status) != 0)
            return "pw-metadata failed:\n" + output();

        return {};
    }

private:
    fs::path home() const            { return root.path / "home"; }
    fs::path config() const          { return root.path / "config" / "pipewire"; }
    fs::path configDropIns() const   { return config() / "pipewire.conf.d"; }
    fs::path log() const             { return root.path / "log"; }

    std::string output() const
    {
        std::ostringstream text;
        text << std::ifstream (log()).rdbuf();
        return text.str();
    }

    TemporaryFolder root;
    pid_t pid = -1;
    bool running = false;
    std::string why;
};

// A rate and quantums no default has, so that they can only have been read from the server.
const std::string clockOf44100 = "    default.clock.rate = 44100\n"
                                 "    default.clock.quantum = 128\n"
                                 "    default.clock.min-quantum = 64\n"
                                 "    default.clock.max-quantum = 2048\n";

const std::string clockOf44100Or48000 = clockOf44100 + "    default.clock.allowed-rates = [ 44100 48000 ]\n";

constexpr int patientMs = 20000;   // the query answers as soon as the server has; this only bounds a fault

} // namespace

TEST (PipeWireGraph, ReadsTheRunningServersClockAndLeavesNoThreadBehind)
{
    const PrivatePipeWire server (clockOf44100);
    ASSERT_TRUE (server.isRunning()) << server.problem();
    ScopedEnvironment environment;
    lookForServerIn (environment, server.runtime());

    const auto threadsBefore = threadsOfThisProcess();
    const auto clock = varrow::PipeWireGraph::query (patientMs);
    EXPECT_EQ (threadsOfThisProcess(), threadsBefore) << "a thread of the connection was left running";

    ASSERT_TRUE (clock.has_value());
    EXPECT_EQ (clock->rate, 44100);
    EXPECT_EQ (clock->quantum, 128);
    EXPECT_EQ (clock->minQuantum, 64);
    EXPECT_EQ (clock->maxQuantum, 2048);
    EXPECT_EQ (clock->forcedQuantum, 0);
    EXPECT_TRUE (clock->powerOfTwoQuantum);

    // Within the bounds, rounded down to a power of two, as the graph runs them.
    for (const auto& [asked, runs] : { std::pair { 32, 64 }, { 100, 64 }, { 128, 128 }, { 480, 256 }, { 4096, 2048 } })
        EXPECT_EQ (clock->quantumFor (asked), runs) << "asked for " << asked;

    // Again, on a second connection: nothing of the first is in the way.
    const auto again = varrow::PipeWireGraph::query (patientMs);
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (again->rate, 44100);
}

TEST (PipeWireGraph, SettingsChangedOnTheRunningServerShow)
{
    const PrivatePipeWire server (clockOf44100);
    ASSERT_TRUE (server.isRunning()) << server.problem();
    ScopedEnvironment environment;
    lookForServerIn (environment, server.runtime());

    struct Case
    {
        const char* key;
        const char* value;
        int rate, quantum, minQuantum, maxQuantum, forcedQuantum;
        int asked, runs;
    };

    const Case cases[] = {
        { "clock.force-quantum", "256", 44100, 128, 64, 2048, 256, 1024, 256 },
        { "clock.force-quantum", "100", 44100, 128, 64, 2048, 64, 1024, 64 },    // the graph rounds it down too
        { "clock.force-rate", "88200", 88200, 256, 128, 4096, 0, 480, 256 },     // the quantums scaled to the rate
        { "clock.quantum", "512", 44100, 512, 64, 2048, 0, 512, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.key) + " " + c.value);
        ASSERT_EQ (server.setSetting (c.key, c.value), "");

        const auto clock = varrow::PipeWireGraph::query (patientMs);
        ASSERT_TRUE (clock.has_value());
        EXPECT_EQ (clock->rate, c.rate);
        EXPECT_EQ (clock->quantum, c.quantum);
        EXPECT_EQ (clock->minQuantum, c.minQuantum);
        EXPECT_EQ (clock->maxQuantum, c.maxQuantum);
        EXPECT_EQ (clock->forcedQuantum, c.forcedQuantum);
        EXPECT_EQ (clock->quantumFor (c.asked), c.runs);

        // 0 takes the setting back to the configured default, or to not forced.
        ASSERT_EQ (server.setSetting (c.key, "0"), "");
        const auto reset = varrow::PipeWireGraph::query (patientMs);
        ASSERT_TRUE (reset.has_value());
        EXPECT_EQ (reset->rate, 44100);
        EXPECT_EQ (reset->quantum, 128);
        EXPECT_EQ (reset->forcedQuantum, 0);
    }
}

// PIPEWIRE_QUANTUM makes every node of the process ask for its frames at its rate, whatever
// the program asks: the graph picks the allowed rate nearest, and the quantum those frames
// come to at that rate, within its bounds and rounded down to a power of two.
TEST (PipeWireGraph, PipeWireQuantumOfThisProcessIsWhatItsNodesRunAt)
{
    struct Case
    {
        const char* value;
        int rateAlone, quantumAlone;          // the server allowing 44100 alone
        int rateOfTwo, quantumOfTwo;          // the server allowing 44100 and 48000
    };

    const Case cases[] = {
        { "256/48000",  44100, 128,   48000, 256 },
        { "256/96000",  44100, 64,    48000, 128 },
        { "128/44100",  44100, 128,   44100, 128 },
        { "300/44100",  44100, 256,   44100, 256 },
        { "4096/44100", 44100, 2048,  44100, 2048 },
        { "0/48000",    44100, 64,    48000, 64 },     // asks for no frames: the least quantum
        { "junk",       44100, 0,     44100, 0 },      // not read by libpipewire either
        { "256/0",      44100, 0,     44100, 0 },
        { "256",        44100, 0,     44100, 0 },
        { "",           44100, 0,     44100, 0 },
    };

    for (const bool twoRates : { false, true })
    {
        SCOPED_TRACE (twoRates ? "44100 or 48000 allowed" : "44100 alone");
        const PrivatePipeWire server (twoRates ? clockOf44100Or48000 : clockOf44100);
        ASSERT_TRUE (server.isRunning()) << server.problem();
        ScopedEnvironment environment;
        lookForServerIn (environment, server.runtime());

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string ("PIPEWIRE_QUANTUM=") + c.value);
            ScopedEnvironment quantum;
            quantum.set (varrow::PipeWireGraph::quantumVariable, std::string (c.value));

            const auto clock = varrow::PipeWireGraph::query (patientMs);
            ASSERT_TRUE (clock.has_value());
            EXPECT_EQ (clock->rate, twoRates ? c.rateOfTwo : c.rateAlone);
            EXPECT_EQ (clock->forcedQuantum, twoRates ? c.quantumOfTwo : c.quantumAlone);

            if (clock->forcedQuantum != 0)
            {
                EXPECT_EQ (clock->quantumFor (1024), clock->forcedQuantum) << "the program's own buffer size counts for nothing";
            }
        }
    }
}

TEST (PipeWireGraph, ForcedSettingsOfTheServerWinOverPipeWireQuantum)
{
    const PrivatePipeWire server (clockOf44100Or48000);
    ASSERT_TRUE (server.isRunning()) << server.problem();
    ScopedEnvironment environment;
    lookForServerIn (environment, server.runtime());
    environment.set (varrow::PipeWireGraph::quantumVariable, std::string ("256/44100"));

    ASSERT_EQ (server.setSetting ("clock.force-rate", "96000"), "");
    auto clock = varrow::PipeWireGraph::query (patientMs);
    ASSERT_TRUE (clock.has_value());
    EXPECT_EQ (clock->rate, 96000);
    EXPECT_EQ (clock->forcedQuantum, 512);   // 256 frames at 44100 are 557 at 96000

    ASSERT_EQ (server.setSetting ("clock.force-quantum", "1024"), "");
    clock = varrow::PipeWireGraph::query (patientMs);
    ASSERT_TRUE (clock.has_value());
    EXPECT_EQ (clock->rate, 96000);
    EXPECT_EQ (clock->forcedQuantum, 1024);
}

TEST (PipeWireGraph, WithoutAServerOrItsLibraryTheAnswerIsNothingAtOnce)
{
    // A runtime folder with no socket in it, as where PipeWire is not running.
    const TemporaryFolder empty;
    ASSERT_FALSE (empty.path.empty());
    ScopedEnvironment environment;
    lookForServerIn (environment, empty.path);

    // The answer must not wait for the time-out: a minute here, half of which would be a fault.
    constexpr auto timeout = std::chrono::seconds (60);
    const auto timeoutMs = (int) std::chrono::milliseconds (timeout).count();

    for (const auto* library : { "libpipewire-0.3.so.0", "libpipewire-quorvel-absent.so.0" })
    {
        SCOPED_TRACE (library);
        const auto start = Clock::now();
        EXPECT_FALSE (varrow::PipeWireGraph::query (timeoutMs, library).has_value());
        EXPECT_LT (Clock::now() - start, timeout / 2);
    }
}

TEST (PipeWireGraph, AServerThatNeverAnswersIsWaitedForNoLongerThanAsked)
{
    // A socket that takes connections and says nothing, as a server hung at start would.
    const TemporaryFolder runtime;
    ASSERT_FALSE (runtime.path.empty());
    const int listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE (listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", (runtime.path / "pipewire-0").c_str());
    ASSERT_EQ (::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (listener, 8), 0);

    ScopedEnvironment environment;
    lookForServerIn (environment, runtime.path);

    const auto start = Clock::now();
    EXPECT_FALSE (varrow::PipeWireGraph::query (300).has_value());
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (30));
    ::close (listener);
}
