/*
 * Sets up a test program's process and offers helpers around it. It makes a private home under
 * /tmp and a capture folder under /dev/shm and points environment variables at them. It pumps the
 * framework's message queue for a time or until a condition holds, and inspects child processes
 * through /proc. The preferences helpers write and read the settings file under that home as
 * PROPERTIES/VALUE XML. StandInPrograms puts a folder of small shell scripts in front of PATH and
 * restores PATH when destroyed. useTemporaryHome must run before the other home helpers, which all
 * build on the path it stores.
 */
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>
#include <string>

namespace juce
{
// The framework's own message pump, which its modal loops use; those are not built here.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quorvel::test
{

// These stay empty until useTemporaryHome runs; removeTemporaryHome then deletes nothing.
static std::string temporaryHome, temporaryCaptures;

void useTemporaryHome()
{
    std::string pattern = "/tmp/quorvel-test-home-XXXXXX";

    // mkdtemp fills in the XXXXXX in place and creates the folder; when it cannot, the program
    // aborts rather than run outside a private home.
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();

    temporaryHome = pattern;
    setenv ("HOME", temporaryHome.c_str(), 1);
    // The XDG folders are set inside the new home, so code that follows these variables stays
    // within it; the folders themselves are not created here.
    setenv ("XDG_CONFIG_HOME", (temporaryHome + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (temporaryHome + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (temporaryHome + "/.cache").c_str(), 1);

    // Captures live in shared memory: a folder of this process's own there.
    std::string captures = "/dev/shm/quorvel-test-captures-XXXXXX";

    if (mkdtemp (captures.data()) == nullptr)
        std::abort();

    temporaryCaptures = captures;
    setenv ("QUORVEL_CAPTURE_ROOT", temporaryCaptures.c_str(), 1);
}

void removeTemporaryHome()
{
    if (! temporaryHome.empty())
        juce::File (temporaryHome).deleteRecursively();

    if (! temporaryCaptures.empty())
        juce::File (temporaryCaptures).deleteRecursively();
}

juce::File preferencesFile()
{
    return juce::File (temporaryHome).getChildFile (".config/Varrow's/Quorvel/Quorvel.vasettings");
}

juce::String recordingFolder()
{
    const auto folder = juce::File (temporaryHome).getChildFile ("Recordings");
    folder.createDirectory();
    return folder.getFullPathName();
}

void dispatchMessagesFor (int milliseconds)
{
    // Dispatches one message at a time and sleeps 1 ms whenever the queue is empty, so the wait
    // does not spin.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

bool dispatchMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        // The condition is checked before the clock, so it is tried at least once even with a
        // timeout of 0.
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

void runPendingMessages()
{
    // The flag is shared, so the posted lambda still has something to write to if the wait below
    // gives up before the lambda runs.
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    EXPECT_TRUE (dispatchMessagesUntil ([done] { return *done; })) << "the message loop did not come round";
}

namespace
{

/** The state letter and parent of a process, from /proc/<pid>/stat; { 0, 0 } when it is gone. */
std::pair<char, int> stateAndParentOf (int pid)
{
    // Read with plain calls: a process that ends between the open and the read makes the read
    // fail with ESRCH, which the standard streams report by throwing.
    std::string stat;
    // O_CLOEXEC keeps the descriptor out of any child that another thread spawns meanwhile.
    const auto fd = ::open (("/proc/" + std::to_string (pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);

    if (fd >= 0)
    {
        char chunk[512];

        for (ssize_t n; (n = ::read (fd, chunk, sizeof (chunk))) > 0;)
            stat.append (chunk, (size_t) n);

        ::close (fd);
    }

    // The name sits in parentheses and may itself hold ')' or spaces, so the last ')' marks its
    // end; for "42 (a) b) S 1 ..." the fields give state 'S' and parent 1.
    const auto nameEnd = stat.rfind (')');   // the name may hold anything

    std::istringstream fields (nameEnd != std::string::npos ? stat.substr (nameEnd + 1) : std::string());
    char state = 0;
    int parent = 0;

    // A missing process leaves stat empty, the extraction fails, and { 0, 0 } results.
    if (! (fields >> state >> parent))
        return { 0, 0 };

    return { state, parent };
}

juce::Array<int> childrenWhere (const std::function<bool (char state)>& wanted)
{
    juce::Array<int> found;
    const int self = (int) getpid();

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();

        // Only /proc entries named by digits alone are processes.
        if (! name.containsOnly ("0123456789"))
            continue;

        const auto [state, parent] = stateAndParentOf (name.getIntValue());

        // A process that vanishes during the scan gives parent 0, which never equals this
        // process's id, so it is skipped.
        if (parent == self && wanted (state))
            found.add (name.getIntValue());
    }

    // Sorted, so callers can compare lists whatever order /proc lists its entries in.
    found.sort();
    return found;
}

} // namespace

juce::Array<int> zombieChildren()
{
    return childrenWhere ([] (char state) { return state == 'Z'; });
}

juce::Array<int> children()
{
    return childrenWhere ([] (char) { return true; });
}

bool hasEnded (int pid)
{
    const auto state = stateAndParentOf (pid).first;
    // Ended means gone, a zombie waiting to be reaped, or in state 'X'.
    return state == 0 || state == 'Z' || state == 'X';
}

void clearHome()
{
    // Only the home's contents are deleted; the folder itself stays, so HOME and the XDG variables
    // still point to a folder that exists.
    for (const auto& child : juce::File (temporaryHome).findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        child.deleteRecursively();
}

void writePreferences (const std::map<juce::String, juce::String>& values)
{
    juce::XmlElement root ("PROPERTIES");

    for (const auto& [key, value] : values)
    {
        auto* e = root.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", value);
    }

    const auto file = preferencesFile();
    file.getParentDirectory().createDirectory();
    // The parent folders are created first, since the settings file lies several levels down in a
    // home that clearHome may have emptied.
    file.replaceWithText (root.toString());
}

juce::String storedPreference (const juce::String& key)
{
    // Gives the first VALUE whose name matches, or an empty string when the file is missing,
    // cannot be parsed or lacks the key.
    if (const auto xml = juce::parseXML (preferencesFile()))
        for (const auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");

    return {};
}

StandInPrograms::StandInPrograms (const juce::File& f, bool alone)
    : folder (f), savedPath (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
{
    folder.createDirectory();
    const auto path = alone ? folder.getFullPathName() : folder.getFullPathName() + ":" + savedPath;
    setenv ("PATH", path.toRawUTF8(), 1);
}

StandInPrograms::~StandInPrograms()
{
    setenv ("PATH", savedPath.toRawUTF8(), 1);
}

void StandInPrograms::add (const juce::String& name, const juce::File& record, int exitCode) const
{
    const auto script = folder.getChildFile (name);
    // The script writes its first argument, with no newline added, into the record file and exits
    // with exitCode; the record path is placed inside single quotes.
    script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + record.getFullPathName() + "'\nexit "
                            + juce::String (exitCode) + "\n", false, false, "\n");
    script.setExecutePermission (true);
}

void StandInPrograms::addHeld (const juce::String& name, const juce::File& pidRecord, const juce::File& release,
                               int exitCode) const
{
    const auto script = folder.getChildFile (name);
    // The held script records its pid and then waits for the release file for up to 3000 rounds of
    // 0.02 s, about 60 s, before exiting with exitCode.
    script.replaceWithText ("#!/bin/sh\necho $$ > '" + pidRecord.getFullPathName() + "'\n"
                            "i=0\nwhile [ $i -lt 3000 ] && [ ! -e '" + release.getFullPathName() + "' ]; do\n"
                            "    command -p sleep 0.02; i=$((i + 1))\ndone\n"   // the search path may hold only stand-ins
                            "exit " + juce::String (exitCode) + "\n", false, false, "\n");
    script.setExecutePermission (true);
}

void StandInPrograms::remove (const juce::String& name) const
{
    folder.getChildFile (name).deleteFile();
}

ProcessorUnderTest::ProcessorUnderTest (bool standalone)
{
    // The wrapper type applies only to the processor made here and is put back to undefined
    // afterwards, so processors made later are not affected.
    juce::AudioProcessor::setTypeOfNextNewPlugin (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                             : juce::AudioProcessor::wrapperType_Undefined);
    processor = std::make_unique<AudioPluginAudioProcessor> (std::make_unique<RecordingMessages> (messages));
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> FakePlayHead::getPosition() const
{
    // Without reportsPosition, no position is reported at all rather than an empty one.
    if (! reportsPosition)
        return {};

    PositionInfo info;
    info.setIsPlaying (playing);
    info.setIsRecording (recording);
    info.setBpm (bpm);
    return info;
}

void PreparedProcessor::SetUp()
{
    // The home is cleared and the recording path written before the processor is built, as the
    // processor is built after these steps.
    clearHome();
    writePreferences ({ { "Recording Path", recordingFolder() } });
    p = ProcessorUnderTest();   // made again, now that the preferences are in place
    // The play head belongs to the fixture; TearDown detaches it again.
    p->setPlayHead (&playHead);
    p->prepareToPlay (48000.0, 512);
}

void PreparedProcessor::TearDown()
{
    p->setPlayHead (nullptr);
}

void requestZoom (AudioPluginAudioProcessor& processor, double offset, double width)
{
    processor.requestedZoomOffset = offset;
    processor.requestedZoomWidth = width;
    processor.zoomRequestPending = true;
}

void processBlock (AudioPluginAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    // An empty MIDI buffer is passed each time; the buffer's channel count and length set the
    // block.
    processor.processBlock (buffer, midi);
}

::testing::AssertionResult isMessage (const ShownMessage& m, juce::MessageBoxIconType icon,
                                      const juce::String& title, const juce::String& text)
{
    // Every field must match exactly; on failure, the message prints both the shown and the wanted
    // icon, title and text.
    if (m.icon == icon && m.title == title && m.text == text)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "shown: icon " << (int) m.icon << ", \"" << m.title << "\", \"" << m.text
                                         << "\"\nwanted: icon " << (int) icon << ", \"" << title << "\", \"" << text << "\"";
}

} // namespace quorvel::test
