#include "AudioPluginAudioProcessor.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "export/BarSnapping.h"
#include "state/NumberText.h"
#include "state/ValueParsing.h"
#include "state/ValueTreeStreamCheck.h"
#include "varrow/engine/DisplayFeed.h"
#include "varrow/platform/CaptureFile.h"
#include "varrow/platform/WindowManagerAtoms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace
{

constexpr double previewSilence = 1.0e-5;
constexpr int maxRefillWorkPerBlock = 131072;
constexpr int refillWorkPerSample = 256;
constexpr int fullRateBlockSize = 256;

constexpr int allowedRecordDurations[] { 15, 30, 45, 60, 90, 120, 240, 600 };

/** The work (samples and summary entries read) one block may spend on the refill. With the
    ring's summary a whole window of 1000 columns takes about 100 per column, whatever the
    ring's length: one 512-sample block.

    Blocks shorter than 256 samples get less per sample, in proportion to their length: hosts
    run them for low latency, where the deadline is tight and a refill's cache misses weigh
    most. A 64-sample block then spends about a fortieth of its period on the refill, and a
    whole window still comes back within some 30 ms of audio. */
int refillBudget (int numSamples) noexcept
{
    const auto n = (juce::int64) numSamples;
    const auto work = n * refillWorkPerSample * std::min<juce::int64> (n, fullRateBlockSize) / fullRateBlockSize;
    return (int) std::clamp (work, (juce::int64) 1, (juce::int64) maxRefillWorkPerBlock);
}

bool isAppleHost()
{
    const juce::PluginHostType host;
    return host.isGarageBand() || host.isLogic();
}

} // namespace

//==============================================================================
/** Frees the ring storage the audio thread has swapped out, soon after it did. */
class AudioPluginAudioProcessor::StorageReleaser final
{
public:
    StorageReleaser (const varrow::InstanceCalls& calls, varrow::RestartMailbox& mailboxToWatch, RingReader& readerToAsk)
        : mailbox (mailboxToWatch), reader (readerToAsk), timer (calls, [this] { release(); }) {}

    void watch() { timer.start (500); }

private:
    void release()
    {
        // Where no copy reads it: a copy may still be reading the old storage.
        reader.releaseSwappedOut (mailbox);

        if (! mailbox.isHoldingMemory() && ! reader.isRestartWaiting())
            timer.stop();
    }

    varrow::RestartMailbox& mailbox;
    RingReader& reader;
    varrow::InstanceCalls::Timer timer;
};

//==============================================================================
AudioPluginAudioProcessor::AudioPluginAudioProcessor (std::unique_ptr<varrow::UserMessages> messages)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout()),
      isStandalone (wrapperType == wrapperType_Standalone),
      hostIsAbletonLive (juce::PluginHostType().isAbletonLive()),
      hostIsAppleHost (isAppleHost()),
      userMessages (messages != nullptr ? std::move (messages) : varrow::UserMessages::createDefault()),
      freezeParameter (parameters.getParameter ("Freeze")),
      storageReleaser (std::make_unique<StorageReleaser> (calls, restartMailbox, *ringReader)),
      recovery (std::make_unique<CaptureRecovery> (calls, *userMessages, productName))
{
    // Before anything here can start the framework's X window system (the folder request).
    varrow::WindowManagerAtoms::ensureExist();

    jassert (freezeParameter != nullptr);

    auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
    laf.setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff242424));
    laf.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff373737));
    laf.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2d2d2d));
    laf.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff373737));
    laf.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff232323));
    laf.setColour (juce::ComboBox::buttonColourId, juce::Colour (0xff232323));
    laf.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff262626));
    laf.setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff232323));

    const auto storedRecordingPath = readPreferences();

    if (! recordingPathSet && ! hostIsAppleHost)
        recordingFolder.requestAtStart();

    ringReader->replace (captureBuffer, std::make_unique<varrow::CircularBuffer> (capacityFor (44100.0, recordDurationSeconds)));
    displayBuffer.pushBack (storedDisplayWidth);
    refillProgress = 0.0;
    previewFade = std::make_unique<varrow::Smoother> (varrow::Smoother::coefficientFor (0.015, 44100.0), 0.0, 0.0);

    TakeFlow::Instance instance;
    instance.source.ring = ringReader;
    instance.source.isFrozen = [this] { return frozen.load(); };
    instance.source.transport = [this] { return takeSpan.read(); };
    instance.source.now = [this] { return exportClock->now(); };
    instance.settingsFor = [this] (const juce::File& folder) { return takeSettings (folder); };
    instance.wantsAutomaticTakes = [this] { return (recordWithTransport && ! isStandalone) || soundActivatedTakes; };
    instance.fileWritten = [this] (const juce::File& file) { lastSnippetFile = file; };
    instance.post = [this] (std::function<void()> call) { calls.post (std::move (call)); };

    takes = std::make_unique<TakeFlow> (std::move (instance), calls, preferences, *userMessages, recordingPathSet, productName);
    takes->startThread();

    // Takes a killed process left unfinished are finished by the take thread, soon.
    if (recordingPathSet)
        takes->recoverLeftTakes (storedRecordingPath);

    // The standalone program names itself; a plug-in's host is named by the framework (or by
    // the plug-in shell, which knows it better).
    hostName = isStandalone ? juce::String ("Standalone") : juce::String (juce::PluginHostType().getHostDescription());

    if (hostName == "Unknown")
        hostName = {};

    // Captures a crash left behind are offered from the start.
    findRecoveredCaptures();
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    // Nothing posted runs from here on; a call the message thread is running ends first.
    calls.close();
    captureTimer.stop();
    settleAdoption();

    // A running take stops at the write head; what is left to write is written by the take's
    // own thread, from the ring it holds, without anyone waiting for the disk.
    takes.reset();

    // A restart that waited for a take is not wanted any more; a ring still held by a take or an
    // export being finished is kept for them.
    ringReader->withdrawRestart (restartMailbox);
    ringReader->releaseSwappedOut (restartMailbox);
    ringReader->replace (captureBuffer, nullptr);
}

