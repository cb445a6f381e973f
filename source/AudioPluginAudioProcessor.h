#pragma once

#include "export/RecordingFolderFlow.h"
#include "export/SnippetExport.h"
#include "export/RingReader.h"
#include "export/SnippetExporter.h"
#include "export/TakeFlow.h"
#include "state/CaptureRecovery.h"
#include "state/PreferencesStore.h"
#include "varrow/engine/CircularBuffer.h"
#include "varrow/engine/DisplayBuffer.h"
#include "varrow/engine/RestartMailbox.h"
#include "varrow/engine/Smoother.h"
#include "varrow/engine/TakeSpan.h"
#include "varrow/engine/Zoom.h"
#include "varrow/platform/Clock.h"
#include "varrow/platform/InstanceCalls.h"
#include "varrow/platform/ManualOpener.h"
#include "varrow/platform/RecordPathChooser.h"
#include "varrow/platform/UserMessages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

/** Quorvel's audio processor: records its input into a rolling capture, passes it through,
    and holds the state the editor, the waveform view and the exporter share.

    It is the hub between the two threads. The audio thread only runs processBlock(), whose
    steps are the private functions named after them; everything else runs on the message
    thread. Values the message thread hands to the audio thread are atomics or requests that
    the audio thread applies at the start of its next block. The preferences file, the
    recording folder and the export are classes of their own (PreferencesStore,
    RecordingFolderFlow, SnippetExporter); the operations here that use them are delegations.

    Each group of public members below says which thread writes it and which reads it.
*/
class AudioPluginAudioProcessor final : public juce::AudioProcessor
{
public:
    /** `messages` receives everything shown to the user; by default message boxes. */
    explicit AudioPluginAudioProcessor (std::unique_ptr<varrow::UserMessages> messages = {});
    ~AudioPluginAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Sentinels: the value of a member while there is nothing there.
    static constexpr double noTakeMarker = -2.0;          // takeStart, takeEnd: no take yet; takeEnd while the host plays
    static constexpr double noScrollRequest = -2.0;       // scrollRequest
    static constexpr double noHostTempo = -1.0;           // hostBpm: no tempo reported yet
    static constexpr int noRecordDurationRequest = -1;    // pendingRecordDuration
    static constexpr const char* noRecordingFolder = PreferencesStore::noRecordingFolder;   // "Recording Path"

    static constexpr int noWidthSeen = -1;
    static constexpr int defaultRecordDuration = 30;

    //==============================================================================
    // Preferences (message thread; reading also where a host constructs us)

    /** Opens the preferences file afresh; it saves pending changes when destroyed. */
    std::unique_ptr<juce::PropertiesFile> openPreferences() const;

    /** Reads every preference into the cached members, from one opening of the file. */
    juce::String readPreferences();

    std::pair<int, int> getDisplaySize() const;
    void saveDisplaySize (int width, int height);
    void saveSelectedTheme (int theme);
    void toggleTrimSilence();
    void toggleDisplayContextButton();

    /** Flips the stored OpenGL setting; an open editor keeps its rendering until reopened. */
    void toggleOpenGL();

    /** Writes one preference and saves the file at once. */
    void savePreference (const juce::String& key, const juce::var& value);

    /** Shows an information message with an "OK" button. */
    void notifyUser (const juce::String& title, const juce::String& text);

    /** Opens the manual installed with Quorvel in the default web browser; says so when it
        cannot be found or opened. */
    void openManual();

    //==============================================================================
    // Export and the recording folder (message thread)

    /** Starts writing the selection (or the playback region) as a WAV file into the recording
        folder, on a thread of its own. Once written, with forDrag the file is published for the
        drag-out; either way it becomes lastSnippetFile. Failures are told to the user. */
    void saveCropRegionToFile (bool usePlaybackRegion, bool forDrag);

    /** True while a snippet is being written. */
    bool isExporting() const noexcept;

    /** How far the running export has come (0 to 1), once it has taken long enough to show
        it; -1 otherwise. */
    double exportProgressToShow() const noexcept;

    /** Gives up the running export: no file is left. */
    void cancelExport();

    /** Waits until the running export is over (its file published). For tests. */
    void waitForExport();

    /** Asks for the recording folder: a message first, then the folder chooser. */
    void launchRecordPathDialogue();
    void browseForRecordingPath();

