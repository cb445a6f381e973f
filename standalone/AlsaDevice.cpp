/*
 * Wraps a framework audio device, forwards almost every call to it unchanged, and adds behaviour
 * around opening and buffer sizes. When a PipeWire graph clock is held, both the sizes offered and
 * the size requested are passed through the clock's quantumFor, so the device opens at the size
 * the graph runs. Around the inner open, the process's threads named "JUCE ALSA" are listed before
 * and after. A single new thread is handed to the scheduler, and the result is kept for
 * realtime(). The first listing must come before the inner open, because the new thread is found
 * by difference.
 */
#include "AlsaDevice.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <string>

AlsaDevice::AlsaDevice (std::unique_ptr<juce::AudioIODevice> device, std::optional<varrow::PipeWireClock> graphClock,
                        Scheduler schedulerToUse)
    : juce::AudioIODevice (device->getName(), device->getTypeName()),
      inner (std::move (device)), graph (std::move (graphClock)), scheduler (std::move (schedulerToUse))
{
    // makeAudioThreadRealtime calls the scheduler without checking it, and calling an empty
    // std::function throws std::bad_function_call.
    jassert (scheduler != nullptr);
}

AlsaDevice::~AlsaDevice() = default;

// Reads the kernel's per-thread name from each /proc/self/task/<tid>/comm and keeps the ids whose
// name matches exactly. If /proc cannot be opened, the result is empty. Linux keeps at most 15
// characters in comm, so a longer name never matches.
std::vector<pid_t> AlsaDevice::threadsNamed (const char* name)
{
    std::vector<pid_t> threads;

    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (const auto* entry = readdir (tasks))
        {
            // Skips the "." and ".." entries, so stol below sees only the numeric thread ids.
            if (entry->d_name[0] == '.')
                continue;

            // A thread that exits between readdir and this open leaves the stream failed; getline
            // then fails and the entry is skipped.
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;

            // getline drops the newline the kernel ends comm with, so the bare name is compared.
            if (std::getline (comm, line) && line == name)
                threads.push_back ((pid_t) std::stol (entry->d_name));
        }

        closedir (tasks);
    }

    // Sorted because set_difference in makeAudioThreadRealtime needs both ranges in ascending
    // order.
    std::sort (threads.begin(), threads.end());
    return threads;
}

juce::String AlsaDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                               double sampleRate, int bufferSizeSamples)
{
    // A size of zero or below means none was asked, so the default is used before it is mapped to
    // the graph's quantum.
    if (graph.has_value())
        bufferSizeSamples = graph->quantumFor (bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize());

    // Taken before the inner open, so the thread that open starts is not yet in this list.
    const auto before = threadsNamed (threadName);
    // Cleared first, so a failed open leaves realtime() empty rather than showing the previous
    // open's result.
    scheduling.reset();

    auto error = inner->open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);

    if (error.isEmpty())
        makeAudioThreadRealtime (before);

    return error;
}

void AlsaDevice::makeAudioThreadRealtime (const std::vector<pid_t>& before)
{
    // The device's thread is running once it has opened: the one of the name that is new.
    std::vector<pid_t> added;
    const auto after = threadsNamed (threadName);
    // The new threads are those in after but not in before. For example, before {100} and after
    // {100, 214} give added {214}.
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (added));

    // With no new thread, or several, the audio thread cannot be identified, so a refusal is
    // stored instead of scheduling a guess.
    if (added.size() == 1)
    {
        scheduling = scheduler (added.front());
        return;
    }

    varrow::RealtimeScheduling::Result unknown;
    unknown.way = varrow::RealtimeScheduling::Result::Way::refused;
    unknown.why = "the audio thread could not be told apart from the program's other threads";
    scheduling = unknown;
}

juce::Array<int> AlsaDevice::getAvailableBufferSizes()
{
    if (! graph.has_value())
        return inner->getAvailableBufferSizes();

    // The sizes the graph would run at, each once.
    juce::Array<int> sizes;

    // Several native sizes may map to one quantum; addIfNotAlreadyThere keeps each quantum once,
    // in first-seen order.
    for (auto size : inner->getAvailableBufferSizes())
        sizes.addIfNotAlreadyThere (graph->quantumFor (size));

    return sizes;
}

int AlsaDevice::getDefaultBufferSize()
{
    // The graph's own quantum is used when it is positive; otherwise the inner default is used,
    // and either is then mapped through quantumFor.
    if (graph.has_value())
        return graph->quantumFor (graph->quantum > 0 ? graph->quantum : inner->getDefaultBufferSize());

    return inner->getDefaultBufferSize();
}

// These forward unchanged. close() and stop() leave the stored scheduling result as it is until
// the next open().
juce::StringArray AlsaDevice::getOutputChannelNames()           { return inner->getOutputChannelNames(); }
juce::StringArray AlsaDevice::getInputChannelNames()            { return inner->getInputChannelNames(); }
juce::Array<double> AlsaDevice::getAvailableSampleRates()       { return inner->getAvailableSampleRates(); }
void AlsaDevice::close()                                        { inner->close(); }
bool AlsaDevice::isOpen()                                       { return inner->isOpen(); }
void AlsaDevice::start (juce::AudioIODeviceCallback* callback)  { inner->start (callback); }
void AlsaDevice::stop()                                         { inner->stop(); }
bool AlsaDevice::isPlaying()                                    { return inner->isPlaying(); }
juce::String AlsaDevice::getLastError()                         { return inner->getLastError(); }
int AlsaDevice::getCurrentBufferSizeSamples()                   { return inner->getCurrentBufferSizeSamples(); }
double AlsaDevice::getCurrentSampleRate()                       { return inner->getCurrentSampleRate(); }
int AlsaDevice::getCurrentBitDepth()                            { return inner->getCurrentBitDepth(); }
juce::BigInteger AlsaDevice::getActiveOutputChannels() const    { return inner->getActiveOutputChannels(); }
juce::BigInteger AlsaDevice::getActiveInputChannels() const     { return inner->getActiveInputChannels(); }
int AlsaDevice::getOutputLatencyInSamples()                     { return inner->getOutputLatencyInSamples(); }
int AlsaDevice::getInputLatencyInSamples()                      { return inner->getInputLatencyInSamples(); }
bool AlsaDevice::hasControlPanel() const                        { return inner->hasControlPanel(); }
bool AlsaDevice::showControlPanel()                             { return inner->showControlPanel(); }
bool AlsaDevice::setAudioPreprocessingEnabled (bool enabled)    { return inner->setAudioPreprocessingEnabled (enabled); }
int AlsaDevice::getXRunCount() const noexcept                   { return inner->getXRunCount(); }
