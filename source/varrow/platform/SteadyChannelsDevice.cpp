/*
 * Wraps another audio device so its callback sees the channels it was opened with. open records
 * those channels and sizes the pointer arrays, and start installs this object as the inner
 * device's callback. Each inner (re)start runs audioDeviceAboutToStart, which maps the channels
 * passed from beneath onto the opened ones, and passBlock then points every opened channel at real
 * data, silence or scratch. Stops beneath are judged later on the message thread by
 * handleAsyncUpdate.
 */
#include "SteadyChannelsDevice.h"

#include <algorithm>
#include <utility>

namespace varrow
{

namespace
{

/** The channels asked for that the device has. */
juce::BigInteger existing (const juce::BigInteger& asked, int numChannels)
{
    // Example: asked bits {0, 1, 5} on a 4-channel device give {0, 1}, so the pointer arrays count
    // only channels that can exist.
    juce::BigInteger channels;

    for (int channel = 0; channel < numChannels; ++channel)
        channels.setBit (channel, asked[channel]);

    return channels;
}

/** For each channel that `passed` holds, in order: its place among the `opened` channels, or -1. */
void findPlaces (const juce::BigInteger& passed, const juce::BigInteger& opened, std::vector<int>& places)
{
    places.clear();
    int place = 0;

    // Example: passed {0, 2} with opened {0, 1, 2} gives [0, 2], since channel 1 only advances the
    // place; passed {3} with opened {0, 1} gives [-1].
    for (int channel = 0; channel <= std::max (passed.getHighestBit(), opened.getHighestBit()); ++channel)
    {
        if (passed[channel])
            places.push_back (opened[channel] ? place : -1);

        // The place counts opened channels whether passed or not, so it is the channel's index
        // among the callback's pointers.
        place += opened[channel] ? 1 : 0;
    }
}

/** Which channel of `places` alone has a place, or -1 when none or several do. */
int onlyPlaced (const std::vector<int>& places)
{
    int found = -1;

    for (size_t channel = 0; channel < places.size(); ++channel)
    {
        if (places[channel] < 0)
            continue;

        // Example: [-1, 1] gives 1, while [0, 1] gives -1 because two inputs are placed.
        if (found >= 0)
            return -1;

        found = (int) channel;
    }

    return found;
}

} // namespace

SteadyChannelsDevice::SteadyChannelsDevice (std::unique_ptr<juce::AudioIODevice> device, const juce::String& stoppedAlone)
    : juce::AudioIODevice (device->getName(), device->getTypeName()), inner (std::move (device)), whyStoppedAlone (stoppedAlone)
{
}

SteadyChannelsDevice::~SteadyChannelsDevice()
{
    // Closing stops the callback, which queues an async update; cancelling it afterwards keeps
    // handleAsyncUpdate from running on a destroyed object.
    close();
    cancelPendingUpdate();
}

juce::StringArray SteadyChannelsDevice::getOutputChannelNames()  { return inner->getOutputChannelNames(); }
juce::StringArray SteadyChannelsDevice::getInputChannelNames()   { return inner->getInputChannelNames(); }
juce::Array<double> SteadyChannelsDevice::getAvailableSampleRates() { return inner->getAvailableSampleRates(); }
juce::Array<int> SteadyChannelsDevice::getAvailableBufferSizes() { return inner->getAvailableBufferSizes(); }
int SteadyChannelsDevice::getDefaultBufferSize()                 { return inner->getDefaultBufferSize(); }

juce::String SteadyChannelsDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                         double sampleRate, int bufferSizeSamples)
{
    close();
    // A new open forgets an earlier stop by itself, so getLastError returns the inner device's
    // error again.
    stoppedByItself = false;
    inputs = existing (inputChannels, getInputChannelNames().size());
    outputs = existing (outputChannels, getOutputChannelNames().size());
    inputPointers.assign ((size_t) inputs.countNumberOfSetBits(), nullptr);
    outputPointers.assign ((size_t) outputs.countNumberOfSetBits(), nullptr);

    return inner->open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);
}

void SteadyChannelsDevice::close()
{
    stop();
    inner->close();
}

bool SteadyChannelsDevice::isOpen()                { return inner->isOpen(); }
// Reads false once our callback is cleared, as after a stop by itself.
bool SteadyChannelsDevice::isPlaying()             { return callback != nullptr && inner->isPlaying(); }
juce::String SteadyChannelsDevice::getLastError()  { return stoppedByItself ? whyStoppedAlone : inner->getLastError(); }

void SteadyChannelsDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    // The same callback again does nothing, and a callback cannot start on a closed device; a null
    // callback still gets through when closed, so stop works then.
    if (newCallback == callback || (newCallback != nullptr && ! inner->isOpen()))
        return;

    if (newCallback != nullptr)
        newCallback->audioDeviceAboutToStart (this);

    // Stopped beneath, nothing calls us: the callback can change without a lock on the audio thread.
    auto* const oldCallback = callback;
    // Stopping beneath calls our audioDeviceStopped, which queues handleAsyncUpdate; by the time
    // it runs the callback is null or the inner device plays again, so this stop is reported only
    // if the inner device then fails to play.
    inner->stop();
    callback = newCallback;

    if (callback != nullptr)
        inner->start (this);

    // Told last, when nothing can call it any more.
    if (oldCallback != nullptr)
        oldCallback->audioDeviceStopped();
}

void SteadyChannelsDevice::stop()
{
    start (nullptr);
}