    /** The folder chooser's answer: stores a writable folder, or tells why it was not taken. */
    void recordingFolderChosen (const juce::File& result);

    bool getDragAllowed() const;

    void setNoiseThreshold (double dB, bool notify);
    void saveDefaultNoiseThreshold (double dB);

    /** Sets the threshold to the loudest level in the selection. */
    void calibrateFromSelection();

    //==============================================================================
    // Keep Recording: takes that outlast the ring, written by a thread of their own
    // (message thread)

    /** What the view shows of the running take. */
    struct TakeProgress
    {
        bool running = false;
        double elapsedSeconds = 0.0;      // from the take's first sample to the write head
        std::int64_t firstClock = 0;      // the take's first sample, on the ring's clock
        std::int64_t writtenClock = 0;    // everything before this is in the file
    };

    /** Starts a take, or stops the running one ('r', the record button, "Keep Recording").
        A take starts at the selection's start, or without a selection at the oldest sample
        the ring holds. While frozen no take starts. */
    void toggleKeepRecording();

    /** True while a take runs, started by hand or by itself. */
    bool isKeepRecording() const;

    TakeProgress getTakeProgress() const;

    //==============================================================================
    // Capture length, preview and copies of the capture (message thread; copies any thread)

    /** Asks for a new capture length. The memory for it is prepared here, so the audio
        thread only swaps it in at its next block (which discards the recorded audio). */
    void requestRecordDuration (int seconds);

    /** As requestRecordDuration(), for a user's or a saved state's choice: when the memory for
        it cannot be had, the current length stays and the user is told. */
    void changeRecordDuration (int seconds);

    /** Moves the preview to a ring position at the start of the next audio block. */
    void requestPreviewSeek (double ringPosition);

    /** Copies a region of the capture without holding up the audio thread. Samples the write
        head overwrote during the copy read as silence (see RingReader::Read). Any thread. */
    RingReader::Read copyFromCapture (int first, int numSamples, float* destLeft, float* destRight) const;

    /** The ring and its write head now: the reference of the copies below. Any thread. */
    RingReader::Snapshot captureSnapshot() const;

    /** As above, but only from the ring `since` saw, with overwrites counted from it. */
    RingReader::Read copyFromCapture (const RingReader::Snapshot& since, int first, int numSamples,
                                      float* destLeft, float* destRight) const;

    /** The one way into the ring from off the audio thread, shared with the take and export
        threads. */
    const std::shared_ptr<RingReader>& getRingReader() const noexcept   { return ringReader; }

    static bool isAllowedRecordDuration (int seconds) noexcept;
    static int capacityFor (double sampleRate, int seconds) noexcept;

    //==============================================================================
    // Crash recovery: the capture lives in shared memory, so a process that dies leaves it
    // behind for the next start to find and adopt (message thread)

    using RecoveredCapture = varrow::CaptureStore::Orphan;

    /** The captures left by processes that died, as last found (newest first). */
    const std::vector<RecoveredCapture>& getRecoveredCaptures() const noexcept   { return recovery->orphans(); }

    /** Looks for them again. */
    void findRecoveredCaptures();

    /** Makes a recovered capture (an item of getRecoveredCaptures()) this instance's capture,
        frozen, drawn and recording on into it when unfrozen. When this instance's own capture
        holds audio, the user is asked first. */
    void adoptRecoveredCapture (int index);

    /** Removes every recovered capture on the list. */
    void discardRecoveredCaptures();

    /** What the view and the menu say about recovered captures. */
    const CaptureRecovery& getCaptureRecovery() const noexcept   { return *recovery; }
    CaptureRecovery& getCaptureRecovery() noexcept               { return *recovery; }

    /** True while the capture's storage is a shared-memory file that outlives a crash. */
    bool isCaptureKeptForRecovery() const;

    /** The rate the capture's samples were recorded at: the device's, or an adopted capture's
        own. Audio thread (a restart taking effect), message thread. */
    std::atomic<int> captureRateHz { 44100 };

    /** Names written into the capture's file, to tell recovered captures apart. */
    juce::String hostName, trackName;

    void updateTrackProperties (const TrackProperties& properties) override;

    //==============================================================================
    // The parameter tree: "Freeze". Hosts and the view set it; the audio thread reads it.
    juce::AudioProcessorValueTreeState parameters;

