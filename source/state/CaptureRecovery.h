#pragma once

#include "varrow/platform/CaptureStore.h"
#include "varrow/platform/InstanceCalls.h"
#include "varrow/platform/UserMessages.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

/** The captures that processes which died left behind, as an instance sees them: the list it
    offers ("Recovered Captures"), the notice that tells of them, and what it says about files
    it could not trust or a capture that cannot be kept in shared memory.

    Message thread, but for rescan() and tellNotKept(), which a host may reach from another thread
    (constructing or preparing us): what they tell the user is shown on the message thread. */
class CaptureRecovery
{
public:
    using Orphan = varrow::CaptureStore::Orphan;

    CaptureRecovery (const varrow::InstanceCalls& calls, varrow::UserMessages& messages, const juce::String& productName);

    varrow::CaptureStore& getStore() noexcept   { return store; }

    /** Looks for orphans again. Files that did not check out are reported, each once for the
        whole process. */
    void rescan (juce::int64 nowMs);

    /** Newest first. */
    const std::vector<Orphan>& orphans() const noexcept   { return found; }

    /** The memory the orphans hold, in bytes. */
    std::uint64_t orphanBytes() const noexcept   { return heldBytes; }

    /** Takes an orphan off the list (it was adopted, or has gone). */
    void forget (const Orphan& orphan);

    /** Removes every orphan on the list; returns how many went. */
    int discardAll (juce::int64 nowMs);

    /** "Recovered capture from 14:23:05, 30 s – open it from the settings menu" for the newest
        orphan, and "… hold 12 MB of memory" for all of them; empty without orphans. */
    juce::String noticeText() const;
    juce::String memoryText() const;

    /** An orphan as the menu lists it: the time of its newest sample (with the date when not
        today), its length, and the host and track where they are known. */
    static juce::String describe (const Orphan& orphan, juce::int64 nowMs);

    /** "30 s", "90 s", "10 min", "4 min 30 s". */
    static juce::String lengthText (std::int64_t samples, int sampleRate);

    /** Says, once for this instance, that its capture lives in the process's own memory. */
    void tellNotKept (const std::string& why);

    /** The notice is shown until the user has looked at the settings menu. */
    bool noticeWanted = true;

private:
    /** Shows a warning on the message thread. */
    void warn (const juce::String& title, const juce::String& text);

    const varrow::InstanceCalls& instanceCalls;
    varrow::UserMessages& userMessages;
    const juce::String product;
    varrow::CaptureStore store;
    std::vector<Orphan> found;
    std::uint64_t heldBytes = 0;
    bool toldNotKept = false;
};