juce::AudioProcessorValueTreeState::ParameterLayout AudioPluginAudioProcessor::createParameterLayout()
{
    return { std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "Freeze", 1 }, "Freeze",
                                                           juce::StringArray { "Off", "On" }, 0) };
}

//==============================================================================
const juce::String AudioPluginAudioProcessor::getName() const   { return "Quorvel"; }
bool AudioPluginAudioProcessor::acceptsMidi() const              { return false; }
bool AudioPluginAudioProcessor::producesMidi() const             { return false; }
bool AudioPluginAudioProcessor::isMidiEffect() const             { return false; }
bool AudioPluginAudioProcessor::hasEditor() const                { return true; }
int AudioPluginAudioProcessor::getNumPrograms()                  { return 1; }
int AudioPluginAudioProcessor::getCurrentProgram()               { return 0; }
void AudioPluginAudioProcessor::setCurrentProgram (int)          {}
const juce::String AudioPluginAudioProcessor::getProgramName (int)   { return {}; }
void AudioPluginAudioProcessor::changeProgramName (int, const juce::String&) {}
void AudioPluginAudioProcessor::releaseResources()               {}

double AudioPluginAudioProcessor::getTailLengthSeconds() const
{
    // Answered from a flag found once: hosts may ask from their audio thread.
    return hostIsAppleHost ? std::numeric_limits<double>::infinity() : 0.0;
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* editor = new AudioPluginAudioProcessorEditor (*this);
    recordingFolder.requestForFirstEditor();
    return editor;
}

//==============================================================================
bool AudioPluginAudioProcessor::isAllowedRecordDuration (int seconds) noexcept
{
    return std::find (std::begin (allowedRecordDurations), std::end (allowedRecordDurations), seconds)
               != std::end (allowedRecordDurations);
}

int AudioPluginAudioProcessor::capacityFor (double sampleRate, int seconds) noexcept
{
    // The rate is truncated to whole samples per second before scaling, so 44100.9 Hz and
    // 44100 Hz give the same ring; the result always holds at least one sample.
    const auto samples = (juce::int64) juce::jlimit (1.0, 1.0e9, sampleRate) * (juce::int64) std::max (1, seconds);
    return (int) std::min<juce::int64> (samples, std::numeric_limits<int>::max());
}

void AudioPluginAudioProcessor::prepareToPlay (double sampleRate, int)
{
    previewFade.reset();

    // A duration asked for before the host prepared us takes effect with this new ring.
    if (const int pending = pendingRecordDuration.exchange (noRecordDurationRequest); pending != noRecordDurationRequest)
        recordDurationSeconds = pending;

    ringReader->withdrawRestart (restartMailbox);
    ringReader->releaseSwappedOut (restartMailbox);

    const int rate = (int) juce::jlimit (1.0, 1.0e9, sampleRate);
    takes->setSampleRate (rate);

    // A new block size, a restarted device or a host that deactivates and activates us again
    // keeps the recording: only another rate or length needs another ring. An adopted capture
    // stays whatever its length and rate. The first prepare always makes the ring, in shared
    // memory (the constructor's holds nothing).
    settleAdoption();

    if (captureBuffer == nullptr || ! prepared
        || (captureBuffer->capacity != adoptedCapacity
            && (rate != sampleRateHz || captureBuffer->capacity != capacityFor (sampleRate, recordDurationSeconds))))
        replaceRing (sampleRate);

    const int columns = prepared ? displayWidth.load() : getDisplaySize().first - 10;
    displayBuffer.pushBack (columns);
    refillProgress = 0.0;

    previewFade = std::make_unique<varrow::Smoother> (varrow::Smoother::coefficientFor (0.015, sampleRate), 0.0, 0.0);

    outputGain.coefficient = varrow::Smoother::coefficientFor (0.1, sampleRate);

    if (! previewOnly)
    {
        outputGain.setTarget (1.0);
        outputGain.current = 1.0;
    }

    prepared = true;
    sampleRateHz = rate;

    // The capture's file learns the wall-clock time of its newest sample from here.
    captureTimer.start (250);
}