    // Capture core. The ring and the display columns are written by the audio thread (and by
    // the message thread only while audio is stopped: construction, prepareToPlay); others read
    // what they publish through atomics. sampleRateHz and prepared: message thread.
    // recordDurationSeconds: audio thread (a duration taking effect), message thread (prepare).
    // pendingRecordDuration: set by the message thread, cleared by the audio thread. frozen:
    // both (the view and the state on the message thread, the parameter on the audio thread).
    std::unique_ptr<varrow::CircularBuffer> captureBuffer;
    varrow::DisplayBuffer displayBuffer;
    int sampleRateHz = 44100;
    bool prepared = false;
    std::atomic<int> recordDurationSeconds { defaultRecordDuration };
    std::atomic<int> pendingRecordDuration { noRecordDurationRequest };
    std::atomic<bool> frozen { false };
    float lastFreezeValue = 0.0f;   // audio thread only

    /** Called with the sample count before ring storage of that size is allocated (in
        prepareToPlay and requestRecordDuration). Empty by default; a test makes it throw
        std::bad_alloc to stand for memory that cannot be had. Message thread. */
    std::function<void (int numSamples)> beforeRingAllocation;

    // Host transport and tempo: written by the audio thread (and cleared while audio is
    // stopped, when a prepare makes a new ring), read by the message thread.
    std::atomic<double> hostBpm { noHostTempo };
    bool hostWasPlaying = false;   // audio thread only
    std::atomic<double> takeStart { noTakeMarker };
    std::atomic<double> takeEnd { noTakeMarker };
    varrow::TakeSpan takeSpan;   // the same take on the ring's clock: its true length, for export

    // Output and preview. The smoothers' targets, previewOnly, previewPlaying: message thread;
    // the smoothers' steps, previewPosition and previewFraction: audio thread (a seek goes
    // through requestPreviewSeek), read by the view.
    varrow::Smoother outputGain { varrow::Smoother::coefficientFor (0.1, 44100.0), 0.0, 0.0 };
    bool previewOnly = false;
    std::unique_ptr<varrow::Smoother> previewFade;
    std::atomic<bool> previewPlaying { false };
    double previewPosition = 0.0;
    std::atomic<double> previewFraction { 0.0 };

    // State shared with the view. zoom, zoomed, lastDisplayWidth, refillProgress: audio
    // thread, read by the view. The requests (zoom, scroll, column reset), displayWidth and
    // displayReady: set by the view, taken (and cleared) by the audio thread; displayRotation:
    // the view, reset by the audio thread. Selection, displayGain, legacyDisplay: message thread.
    varrow::Zoom zoom;
    std::atomic<bool> zoomed { false };
    std::atomic<bool> zoomRequestPending { false };
    std::atomic<double> requestedZoomOffset { 0.0 };
    std::atomic<double> requestedZoomWidth { 1.0 };
    std::atomic<double> scrollRequest { noScrollRequest };
    std::atomic<bool> columnsResetRequested { false };
    std::atomic<int> displayWidth { 1000 };
    int lastDisplayWidth = noWidthSeen;
    double refillProgress = 0.0;
    std::atomic<bool> displayReady { true };
    std::atomic<float> displayRotation { 0.0f };
    float selectionStart = 0.0f;
    float selectionLength = 0.0f;
    double displayGain = 1.0;
    bool legacyDisplay = true;

    // Export and drag state: message thread only (the view, the menu and the exporter).
    int channelMode = 0;
    double noiseThresholdDb = -125.0;
    bool recordingPathSet = false;
    std::unique_ptr<varrow::RecordPathChooser> recordPathChooser { varrow::RecordPathChooser::createDefault() };
    varrow::Clock* exportClock = &varrow::Clock::system();   // the time in a snippet's name
    std::unique_ptr<varrow::ManualOpener> manualOpener { varrow::ManualOpener::createDefault() };
    bool fileReadyForDrag = false;
    bool dragPending = false;
    juce::String lastWrittenFile;
    juce::File lastSnippetFile;   // the last snippet written, by key or for a drag
    const juce::String productName { "Quorvel" };

