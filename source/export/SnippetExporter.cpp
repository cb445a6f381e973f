#include "SnippetExporter.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

/** Runs `work` on a thread of its own, five steps nicer than the caller, and waits for it: where
    the export and the audio thread compete for a core (an audio thread without real-time
    priority, a busy machine), the copying and writing give way. Without a thread, the caller
    runs it itself. */
template <typename Work>
void runBelowTheAudio (Work&& work)
{
    std::exception_ptr failure;

    try
    {
        std::thread worker ([&]
        {
            // On Linux the nice value is the calling thread's own; lowering it needs no privilege.
            const auto self = (id_t) ::syscall (SYS_gettid);
            ::setpriority (PRIO_PROCESS, self, std::min (19, ::getpriority (PRIO_PROCESS, self) + 5));

            try
            {
                work();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
        });

        worker.join();
    }
    catch (const std::system_error&)
    {
        work();
    }

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

} // namespace

SnippetExporter::SnippetExporter (varrow::UserMessages& messagesToUse, const juce::String& name)
    : messages (messagesToUse), productName (name), buffer (2, SnippetExport::samplesPerCopy)
{
    // Touched here, once: memory first touched during an export can hold up the audio thread
    // on some systems. It holds a chunk, whatever the length of the ring.
    buffer.clear();
}

juce::File SnippetExporter::write (const juce::File& folder, juce::Time time, const SnippetExport::Copy& copyFromRing,
                                   const SnippetExport::Snapshot& since, const SnippetRegion& region,
                                   const SnippetExport::Options& options)
{
    JUCE_ASSERT_MESSAGE_THREAD

    SnippetFileWriter::Result written;

    try
    {
        runBelowTheAudio ([&] { written = SnippetExport::write (folder, time, copyFromRing, since, region, options, buffer); });
    }
    catch (const std::bad_alloc&)
    {
        written.error = "there is not enough memory for it";
    }

    if (! written.succeeded())
    {
        showError (folder, written.error);
        return {};
    }

    return written.file;
}

void SnippetExporter::showError (const juce::File& folder, const juce::String& cause)
{
    const auto reason = cause.substring (0, 1).toLowerCase() + cause.substring (1);
    messages.show (juce::MessageBoxIconType::InfoIcon, "Export - Error",
                   productName + " could not save the snippet into " + folder.getFullPathName() + ": " + reason + ".");
}