void AudioPluginAudioProcessor::replaceRing (double sampleRate)
{
    settleAdoption();

    // A take ends with the ring it reads; its thread finishes it from that ring, which the
    // reader keeps for it.
    takes->ringGoes();

    // The old ring goes first, so that its memory is there for the new one.
    ringReader->replace (captureBuffer, nullptr);
    forgetTake();

    // Without the memory for a ring, audio passes through unrecorded until a later prepare
    // (or a shorter duration) finds it; nothing else reads a ring that is not there.
    try
    {
        const int capacity = capacityFor (sampleRate, recordDurationSeconds);

        if (beforeRingAllocation)
            beforeRingAllocation (capacity);

        ringReader->replace (captureBuffer, std::make_unique<varrow::CircularBuffer> (makeChannels (capacity, (int) sampleRate)));
        previewPosition = std::fmod (previewPosition, (double) captureBuffer->capacity);
        captureRateHz.store ((int) juce::jlimit (1.0, 1.0e9, sampleRate));
        adoptedCapacity = 0;
    }
    catch (const std::bad_alloc&)
    {
        ringReader->replace (captureBuffer, nullptr);
    }
}

varrow::CircularBuffer::Channels AudioPluginAudioProcessor::makeChannels (int capacity, int sampleRate)
{
    // In shared memory when there is room, so that a crash leaves the capture behind;
    // otherwise in the process's own, as before, and the user is told once.
    if (sampleRate >= varrow::CaptureHeader::minSampleRate && sampleRate <= varrow::CaptureHeader::maxSampleRate)
    {
        auto created = recovery->getStore().create (capacity, sampleRate, { hostName.toStdString(), trackName.toStdString() },
                                                    juce::Time::currentTimeMillis());

        if (created.file != nullptr)
            return varrow::CircularBuffer::Channels (std::move (created.file));

        recovery->tellNotKept (created.whyNot);
    }

    return varrow::CircularBuffer::Channels (capacity);
}

void AudioPluginAudioProcessor::forgetTake() noexcept
{
    // Clock readings and ring positions of another ring mean nothing here: the next transport
    // start begins a new take.
    takeSpan.clear();
    takeStart.store (noTakeMarker);
    takeEnd.store (noTakeMarker);
    hostWasPlaying = false;
}

//==============================================================================
void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());

    for (int channel = numInputs; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    // No ring (prepareToPlay could not allocate one): the input passes through untouched, and
    // none of the steps below, which all work on the ring, runs.
    if (captureBuffer == nullptr)
        return;

    followTransport();

    mirrorFreezeParameter();
    applyRecordDurationRequest();
    applyPreviewSeek();
    applyViewRequests();
    refillColumns (numSamples);

    // A capture recorded at another rate is never written at this one.
    const bool isFrozen = frozen.load() || captureRateHz.load (std::memory_order_relaxed) != sampleRateHz;
    const float* left = numInputs > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* right = numInputs > 1 ? buffer.getReadPointer (1) : left;

    if (! isFrozen)
        feedLiveSamples (left, right, numSamples);

    captureAndOutput (buffer, left, right, numInputs, isFrozen);
}

void AudioPluginAudioProcessor::followTransport() noexcept
{
    auto* head = getPlayHead();

    if (head == nullptr)
        return;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return;

    const bool playing = position->getIsPlaying() || position->getIsRecording();

    if (const auto bpm = position->getBpm())
        hostBpm.store (*bpm);

    if (frozen.load())
        return;

    if (playing != hostWasPlaying)
    {
        const auto& ring = *captureBuffer;
        const auto p = (double) ring.writeIndex / (double) ring.capacity;

        if (playing)
        {
            takeSpan.begin (ring.clock());
            takeStart.store (p);
            takeEnd.store (noTakeMarker);
        }
        else
        {
            takeSpan.finish (ring.clock());
            takeEnd.store (p);
        }
    }

    hostWasPlaying = playing;
}

void AudioPluginAudioProcessor::mirrorFreezeParameter() noexcept
{
    // Acting only on change lets the view freeze and unfreeze without the parameter
    // undoing it at the next block.
    const float value = freezeParameter->getValue();

    if (value != lastFreezeValue)
    {
        lastFreezeValue = value;
        frozen.store (value != 0.0f);
    }
}

void AudioPluginAudioProcessor::applyRecordDurationRequest() noexcept
{
    auto* parcel = restartMailbox.claim();

    if (parcel == nullptr)
        return;

    const int seconds = parcel->tag;
    recordDurationSeconds.store (seconds);

    // Forgotten before the restart is published: a reader that sees the new ring sees no take.
    forgetTake();
    captureBuffer->restartWith (parcel->capacity, parcel->channels, parcel->index, parcel->full);
    captureRateHz.store (parcel->sampleRate > 0 ? parcel->sampleRate : sampleRateHz);
    restartMailbox.giveBack (parcel);

    previewPosition = std::fmod (previewPosition, (double) captureBuffer->capacity);
    displayBuffer.pushBack (displayBuffer.columnCount);
    refillProgress = 0.0;
    displayRotation.store (0.0f);
    displayReady.store (true);

    int expected = seconds;
    pendingRecordDuration.compare_exchange_strong (expected, noRecordDurationRequest);
}

void AudioPluginAudioProcessor::applyPreviewSeek() noexcept
{
    const double seek = pendingPreviewSeek.exchange (noPreviewSeek);

    if (seek == noPreviewSeek)
        return;

    const auto capacity = (double) captureBuffer->capacity;
    const double fraction = seek - std::floor (seek);   // windows past the ring's end give positions above 1
    previewPosition = std::round (capacity * fraction);

    if (previewPosition >= capacity)
        previewPosition -= capacity;

    previewFraction.store (fraction);
}

