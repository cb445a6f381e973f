#pragma once

#include "TakeRecorder.h"
#include "state/PreferencesStore.h"
#include "varrow/platform/InstanceCalls.h"
#include "varrow/platform/UserMessages.h"

#include <functional>
#include <memory>

/** The takes of one instance, as the processor offers them: starting and stopping them by
    hand, the settings the automatic ones follow (read on the message thread and handed to the
    take thread), the recording folder they need, what the user is told of them, and the
    recovery of takes a killed process left. The writing itself is the TakeRecorder's, on a
    thread of its own; nothing here waits for it. Message thread, but for the constructor.
*/
class TakeFlow final
{
public:
    /** What the flow needs of its instance. Each function is called on the message thread,
        but for those of the recorder's Source, which the take thread calls. */
    struct Instance
    {
        TakeRecorder::Source source;
        std::function<TakeRecorder::Settings (const juce::File& folder)> settingsFor;
        std::function<bool()> wantsAutomaticTakes;
        std::function<void (const juce::File&)> fileWritten;
        std::function<void (std::function<void()>)> post;   // runs a call on the message thread while the instance lives
    };

    /** `calls` are the instance's: the flow's timer ticks through them. */
    TakeFlow (Instance instance, const varrow::InstanceCalls& calls, const PreferencesStore& preferences,
              varrow::UserMessages& messages, bool& recordingPathSet, const juce::String& productName);

    /** Stops a running take at the write head; the take thread finishes it on its own if that
        takes longer than a moment. */
    ~TakeFlow();

    /** How long the destructor waits for a take to be finished before it lets it finish alone:
        a moment a host's window does not feel. */
    static constexpr int shutdownWaitMs = 30;

    void startThread();

    /** Starts a take by hand at ring clock `from` into `folder`. */
    void start (std::int64_t from, const juce::File& folder);

    /** Stops the running take at the write head. */
    void stop();

    /** Before the ring is replaced or restarted: a running take stops at the write head, and
        is finished from the ring it holds. */
    void ringGoes();

    bool isRunning() const noexcept   { return recorder->isRunning(); }

    TakeRecorder::Progress progress() const noexcept   { return recorder->progress(); }

    /** Reads the settings now, as the timer does. */
    void readSettingsNow();

    /** While something else calls readSettingsNow() every 100 ms (an open editor's tick), the
        flow's own timer only watches, once a second, and costs no wake-up of its own. */
    void setReadByOthers (bool others);

    /** How often the flow's own timer reads the settings now. */
    int readIntervalMs() const noexcept   { return readMilliseconds; }

    /** The ring's sample rate, from the thread that prepares it. */
    void setSampleRate (int rate) noexcept   { recorder->setSampleRate (rate); }

    /** Finishes the takes a killed process left in the stored recording folder `path` (on the
        take thread), and says so. Any thread. */
    void recoverLeftTakes (const juce::String& path);

    TakeRecorder& getRecorder() noexcept   { return *recorder; }

    TakeFlow (const TakeFlow&) = delete;
    TakeFlow& operator= (const TakeFlow&) = delete;

private:
    static constexpr int ownReadMilliseconds = 100, watchReadMilliseconds = 1000, folderReadMilliseconds = 2000;

    TakeRecorder::Settings automaticSettings();
    void outcome (const TakeRecorder::Outcome& o);

    const Instance instance;
    const PreferencesStore& preferences;
    varrow::UserMessages& messages;
    bool& recordingPathSet;
    const juce::String productName;
    std::shared_ptr<TakeRecorder> recorder;
    varrow::InstanceCalls::Timer timer;

    int readMilliseconds = ownReadMilliseconds;
    juce::File automaticFolder;            // the recording folder, read again now and then
    juce::uint32 automaticFolderReadAt = 0;
    bool toldFolderMissing = false;
};