int SteadyChannelsDevice::getCurrentBufferSizeSamples()            { return inner->getCurrentBufferSizeSamples(); }
double SteadyChannelsDevice::getCurrentSampleRate()                { return inner->getCurrentSampleRate(); }
int SteadyChannelsDevice::getCurrentBitDepth()                     { return inner->getCurrentBitDepth(); }
juce::BigInteger SteadyChannelsDevice::getActiveOutputChannels() const { return outputs; }
juce::BigInteger SteadyChannelsDevice::getActiveInputChannels() const  { return inputs; }
int SteadyChannelsDevice::getOutputLatencyInSamples()              { return inner->getOutputLatencyInSamples(); }
int SteadyChannelsDevice::getInputLatencyInSamples()               { return inner->getInputLatencyInSamples(); }
bool SteadyChannelsDevice::hasControlPanel() const                 { return inner->hasControlPanel(); }
bool SteadyChannelsDevice::showControlPanel()                      { return inner->showControlPanel(); }
bool SteadyChannelsDevice::setAudioPreprocessingEnabled (bool shouldBeEnabled) { return inner->setAudioPreprocessingEnabled (shouldBeEnabled); }
int SteadyChannelsDevice::getXRunCount() const noexcept            { return inner->getXRunCount(); }

//==============================================================================
void SteadyChannelsDevice::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // At each (re)start beneath: which of our channels the ones it passes are, this time.
    findPlaces (device->getActiveInputChannels(), inputs, inputPlaces);
    findPlaces (device->getActiveOutputChannels(), outputs, outputPlaces);

    // With at most one opened input there is no other channel to feed, so lone-input mode stays
    // off.
    loneInput = inputPointers.size() > 1 ? onlyPlaced (inputPlaces) : -1;

    // Buffers are sized here, off the audio thread, so passBlock never allocates; the floor of 1
    // keeps silence, and scratch with no outputs, from being empty.
    const int blockSize = std::max (1, device->getCurrentBufferSizeSamples());
    silence.setSize (1, blockSize);
    silence.clear();
    scratch.setSize (std::max (1, (int) outputPointers.size()), blockSize);
}

void SteadyChannelsDevice::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                             float* const* outputChannelData, int numOutputChannels,
                                                             int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    if (callback == nullptr || silence.getNumSamples() == 0)   // neither happens once started
    {
        for (int i = 0; i < numOutputChannels; ++i)
            juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);

        return;
    }

    // Blocks longer than announced go through in pieces the size of the buffers here.
    const int blockSize = silence.getNumSamples();

    // Example: 1000 samples in blocks of 256 go through as 256, 256, 256 and 232 at offsets 0,
    // 256, 512 and 768.
    for (int offset = 0; offset < numSamples; offset += blockSize)
        passBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels,
                   offset, std::min (blockSize, numSamples - offset), context);
}

void SteadyChannelsDevice::passBlock (const float* const* inputChannelData, int numInputChannels,
                                      float* const* outputChannelData, int numOutputChannels,
                                      int offset, int numSamples, const juce::AudioIODeviceCallbackContext& context) noexcept
{
    // The lone input is an index among the channels passed, checked against a block that passes
    // fewer than announced.
    if (loneInput >= 0 && loneInput < numInputChannels)
    {
        std::fill (inputPointers.begin(), inputPointers.end(), inputChannelData[loneInput] + offset);
    }
    else
    {
        // Every opened input starts at silence and connected ones then replace it; one block of
        // silence is enough since passBlock never gets more samples.
        std::fill (inputPointers.begin(), inputPointers.end(), silence.getReadPointer (0));

        for (int i = 0; i < numInputChannels && i < (int) inputPlaces.size(); ++i)
            if (const int place = inputPlaces[(size_t) i]; place >= 0)
                inputPointers[(size_t) place] = inputChannelData[i] + offset;
    }

    // Reset every block because the previous one left some pointers on the device's own buffers.
    for (size_t place = 0; place < outputPointers.size(); ++place)
        outputPointers[place] = scratch.getWritePointer ((int) place);

    for (int i = 0; i < numOutputChannels; ++i)
    {
        const int place = i < (int) outputPlaces.size() ? outputPlaces[(size_t) i] : -1;

        if (place >= 0)
            outputPointers[(size_t) place] = outputChannelData[i] + offset;
        else
            juce::FloatVectorOperations::clear (outputChannelData[i] + offset, numSamples);   // connected, not opened
    }

    // The callback always gets the opened channel counts, fixed since open, however many the
    // device passed.
    callback->audioDeviceIOCallbackWithContext (inputPointers.data(), (int) inputPointers.size(),
                                                outputPointers.data(), (int) outputPointers.size(),
                                                numSamples, context);
}

void SteadyChannelsDevice::audioDeviceStopped()
{
    // From our own stop, a restart beneath, or the device beneath stopping for good, on any
    // thread: the message thread tells which once the device beneath has done what it does.
    triggerAsyncUpdate();
}

void SteadyChannelsDevice::handleAsyncUpdate()
{
    // Started by us and not playing beneath: nobody but the device beneath stopped it, and it
    // has not started again. The callback may be changed: the device beneath calls nothing.
    if (callback == nullptr || inner->isPlaying())
        return;

    stoppedByItself = true;
    // Cleared before telling the callback, so isPlaying reads false and a later start with this
    // callback is not skipped as unchanged.
    auto* const stopped = std::exchange (callback, nullptr);
    stopped->audioDeviceError (whyStoppedAlone);
    stopped->audioDeviceStopped();
}

void SteadyChannelsDevice::audioDeviceError (const juce::String& errorMessage)
{
    if (callback != nullptr)
        callback->audioDeviceError (errorMessage);
}

} // namespace varrow