void AudioPluginAudioProcessor::applyViewRequests() noexcept
{
    if (zoomRequestPending.exchange (false))
    {
        const double offset = requestedZoomOffset.load();
        const double width = requestedZoomWidth.load();

        if (std::isfinite (offset) && width > 0.0 && width <= 1.0)
        {
            zoom.offset.store (offset);
            zoom.width.store (width);
            zoomed.store (! (offset == 0.0 && width == 1.0));
        }

        displayBuffer.pushBack (displayWidth.load());
        refillProgress = 0.0;
        displayReady.store (true);
    }

    // The view stores a scroll before raising the reset that announces it, so the flag is
    // taken first: a reset seen here always comes with its scroll.
    const bool resetColumns = columnsResetRequested.exchange (false);

    if (const double scroll = scrollRequest.exchange (noScrollRequest); scroll != noScrollRequest && std::isfinite (scroll))
    {
        const double width = zoom.width.load();
        double offset = zoom.offset.load() + scroll * width;

        if (offset >= 2.0 || offset + width >= 2.0)
            offset -= 1.0;
        else if (offset < 0.0)
            offset += 1.0;

        zoom.offset.store (offset);
    }

    if (resetColumns)
    {
        displayBuffer.pushBack (displayBuffer.columnCount);
        refillProgress = 0.0;
    }

    const int width = std::clamp (displayWidth.load(), 0, varrow::DisplayBuffer::maxColumns);

    if (width != lastDisplayWidth)
    {
        displayBuffer.pushBack (width);
        refillProgress = 0.0;
        displayReady.store (true);
    }

    lastDisplayWidth = width;
}

void AudioPluginAudioProcessor::refillColumns (int numSamples) noexcept
{
    if (refillProgress == 1.0 || std::isnan (refillProgress))
        return;

    refillProgress = varrow::DisplayFeed::refill (displayBuffer, *captureBuffer, zoom.offset.load(), zoom.width.load(),
                                                  refillProgress, std::numeric_limits<int>::max(), refillBudget (numSamples));
}

void AudioPluginAudioProcessor::feedLiveSamples (const float* left, const float* right, int numSamples) noexcept
{
    const auto& ring = *captureBuffer;
    varrow::DisplayFeed::mergeLive (displayBuffer, left, right, numSamples, ring.writeIndex, ring.capacity,
                                    zoom.offset.load(), zoom.width.load(), ring.wrapCount);
}

void AudioPluginAudioProcessor::captureAndOutput (juce::AudioBuffer<float>& buffer, const float* left,
                                                  const float* right, int numInputs, bool isFrozen) noexcept
{
    auto& ring = *captureBuffer;
    auto& fade = *previewFade;
    const int numSamples = buffer.getNumSamples();
    const auto capacity = (double) ring.capacity;
    const bool playing = previewPlaying.load();

    if (! playing && fade.getTarget() == 0.0 && fade.current <= previewSilence)
    {
        // No preview is heard in this block: capture and gain can run as whole-block passes.
        if (! isFrozen)
            ring.writeBlock (left, right, numSamples);

        applyOutputGain (buffer, numInputs);
        fade.current = 0.0;   // what remains of a finished fade is inaudible
        previewPosition = std::fmod (previewPosition + numSamples, capacity);
        previewFraction.store (previewPosition / capacity);
        return;
    }

    auto* out0 = numInputs > 0 ? buffer.getWritePointer (0) : nullptr;
    auto* out1 = numInputs > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto* ringLeft = ring.left.getReadPointer (0);
    const auto* ringRight = ring.right.getReadPointer (0);

    for (int i = 0; i < numSamples; ++i)
    {
        fade.step();
        outputGain.step();

        const float l = left != nullptr ? left[i] : 0.0f;
        const float r = right != nullptr ? right[i] : l;

        if (! isFrozen)
            ring.write (l, r);

        previewPosition += 1.0;

        if (previewPosition >= capacity)
            previewPosition -= capacity;

        if (out0 != nullptr)
            out0[i] = (float) (out0[i] * outputGain.current);

        if (out1 != nullptr)
            out1[i] = (float) (out1[i] * outputGain.current);

        if (playing || fade.current > previewSilence)
        {
            const auto k = (size_t) previewPosition;

            if (out0 != nullptr)
                out0[i] += (float) (ringLeft[k] * fade.current);

            if (out1 != nullptr)
                out1[i] += (float) (ringRight[k] * fade.current);
        }

        outputGain.snap();
    }

    previewFraction.store (previewPosition / capacity);
}

void AudioPluginAudioProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer, int numInputs) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (numInputs, 2);

    if (outputGain.current == outputGain.getTarget())
    {
        // A settled gain stays constant through the block.
        const double gain = outputGain.current;

        if (gain != 1.0)
            for (int channel = 0; channel < numChannels; ++channel)
                for (auto* s = buffer.getWritePointer (channel), *end = s + numSamples; s != end; ++s)
                    *s = (float) (*s * gain);

        return;
    }

    auto* out0 = numChannels > 0 ? buffer.getWritePointer (0) : nullptr;
    auto* out1 = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        outputGain.step();

        if (out0 != nullptr)
            out0[i] = (float) (out0[i] * outputGain.current);

        if (out1 != nullptr)
            out1[i] = (float) (out1[i] * outputGain.current);

        outputGain.snap();
    }
}

