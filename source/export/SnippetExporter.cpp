#include "SnippetExporter.h"
#include "UnfinishedWork.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

/** One export, shared by the message thread and the export's own thread. */
struct SnippetExporter::Job
{
    SnippetExport::Progress progress;
    const juce::uint32 startedMs = juce::Time::getMillisecondCounter();
    juce::File folder;
    Done onDone;

    std::mutex lock;
    std::condition_variable finished;
    bool done = false, alone = false;
    SnippetFileWriter::Result result;

    void finish (SnippetFileWriter::Result r)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            result = std::move (r);
            done = true;

            if (alone)
                UnfinishedWork::ends();
        }

        finished.notify_all();
    }

    /** The exporter goes: a thread still at work gives up and finishes alone. */
    void leave()
    {
        progress.cancelled = true;
        const std::lock_guard<std::mutex> guard (lock);

        if (! done)
        {
            alone = true;
            UnfinishedWork::begins();
        }
    }

    bool isDone()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return done;
    }
};

namespace
{

/** Five steps nicer than the caller: where the export and the audio thread compete for a core
    (an audio thread without real-time priority, a busy machine), the copying and writing give
    way. On Linux the nice value is the calling thread's own; lowering it needs no privilege. */
void lowerThisThreadsPriority() noexcept
{
    const auto self = (id_t) ::syscall (SYS_gettid);
    ::setpriority (PRIO_PROCESS, self, std::min (19, ::getpriority (PRIO_PROCESS, self) + 5));
}

} // namespace

SnippetExporter::SnippetExporter (const varrow::InstanceCalls& calls, varrow::UserMessages& messagesToUse,
                                  const juce::String& name)
    : messages (messagesToUse), productName (name),
      buffer (std::make_shared<juce::AudioBuffer<float>> (2, SnippetExport::samplesPerCopy)),
      timer (calls, [this] { watch(); })
{
    // Touched here, once: memory first touched during an export can hold up the audio thread
    // on some systems. It holds a chunk, whatever the length of the ring.
    buffer->clear();
}

SnippetExporter::~SnippetExporter()
{
    timer.stop();

    // The export's thread holds what it uses; given up, it leaves no file and tells nothing.
    if (job != nullptr)
        job->leave();
}

bool SnippetExporter::start (const juce::File& folder, juce::Time time, std::shared_ptr<RingReader> ring,
                             const SnippetExport::Snapshot& since, const SnippetRegion& region,
                             const SnippetExport::Options& options, Done onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (ring != nullptr);

    if (job != nullptr)
        return false;

    auto newJob = std::make_shared<Job>();
    newJob->folder = folder;
    newJob->onDone = std::move (onDone);

    const auto work = [newJob, ring, hold = std::make_shared<RingReader::Hold> (ring->hold (since)), chunk = buffer,
                       folder, time, since, region, options]
    {
        SnippetFileWriter::Result written;

        try
        {
            written = SnippetExport::write (folder, time, *ring, since, region, options, *chunk, &newJob->progress);
        }
        catch (const std::bad_alloc&)
        {
            written.error = "there is not enough memory for it";
        }

        hold->release();   // a replaced ring goes, a waiting restart goes ahead
        newJob->finish (std::move (written));
    };

    job = newJob;

    try
    {
        std::thread ([work]
        {
            lowerThisThreadsPriority();
            work();
        }).detach();
    }
    catch (const std::system_error&)
    {
        work();   // no thread to be had: written here, at once
    }

    timer.start (20);
    return true;
}

double SnippetExporter::progress() const noexcept
{
    return job != nullptr ? job->progress.fraction.load() : 0.0;
}

bool SnippetExporter::isSlow() const noexcept
{
    return job != nullptr && juce::Time::getMillisecondCounter() - job->startedMs > (juce::uint32) slowAfterMilliseconds;
}

void SnippetExporter::cancel()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (job != nullptr)
        job->progress.cancelled = true;
}

void SnippetExporter::waitUntilDone()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (job == nullptr)
        return;

    {
        std::unique_lock<std::mutex> guard (job->lock);
        job->finished.wait (guard, [this] { return job->done; });
    }

    deliver();
}

void SnippetExporter::watch()
{
    if (job == nullptr || job->isDone())
        deliver();
}

void SnippetExporter::deliver()
{
    timer.stop();
    const auto finished = std::exchange (job, nullptr);

    if (finished == nullptr)
        return;

    const auto& written = finished->result;

    if (! written.succeeded())
        showError (finished->folder, written.error);

    if (finished->onDone)
        finished->onDone (written.succeeded() ? written.file : juce::File());
}

void SnippetExporter::showError (const juce::File& folder, const juce::String& cause)
{
    const auto reason = cause.substring (0, 1).toLowerCase() + cause.substring (1);
    messages.show (juce::MessageBoxIconType::InfoIcon, "Export - Error",
                   productName + " could not save the snippet into " + folder.getFullPathName() + ": " + reason + ".");
}