    // Cached preferences: read at construction (on whatever thread the host constructs us),
    // then written by the menu on the message thread.
    bool appendBpm = true;
    int targetFps = 20;
    bool pinOnTop = false;
    bool trimSilence = true;
    bool snapFileLength = false;
    bool useOpenGL = true;
    bool borderlessWindow = false;
    bool save24Bit = false;
    bool showPauseButton = false;
    bool showContextButton = true;
    bool legacyModifiers = false;
    bool capturePlayback = false;
    bool recordWithTransport = false;   // takes follow the host's transport (plug-in only)
    bool soundActivatedTakes = false;   // takes start at sound and stop after a silence
    int takePreRollSeconds = 2;         // 1, 2 or 5: what an automatic take keeps from before its trigger
    int takeHoldSeconds = 5;            // 2, 5 or 10: the silence that ends a sound-activated take
    int storedDisplayWidth = 1000;
    int storedDisplayHeight = 89;
    std::unique_ptr<juce::PropertiesFile::Options> propertiesOptions
        = std::make_unique<juce::PropertiesFile::Options> (PreferencesStore::defaultOptions());

    // Environment: fixed at construction.
    const bool isStandalone;
    bool hostIsAbletonLive;   // a test may stand in for Live
    const bool hostIsAppleHost;

    /** The takes (TakeFlow); the editor's tick reads their settings. */
    TakeFlow& getTakeFlow() noexcept   { return *takes; }

    /** The take writer: its thread follows the ring (TakeRecorder). Tests stall it, or fake
        its files' sizes, through its testing hooks. */
    TakeRecorder& getTakeRecorder() noexcept   { return takes->getRecorder(); }

private:
    class StorageReleaser;

    void replaceRing (double sampleRate);
    varrow::CircularBuffer::Channels makeChannels (int capacity, int sampleRate);
    void adoptNow (const RecoveredCapture& capture);
    bool captureHoldsAudio() const;
    void tickCapture();
    void settleAdoption();
    TakeRecorder::Settings takeSettings (const juce::File& folder) const;
    void forgetTake() noexcept;
    void snippetWritten (const juce::File& written, bool forDrag);
    SnippetExport::Options exportOptions (bool usePlaybackRegion) const;
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Block processing steps, in the order processBlock runs them.
    void followTransport() noexcept;
    void mirrorFreezeParameter() noexcept;
    void applyRecordDurationRequest() noexcept;
    void applyPreviewSeek() noexcept;
    void applyViewRequests() noexcept;
    void refillColumns (int numSamples) noexcept;
    void feedLiveSamples (const float* left, const float* right, int numSamples) noexcept;
    void captureAndOutput (juce::AudioBuffer<float>& buffer, const float* left, const float* right,
                           int numInputs, bool isFrozen) noexcept;
    void applyOutputGain (juce::AudioBuffer<float>& buffer, int numInputs) noexcept;

    // Every copy out of the ring, by any thread but the audio thread, goes through it; it frees
    // the ring's storage only where no copy reads it, and keeps a replaced ring while a take or an
    // export still holds it.
    const std::shared_ptr<RingReader> ringReader = RingReader::create();

    // Every call the instance has the message thread make goes through this; the destructor
    // closes it first, as a host may destroy us on another thread while one runs.
    varrow::InstanceCalls calls;
    std::unique_ptr<varrow::UserMessages> userMessages;
    const PreferencesStore preferences { *propertiesOptions };
    RecordingFolderFlow recordingFolder { calls, preferences, *userMessages, recordPathChooser, recordingPathSet, productName };
    SnippetExporter exporter { calls, *userMessages, productName };
    // Read from the parameter itself: a plug-in shell sets its value from the audio thread with
    // no listener call, and the change must count from that sample on.
    juce::RangedAudioParameter* freezeParameter = nullptr;
    varrow::RestartMailbox restartMailbox;
    std::unique_ptr<StorageReleaser> storageReleaser;
    std::unique_ptr<CaptureRecovery> recovery;
    varrow::InstanceCalls::Timer captureTimer { calls, [this] { tickCapture(); } };
    int adoptedCapacity = 0;                        // an adopted capture's, which a prepare keeps
    bool relistRecovered = false;                   // an adopted capture gave way: list it again
    const varrow::RingStorage* adoptionPending = nullptr;   // posted, kept as an orphan until taken
    std::atomic<double> pendingPreviewSeek { noPreviewSeek };

    // Last, so that it goes first: a running take is stopped while everything it asks of us lives.
    std::unique_ptr<TakeFlow> takes;

    static constexpr double noPreviewSeek = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