//==============================================================================
void AudioPluginAudioProcessor::requestRecordDuration (int seconds)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (isAllowedRecordDuration (seconds));

    if (! prepared || captureBuffer == nullptr)
    {
        // No sample rate yet, or no ring to restart: prepareToPlay builds the ring at this length.
        displayReady.store (false);
        ringReader->withdrawRestart (restartMailbox);
        pendingRecordDuration.store (seconds);
        return;
    }

    // The memory first: when it cannot be had (std::bad_alloc), nothing has been marked, so
    // no duration that never took effect is saved with the state or retried by a prepare.
    const int capacity = capacityFor (sampleRateHz, seconds);

    if (beforeRingAllocation)
        beforeRingAllocation (capacity);

    auto parcel = std::make_unique<varrow::RestartMailbox::Parcel> (makeChannels (capacity, sampleRateHz), seconds);
    adoptedCapacity = 0;
    settleAdoption();

    // The restart discards the recording: a running take stops at the write head, and the
    // restart waits until its thread has copied everything up to there.
    takes->ringGoes();
    displayReady.store (false);

    // Marked pending before posting, so the audio thread's clearing of the mark always
    // finds it once it has taken the parcel.
    pendingRecordDuration.store (seconds);
    ringReader->postRestart (restartMailbox, std::move (parcel));
    storageReleaser->watch();
}

void AudioPluginAudioProcessor::changeRecordDuration (int seconds)
{
    JUCE_ASSERT_MESSAGE_THREAD

    try
    {
        requestRecordDuration (seconds);
    }
    catch (const std::bad_alloc&)
    {
        const int pending = pendingRecordDuration.load();
        notifyUser ("Recording Duration - Error",
                    productName + " could not get the memory for a recording of " + juce::String (seconds)
                        + " seconds; it keeps recording " + juce::String (pending != noRecordDurationRequest ? pending : recordDurationSeconds.load())
                        + " seconds.");
    }
}

void AudioPluginAudioProcessor::requestPreviewSeek (double ringPosition)
{
    JUCE_ASSERT_MESSAGE_THREAD

    jassert (ringPosition >= 0.0 && std::isfinite (ringPosition));

    if (ringPosition >= 0.0 && std::isfinite (ringPosition))
    {
        previewFraction.store (ringPosition - std::floor (ringPosition));
        pendingPreviewSeek.store (ringPosition);
    }
}

RingReader::Read AudioPluginAudioProcessor::copyFromCapture (int first, int numSamples, float* destLeft, float* destRight) const
{
    return ringReader->read (ringReader->snapshot(), first, numSamples, destLeft, destRight);
}

RingReader::Snapshot AudioPluginAudioProcessor::captureSnapshot() const
{
    return ringReader->snapshot();
}

RingReader::Read AudioPluginAudioProcessor::copyFromCapture (const RingReader::Snapshot& since, int first, int numSamples,
                                                             float* destLeft, float* destRight) const
{
    return ringReader->read (since, first, numSamples, destLeft, destRight);
}

//==============================================================================
void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto sampler = parameters.state.getOrCreateChildWithName ("sampler", nullptr);
    const int pending = pendingRecordDuration.load();

    sampler.setProperty ("waveform-zoom", displayGain, nullptr);
    sampler.setProperty ("pause", frozen.load(), nullptr);
    sampler.setProperty ("record-duration", pending != noRecordDurationRequest ? pending : recordDurationSeconds.load(), nullptr);
    sampler.setProperty ("noise-threshold", noiseThresholdDb, nullptr);
    sampler.setProperty ("channel-mode", channelMode, nullptr);
    sampler.setProperty ("preview-only", previewOnly, nullptr);

    // The tree takes the parameters' latest values only on its own timer; copying it brings them in first.
    juce::MemoryOutputStream stream (destData, false);
    parameters.copyState().writeToStream (stream);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto tree = ValueTreeStreamCheck::readWhole (data, (size_t) sizeInBytes);

    // Anything but a parameter tree of ours (empty, damaged or another plug-in's data) is ignored.
    if (! tree.isValid() || ! tree.hasType (parameters.state.getType()))
        return;

    parameters.replaceState (tree);

    const auto sampler = tree.getChildWithName ("sampler");

    displayGain = std::max (0.0, ValueParsing::toFiniteDouble (sampler.getProperty ("waveform-zoom", 1.0), 1.0));
    frozen.store ((bool) sampler.getProperty ("pause", false));
    noiseThresholdDb = ValueParsing::toFiniteDouble (sampler.getProperty ("noise-threshold", -150.0), -150.0);

    const int mode = ValueParsing::toInt (sampler.getProperty ("channel-mode", 0));
    channelMode = juce::isPositiveAndNotGreaterThan (mode, 2) ? mode : 0;

    previewOnly = (bool) sampler.getProperty ("preview-only", false);

    // The project reopens with the buffer length the user chose.
    const int stored = ValueParsing::toInt (sampler.getProperty ("record-duration", defaultRecordDuration));
    const int seconds = isAllowedRecordDuration (stored) ? stored : defaultRecordDuration;
    const int pending = pendingRecordDuration.load();

    if (seconds != (pending != noRecordDurationRequest ? pending : recordDurationSeconds.load()))
        changeRecordDuration (seconds);

    outputGain.setTarget (previewOnly ? 0.0 : 1.0);
}

