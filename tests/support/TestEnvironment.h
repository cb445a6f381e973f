#pragma once

#include "AudioPluginAudioProcessor.h"
#include "varrow/platform/UserMessages.h"
#include "support/XErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <vector>

namespace quorvel::test
{

/** Points HOME and the XDG folders at a fresh temporary folder, for this process. */
void useTemporaryHome();
void removeTemporaryHome();

/** ~/.config/Varrow's/Quorvel/Quorvel.vasettings under the temporary home. */
juce::File preferencesFile();

/** A recording folder inside the temporary home, made if missing. */
juce::String recordingFolder();

/** Removes every file the program may have written under the temporary home. */
void clearHome();

/** Runs the message loop for a while, as the framework's own modal loops do. */
void dispatchMessagesFor (int milliseconds);

/** Writes a preferences file holding exactly these keys and values. */
void writePreferences (const std::map<juce::String, juce::String>& values);

/** Reads one value back from the preferences file ("" when absent). */
juce::String storedPreference (const juce::String& key);

struct ShownMessage
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
    std::function<void()> onDismissed {};
    std::function<void (bool)> onAnswer {};   // for a question: called with the user's answer

    /** Closes the message as its "OK" button would. The callback is taken out first, so it may
        show further messages (and so move this one) while it runs. */
    void dismiss() const
    {
        if (const auto callback = onDismissed)
            callback();
    }
};

/** Whether the message is exactly this one: icon, title and text. */
::testing::AssertionResult isMessage (const ShownMessage& m, juce::MessageBoxIconType icon,
                                      const juce::String& title, const juce::String& text);

/** Desktop programs (xdg-open, dbus-send) replaced by scripts in a folder of the test's own,
    which the search path lists first, or alone, while this object lives. */
class StandInPrograms
{
public:
    /** `alone`: nothing but the stand-ins can be found on the search path. */
    StandInPrograms (const juce::File& folder, bool alone);
    ~StandInPrograms();

    /** A program that writes its first argument into `record` and ends with `exitCode`. */
    void add (const juce::String& name, const juce::File& record, int exitCode) const;

    /** A program that writes its process id into `pidRecord`, runs until `release` exists (a
        minute at most) and then ends with `exitCode`. */
    void addHeld (const juce::String& name, const juce::File& pidRecord, const juce::File& release, int exitCode) const;
    void remove (const juce::String& name) const;

    const juce::File folder;

private:
    const juce::String savedPath;
};

/** The processes this one started that have ended and not been reaped. */
juce::Array<int> zombieChildren();

/** The processes this one started that are still there, running or not reaped. */
juce::Array<int> children();

/** Whether the process has ended (reaped or not). */
bool hasEnded (int pid);

/** Runs the message loop until `condition` holds, for at most `timeoutMs`; whether it holds. */
bool dispatchMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

/** Runs the message loop until every message posted so far has been handled (a message posted
    now has come round), for at most ten seconds. */
void runPendingMessages();

/** Records the processor's messages instead of showing them; a test dismisses them itself. */
class RecordingMessages final : public varrow::UserMessages
{
public:
    explicit RecordingMessages (std::shared_ptr<std::vector<ShownMessage>> log) : messages (std::move (log)) {}

    void show (juce::MessageBoxIconType icon, const juce::String& title,
               const juce::String& text, std::function<void()> onDismissed) override
    {
        messages->push_back ({ icon, title, text, std::move (onDismissed) });
    }

    void ask (const juce::String& title, const juce::String& text, const juce::String&, const juce::String&,
              std::function<void (bool)> onAnswer) override
    {
        messages->push_back ({ juce::MessageBoxIconType::QuestionIcon, title, text, {}, std::move (onAnswer) });
    }

private:
    std::shared_ptr<std::vector<ShownMessage>> messages;
};

/** A processor built as in a plug-in host (or the standalone program) whose messages are recorded. */
struct ProcessorUnderTest
{
    explicit ProcessorUnderTest (bool standalone = false);

    std::shared_ptr<std::vector<ShownMessage>> messages = std::make_shared<std::vector<ShownMessage>>();
    std::unique_ptr<AudioPluginAudioProcessor> processor;

    AudioPluginAudioProcessor* operator->() const   { return processor.get(); }
    AudioPluginAudioProcessor& operator*() const    { return *processor; }
};

/** A host play head whose transport and tempo the test sets. */
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    bool reportsPosition = true;
    bool playing = false;
    bool recording = false;
    juce::Optional<double> bpm;
};

/** A processor made in a fresh home with a recording folder stored, prepared at 48 kHz for
    blocks of 512, with a host play head the test drives. */
class PreparedProcessor : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ProcessorUnderTest p;
    FakePlayHead playHead;
};

/** Asks for a zoom window as the view does; the audio thread applies it at its next block. */
void requestZoom (AudioPluginAudioProcessor& processor, double offset, double width);

/** Runs one block through the processor. */
void processBlock (AudioPluginAudioProcessor& processor, juce::AudioBuffer<float>& buffer);

/** A stereo block of n samples whose values come from fill (channel, sample). */
template <typename Fill>
juce::AudioBuffer<float> makeBlock (int channels, int n, Fill&& fill)
{
    juce::AudioBuffer<float> buffer (channels, n);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, fill (c, i));

    return buffer;
}

} // namespace quorvel::test

namespace juce
{
inline void PrintTo (const Range<int>& r, std::ostream* os)   { *os << "[" << r.getStart() << ", " << r.getEnd() << ")"; }
}
