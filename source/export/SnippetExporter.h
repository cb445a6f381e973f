#pragma once

#include "SnippetExport.h"
#include "varrow/platform/InstanceCalls.h"
#include "varrow/platform/UserMessages.h"

#include <functional>
#include <memory>

/** Takes a region of the capture to a WAV file in the recording folder, on a thread of its own,
    so that the window stays responsive however long the region; and tells the user when it
    cannot. The export keeps the ring it reads (a RingReader::Hold), so a ring replaced meanwhile
    is still there to be copied from.

    One export runs at a time. Its progress can be watched and it can be given up (which leaves
    no file). Which region, and how it is written, is the caller's: the processor works them out
    from the view's selection or the take, and from the export options.

    @code
    exporter.start (folder, now, ring, ring->snapshot(), region, options,
                    [] (const juce::File& written) { ... });   // later, on the message thread
    exporter.progress();   // meanwhile
    exporter.cancel();     // or give up
    @endcode
*/
class SnippetExporter final
{
public:
    /** `calls` are the instance's: the exporter's watch of a running export ticks through them. */
    SnippetExporter (const varrow::InstanceCalls& calls, varrow::UserMessages& messages, const juce::String& productName);

    /** Gives up a running export; its thread finishes alone, leaving no file. */
    ~SnippetExporter();

    /** An export taking longer than this shows its progress. */
    static constexpr int slowAfterMilliseconds = 250;

    /** The written file, or none (the user has been told why, unless it was given up). */
    using Done = std::function<void (const juce::File& written)>;

    /** Starts writing the region, as the ring held it at `since`, into `folder`, named from
        `time`; `onDone` runs on the message thread once it is over. False, and nothing starts,
        while another export runs. Message thread. */
    bool start (const juce::File& folder, juce::Time time, std::shared_ptr<RingReader> ring,
                const SnippetExport::Snapshot& since, const SnippetRegion& region,
                const SnippetExport::Options& options, Done onDone);

    bool isRunning() const noexcept   { return job != nullptr; }

    /** How far the running export has come, 0 to 1. */
    double progress() const noexcept;

    /** True once the running export has taken longer than slowAfterMilliseconds. */
    bool isSlow() const noexcept;

    /** Gives up the running export: no file is left, nothing is told. Message thread. */
    void cancel();

    /** Waits until the running export is over and runs its `onDone`. Message thread; for tests
        and for callers that need the file before they go on. */
    void waitUntilDone();

    /** Tells the user that nothing could be saved into `folder`, and why. */
    void showError (const juce::File& folder, const juce::String& cause);

    SnippetExporter (const SnippetExporter&) = delete;
    SnippetExporter& operator= (const SnippetExporter&) = delete;

private:
    struct Job;

    void watch();
    void deliver();

    varrow::UserMessages& messages;
    const juce::String productName;
    // One chunk of a region on its way into the file, touched once; an export's thread shares it.
    const std::shared_ptr<juce::AudioBuffer<float>> buffer;
    std::shared_ptr<Job> job;
    varrow::InstanceCalls::Timer timer;
};