//==============================================================================
std::unique_ptr<juce::PropertiesFile> AudioPluginAudioProcessor::openPreferences() const
{
    return preferences.open();
}

juce::String AudioPluginAudioProcessor::readPreferences()
{
    const auto storedRecordingPath = preferences.readInto (*this);

    // The standalone program has no transport.
    capturePlayback = capturePlayback && ! isStandalone;
    recordWithTransport = recordWithTransport && ! isStandalone;

    displayWidth.store (storedDisplayWidth);
    return storedRecordingPath;
}

std::pair<int, int> AudioPluginAudioProcessor::getDisplaySize() const
{
    return preferences.displaySize (isStandalone);
}

void AudioPluginAudioProcessor::saveDisplaySize (int width, int height)
{
    if (width != storedDisplayWidth || height != storedDisplayHeight)
        preferences.saveDisplaySize (isStandalone, width, height);
}

void AudioPluginAudioProcessor::saveSelectedTheme (int theme)
{
    JUCE_ASSERT_MESSAGE_THREAD

    savePreference ("Selected Theme", theme);
}

void AudioPluginAudioProcessor::toggleTrimSilence()
{
    JUCE_ASSERT_MESSAGE_THREAD

    trimSilence = ! trimSilence;
    savePreference ("Trim Silence", trimSilence);
}

void AudioPluginAudioProcessor::toggleDisplayContextButton()
{
    JUCE_ASSERT_MESSAGE_THREAD

    showContextButton = ! showContextButton;
    savePreference ("Context Button", showContextButton);
}

void AudioPluginAudioProcessor::toggleOpenGL()
{
    JUCE_ASSERT_MESSAGE_THREAD

    useOpenGL = ! useOpenGL;
    savePreference ("OpenGL", useOpenGL);
    notifyUser ("OpenGL - Success", juce::String ("OpenGL has been turned ") + (useOpenGL ? "on. " : "off. ")
                                        + productName + " has to be closed and re-opened for the changes to take effect.");
}

void AudioPluginAudioProcessor::savePreference (const juce::String& key, const juce::var& value)
{
    preferences.save (key, value);
}

void AudioPluginAudioProcessor::notifyUser (const juce::String& title, const juce::String& text)
{
    userMessages->show (juce::MessageBoxIconType::InfoIcon, title, text);
}

void AudioPluginAudioProcessor::openManual()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto page = manualOpener->findPage();

    if (! page.existsAsFile())
    {
        notifyUser ("Online Manual - Error",
                    productName + " could not find its manual. It is installed with the program as "
                                  "share/doc/quorvel/manual.html, or beside it as manual.html.");
        return;
    }

    manualOpener->open (page, calls.guard ([this, page] (const juce::String& cause)
    {
        notifyUser ("Online Manual - Error",
                    productName + " could not open its manual " + page.getFullPathName() + " in a web browser: " + cause + ".");
    }));
}

//==============================================================================
void AudioPluginAudioProcessor::saveCropRegionToFile (bool usePlaybackRegion, bool forDrag)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto folder = recordingFolder.forExport();

    if (folder == juce::File())
        return;

    // The region is worked out from the ring the copy then reads, and from nothing else.
    const auto since = captureSnapshot();
    const auto take = takeSpan.read();
    const auto region = usePlaybackRegion
                          ? SnippetRegion::forTake (take, since)
                          : SnippetRegion::forSelection (selectionStart, selectionLength, displayRotation.load(), zoomed.load(),
                                                         zoom.offset.load(), zoom.width.load(), since.capacity);

    // A take that has only just started holds no sample yet, and is written as such; one whose
    // samples the ring no longer holds is not.
    if (usePlaybackRegion && (! take.exists() || SnippetRegion::isRecordedOver (take, since)))
    {
        exporter.showError (folder, "the take is no longer in the recording: it has been recorded over, or the recording was restarted");
        return;
    }

    const bool started = exporter.start (folder, exportClock->now(), ringReader, since, region, exportOptions (usePlaybackRegion),
                                         [this, forDrag] (const juce::File& written) { snippetWritten (written, forDrag); });

    // One export at a time: the one under way is still being written.
    if (! started)
        exporter.showError (folder, "another snippet is still being saved");
}

void AudioPluginAudioProcessor::snippetWritten (const juce::File& written, bool forDrag)
{
    if (written == juce::File())
        return;

    lastSnippetFile = written;

    if (forDrag && written.existsAsFile())
    {
        lastWrittenFile = written.getFullPathName();
        fileReadyForDrag = true;
        dragPending = true;
    }
}

bool AudioPluginAudioProcessor::isExporting() const noexcept
{
    return exporter.isRunning();
}

double AudioPluginAudioProcessor::exportProgressToShow() const noexcept
{
    return exporter.isSlow() ? exporter.progress() : -1.0;
}

void AudioPluginAudioProcessor::cancelExport()
{
    exporter.cancel();
}

void AudioPluginAudioProcessor::waitForExport()
{
    exporter.waitUntilDone();
}

