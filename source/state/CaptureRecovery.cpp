/*
 * Keeps the list of captures that dead processes left behind, as found by its own CaptureStore,
 * and turns that list into warnings, a notice, a memory line and menu entries. rescan() replaces
 * the list and its byte total from a fresh scan and reports refused files through warn(). warn()
 * posts the message box through InstanceCalls, so callers on any thread reach the user only on the
 * message thread. forget() and discardAll() keep the list and heldBytes in step. The text methods
 * treat the front of the list as the newest orphan.
 */
#include "CaptureRecovery.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace
{

/** Files already reported as untrustworthy, for the whole process: one report each. */
bool isNewRefusal (const std::string& entry)
{
    // Function statics are shared by every instance in the process, so a file refused by one
    // instance is not reported again by another; insert().second is true only the first time an
    // entry is seen.
    static std::mutex lock;
    static std::set<std::string> reported;
    const std::lock_guard<std::mutex> guard (lock);
    return reported.insert (entry).second;
}

juce::String dash()
{
    return juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));
}

juce::String megabytes (std::uint64_t bytes)
{
    // Below 10 MB one decimal is kept, above it whole megabytes: 5,242,880 bytes gives "5.0 MB",
    // 15,728,640 gives "15 MB".
    const double mb = (double) bytes / (1024.0 * 1024.0);
    return (mb < 10.0 ? juce::String (mb, 1) : juce::String (juce::roundToInt (mb))) + " MB";
}

} // namespace

CaptureRecovery::CaptureRecovery (const varrow::InstanceCalls& calls, varrow::UserMessages& messages,
                                  const juce::String& productName)
    : instanceCalls (calls), userMessages (messages), product (productName)
{
}

void CaptureRecovery::warn (const juce::String& title, const juce::String& text)
{
    // The title and text are copied into the lambda because it runs later; userMessages is held by
    // reference and must outlive any posted call.
    instanceCalls.post ([&messages = userMessages, title, text]
                        { messages.show (juce::MessageBoxIconType::WarningIcon, title, text); });
}

void CaptureRecovery::rescan (juce::int64 nowMs)
{
    // The previous list and total are replaced, not merged, so orphans that have gone since the
    // last scan drop out.
    auto scan = store.scan (nowMs);
    found = std::move (scan.orphans);
    heldBytes = scan.orphanBytes;

    juce::StringArray fresh;

    for (const auto& entry : scan.refused)
        if (isNewRefusal (entry))
            fresh.add (entry);

    // Only refusals not reported before count, so rescanning the same bad file stays silent; three
    // new ones read "skipped 3 files".
    if (! fresh.isEmpty())
        warn ("Recovered Captures - Warning",
              product + " skipped " + (fresh.size() == 1 ? "a file" : juce::String (fresh.size()) + " files")
                  + " among the recovered captures that it cannot trust:\n" + fresh.joinIntoString ("\n"));
}

void CaptureRecovery::forget (const Orphan& orphan)
{
    // Orphans match on root and name alone, so a copy taken before a rescan still finds its entry.
    const auto same = [&orphan] (const Orphan& o) { return o.root == orphan.root && o.name == orphan.name; };
    const auto it = std::find_if (found.begin(), found.end(), same);

    if (it != found.end())
    {
        // heldBytes is unsigned; taking the minimum keeps it from wrapping below zero.
        heldBytes -= std::min (heldBytes, it->bytes);
        found.erase (it);
    }
}

int CaptureRecovery::discardAll (juce::int64 nowMs)
{
    const int removed = store.discard (found);
    // Rescanning afterwards leaves on the list whatever the store could not remove.
    rescan (nowMs);
    return removed;
}

juce::String CaptureRecovery::lengthText (std::int64_t samples, int sampleRate)
{
    // The rate is held at 1 or more so zero or a negative rate cannot divide by zero. Rounded
    // seconds below 120 stay in seconds (90 gives "90 s"); 270 gives "4 min 30 s" and 600 gives
    // "10 min".
    const auto seconds = (std::int64_t) std::llround ((double) samples / (double) std::max (1, sampleRate));

    if (seconds < 120)
        return juce::String (seconds) + " s";

    const auto minutes = seconds / 60, rest = seconds % 60;
    return juce::String (minutes) + " min" + (rest != 0 ? " " + juce::String (rest) + " s" : juce::String());
}

juce::String CaptureRecovery::noticeText() const
{
    if (found.empty())
        return {};

    const auto& newest = found.front().fields;
    return "Recovered capture from " + juce::Time (newest.newestWallMs()).formatted ("%H:%M:%S") + ", "
           + lengthText (newest.heldSamples(), newest.sampleRate) + dash() + "open it from the settings menu";
}

juce::String CaptureRecovery::memoryText() const
{
    if (found.empty())
        return {};

    return (found.size() == 1 ? juce::String ("It holds ") : juce::String (found.size()) + " recovered captures hold ")
           + megabytes (heldBytes) + " of memory until opened or discarded";
}

juce::String CaptureRecovery::describe (const Orphan& orphan, juce::int64 nowMs)
{
    const auto& f = orphan.fields;
    const juce::Time newest (f.newestWallMs());
    const bool today = newest.formatted ("%Y-%m-%d") == juce::Time (nowMs).formatted ("%Y-%m-%d");
    auto text = newest.formatted (today ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S") + ", " + lengthText (f.heldSamples(), f.sampleRate);

    juce::StringArray where;

    if (! f.host.empty())
        where.add (juce::String::fromUTF8 (f.host.c_str()));

    if (! f.track.empty())
        where.add (juce::String::fromUTF8 (f.track.c_str()));

    if (! where.isEmpty())
        text << dash() << where.joinIntoString (", ");

    return text;
}

void CaptureRecovery::tellNotKept (const std::string& why)
{
    // exchange returns the old flag, so only the first call in this instance goes on to warn.
    if (std::exchange (toldNotKept, true))
        return;

    warn ("Crash Recovery - Warning",
          product + " records as usual, but this capture will not survive a crash: there is no room for it "
                    "in shared memory (" + juce::String::fromUTF8 (why.c_str()) + ").");
}