SnippetExport::Options AudioPluginAudioProcessor::exportOptions (bool usePlaybackRegion) const
{
    SnippetExport::Options options;
    options.channelMode = channelMode;
    options.keepStart = usePlaybackRegion;
    options.trimSilence = trimSilence;
    options.thresholdDb = noiseThresholdDb;
    options.snapToBars = BarSnapping::applies (snapFileLength, isStandalone, hostIsAbletonLive);
    options.bpm = hostBpm.load();
    options.appendBpm = appendBpm;
    options.sampleRate = captureRateHz.load();
    options.save24Bit = save24Bit;
    return options;
}

void AudioPluginAudioProcessor::launchRecordPathDialogue()   { recordingFolder.launchRequest(); }
void AudioPluginAudioProcessor::browseForRecordingPath()     { recordingFolder.browse(); }
void AudioPluginAudioProcessor::recordingFolderChosen (const juce::File& result)   { recordingFolder.chosen (result); }

void AudioPluginAudioProcessor::setNoiseThreshold (double dB, bool notify)
{
    JUCE_ASSERT_MESSAGE_THREAD

    noiseThresholdDb = dB;

    if (notify)
        userMessages->show (juce::MessageBoxIconType::InfoIcon, "Silence Threshold - Success",
                            "Silence threshold has successfully been set to: " + NumberText::twoDecimals (dB)
                                + "dBs. \nThreshold values are kept per instance, however you can save them as default through the same context menu.");
}

void AudioPluginAudioProcessor::saveDefaultNoiseThreshold (double dB)
{
    JUCE_ASSERT_MESSAGE_THREAD

    savePreference ("Noise Threshold", dB);
    notifyUser ("Silence Threshold - Success",
                "Default silence threshold has successfully been set to: " + NumberText::twoDecimals (dB) + "dBs.");
}

void AudioPluginAudioProcessor::calibrateFromSelection()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! (selectionLength > 0.0001f))
        return;

    const auto since = captureSnapshot();
    const auto region = SnippetRegion::forSelection (selectionStart, selectionLength, displayRotation.load(), zoomed.load(),
                                                     zoom.offset.load(), zoom.width.load(), since.capacity);
    setNoiseThreshold (SnippetExport::loudestLevel (*ringReader, since, region), true);
}

//==============================================================================
void AudioPluginAudioProcessor::toggleKeepRecording()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (takes->isRunning())
    {
        takes->stop();
        return;
    }

    if (frozen.load() || captureBuffer == nullptr)
        return;

    const auto folder = recordingFolder.forExport();

    if (folder == juce::File())
        return;

    // The selection's start on the ring's clock: the slot it names, where the ring held it last.
    // Without a selection, the oldest sample the ring holds now.
    const auto since = captureSnapshot();
    auto from = RingReader::oldestHeld (since);

    if (selectionLength > 0.001f && since.capacity > 0)
    {
        const auto region = SnippetRegion::forSelection (selectionStart, selectionLength, displayRotation.load(), zoomed.load(),
                                                         zoom.offset.load(), zoom.width.load(), since.capacity);
        from = RingReader::clockOfIndex (since, region.first);
    }

    takes->start (from, folder);
}

bool AudioPluginAudioProcessor::isKeepRecording() const
{
    return takes->isRunning();
}

AudioPluginAudioProcessor::TakeProgress AudioPluginAudioProcessor::getTakeProgress() const
{
    const auto progress = takes->progress();

    if (! progress.running)
        return {};

    const auto head = captureSnapshot().clock();
    return { true, (double) std::max<std::int64_t> (0, head - progress.firstClock) / (double) sampleRateHz,
             progress.firstClock, progress.writtenClock };
}

TakeRecorder::Settings AudioPluginAudioProcessor::takeSettings (const juce::File& folder) const
{
    TakeRecorder::Settings settings;
    settings.folder = folder;
    settings.sampleRate = sampleRateHz;
    settings.channelMode = channelMode;
    settings.save24Bit = save24Bit;
    settings.trimSilence = trimSilence;
    settings.thresholdDb = noiseThresholdDb;
    settings.appendBpm = appendBpm;
    settings.bpm = hostBpm.load();
    settings.recordWithTransport = recordWithTransport && ! isStandalone;
    settings.soundActivated = soundActivatedTakes;
    settings.preRollSeconds = takePreRollSeconds;
    settings.holdSeconds = takeHoldSeconds;
    return settings;
}

bool AudioPluginAudioProcessor::getDragAllowed() const
{
    const double start = takeStart.load();
    return start != -1.0 && start != takeEnd.load();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AudioPluginAudioProcessor();
}

//==============================================================================
void AudioPluginAudioProcessor::findRecoveredCaptures()
{
    recovery->rescan (juce::Time::currentTimeMillis());
}

void AudioPluginAudioProcessor::discardRecoveredCaptures()
{
    JUCE_ASSERT_MESSAGE_THREAD
    recovery->discardAll (juce::Time::currentTimeMillis());
}

bool AudioPluginAudioProcessor::isCaptureKeptForRecovery() const
{
    return ringReader->liveStorage() != nullptr;
}

void AudioPluginAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    // Written into the files of captures made from now on.
    trackName = properties.name;
}

void AudioPluginAudioProcessor::adoptRecoveredCapture (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto& list = recovery->orphans();

    if (! juce::isPositiveAndBelow (index, (int) list.size()))
        return;

    const auto capture = list[(size_t) index];

    if (! captureHoldsAudio())
    {
        adoptNow (capture);
        return;
    }

    userMessages->ask ("Recovered Captures", "This capture holds audio that is not saved. Open the recovered capture from "
                                                 + CaptureRecovery::describe (capture, juce::Time::currentTimeMillis())
                                                 + " in its place? The audio this capture holds now is lost.",
                       "Open", "Cancel", calls.guard ([this, capture] (bool yes)
                       {
                           if (yes)
                               adoptNow (capture);
                       }));
}

bool AudioPluginAudioProcessor::captureHoldsAudio() const
{
    const auto since = ringReader->snapshot();

    if (since.capacity <= 0)
        return false;

    // Fresh storage is zeroed, so any other sample is audio the capture took in.
    constexpr int chunk = 1 << 16;
    std::vector<float> left ((size_t) chunk), right ((size_t) chunk);

    for (int first = 0; first < since.capacity; first += chunk)
    {
        const int n = std::min (chunk, since.capacity - first);

        if (! ringReader->read (since, first, n, left.data(), right.data()).copied())
            return true;

        const auto isSound = [] (float x) { return x != 0.0f; };

        if (std::any_of (left.begin(), left.begin() + n, isSound) || std::any_of (right.begin(), right.begin() + n, isSound))
            return true;
    }

    return false;
}

void AudioPluginAudioProcessor::adoptNow (const RecoveredCapture& capture)
{
    auto file = recovery->getStore().adopt (capture);
    recovery->forget (capture);

    if (file == nullptr)
    {
        notifyUser ("Recovered Captures - Error", "The recovered capture from "
                                                      + CaptureRecovery::describe (capture, juce::Time::currentTimeMillis())
                                                      + " could not be opened: another instance may have opened it, or it has gone.");
        findRecoveredCaptures();
        return;
    }

    const int rate = file->sampleRate();
    const int capacity = file->capacity();
    const bool full = capture.fields.laps > 0;
    const int index = capture.fields.writeIndex;

    // Until the audio thread has taken it, the file stays an orphan should the adoption be
    // given up (a host preparing us again withdraws the restart).
    file->keepAsOrphan (true);
    const varrow::RingStorage* storage = file.get();

    // Its length is a recording length of ours at the rate it was made: that length shows.
    const int seconds = capacity % rate == 0 && isAllowedRecordDuration (capacity / rate) ? capacity / rate
                                                                                      : recordDurationSeconds.load();

    varrow::CircularBuffer::Channels channels (std::move (file));

    // Frozen before the audio thread sees it, so that no block of today's input lands in it.
    takes->ringGoes();
    frozen.store (true);
    adoptedCapacity = capacity;

    if (prepared && captureBuffer != nullptr)
    {
        adoptionPending = storage;
        displayReady.store (false);
        pendingRecordDuration.store (seconds);
        ringReader->postRestart (restartMailbox, std::make_unique<varrow::RestartMailbox::Parcel> (std::move (channels), seconds,
                                                                                                 rate, index, full));
        storageReleaser->watch();
        return;
    }

    // No audio runs: the ring is replaced at once.
    auto ring = std::make_unique<varrow::CircularBuffer> (1);
    ring->restartWith (capacity, channels, index, full);
    ringReader->replace (captureBuffer, std::move (ring));
    forgetTake();
    captureRateHz.store (rate);
    recordDurationSeconds.store (seconds);
    if (auto* adopted = dynamic_cast<varrow::CaptureFile*> (ringReader->liveStorage()))
        adopted->keepAsOrphan (false);

    refillProgress = 0.0;
    displayBuffer.pushBack (displayBuffer.columnCount);
}

void AudioPluginAudioProcessor::settleAdoption()
{
    if (adoptionPending == nullptr)
        return;

    // Once the audio thread has taken it, the adopted capture is this instance's, and goes with
    // it; one given up was kept as an orphan.
    auto* live = ringReader->liveStorage();

    if (auto* adopted = dynamic_cast<varrow::CaptureFile*> (live); adopted != nullptr && live == adoptionPending)
        adopted->keepAsOrphan (false);

    adoptionPending = nullptr;
}

void AudioPluginAudioProcessor::tickCapture()
{
    ringReader->noteTime (juce::Time::currentTimeMillis(), frozen.load());

    auto* live = ringReader->liveStorage();
    const bool restartPending = pendingRecordDuration.load() != noRecordDurationRequest;

    if (adoptionPending != nullptr)
    {
        if (live != adoptionPending && restartPending)
            return;

        // Taken by the audio thread, or given up (an orphan again, to be listed).
        const bool givenUp = live != adoptionPending;
        settleAdoption();

        if (givenUp)
            findRecoveredCaptures();
    }

    // An adopted capture of another rate cannot record on at this one: unfrozen, it gives way
    // to a new capture and goes back to the recovered ones, kept.
    if (prepared && captureBuffer != nullptr && ! frozen.load() && ! restartPending && captureRateHz.load() != sampleRateHz)
    {
        if (auto* file = dynamic_cast<varrow::CaptureFile*> (live))
            file->keepAsOrphan (true);

        changeRecordDuration (recordDurationSeconds.load());
        relistRecovered = true;
        return;
    }

    // Once the capture that gave way has been let go, it is listed again.
    if (relistRecovered && ! restartPending && ! ringReader->isRestartWaiting())
    {
        ringReader->releaseSwappedOut (restartMailbox);
        relistRecovered = false;
        findRecoveredCaptures();
    }
}
