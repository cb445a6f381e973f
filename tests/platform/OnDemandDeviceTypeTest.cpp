#include "varrow/platform/OnDemandDeviceType.h"

#include <gtest/gtest.h>

using varrow::OnDemandDeviceType;

namespace
{

/** A back-end that counts what is asked of it and lists the devices it is given. */
struct CountingBackEnd final : juce::AudioIODeviceType
{
    struct Counts { int made = 0, scans = 0, opened = 0; };

    CountingBackEnd (Counts& countsToKeep, juce::StringArray devicesToList)
        : juce::AudioIODeviceType ("JACK"), counts (countsToKeep), devices (std::move (devicesToList)) { ++counts.made; }

    void scanForDevices() override                            { ++counts.scans; listed = devices; }
    juce::StringArray getDeviceNames (bool) const override    { return listed; }
    int getDefaultDeviceIndex (bool) const override           { return listed.isEmpty() ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override         { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { ++counts.opened; return nullptr; }

    void changeList (juce::StringArray newDevices)            { devices = std::move (newDevices); callDeviceChangeListeners(); }

    Counts& counts;
    juce::StringArray devices, listed;
};

struct ListWatcher final : juce::AudioIODeviceType::Listener
{
    void audioDeviceListChanged() override { ++changes; }
    int changes = 0;
};

} // namespace

TEST (OnDemandDeviceType, TheBackEndIsMadeAndScannedOnlyWhenItsDevicesAreWanted)
{
    CountingBackEnd::Counts counts;
    CountingBackEnd* made = nullptr;
    OnDemandDeviceType type ("JACK", [&] { auto b = std::make_unique<CountingBackEnd> (counts, juce::StringArray { "system" }); made = b.get(); return b; });

    // A device manager's list shows the name alone.
    EXPECT_EQ (type.getTypeName(), "JACK");
    EXPECT_EQ (counts.made, 0);
    EXPECT_FALSE (type.hasScanned());

    // The first question about devices scans once; later ones do not scan again.
    EXPECT_EQ (type.getDeviceNames (true), juce::StringArray { "system" });
    EXPECT_EQ (type.getDefaultDeviceIndex (false), 0);
    EXPECT_EQ (type.getDeviceNames (false), juce::StringArray { "system" });
    EXPECT_EQ (counts.made, 1);
    EXPECT_EQ (counts.scans, 1);
    EXPECT_TRUE (type.hasScanned());

    // An explicit scan (the audio settings showing the type) looks afresh.
    made->devices.add ("quorvel_e2e_source");
    type.scanForDevices();
    EXPECT_EQ (counts.scans, 2);
    EXPECT_EQ (type.getDeviceNames (true).size(), 2);

    // The back-end's own news of a changed list reaches the type's listeners.
    ListWatcher watcher;
    type.addListener (&watcher);
    made->changeList ({ "system" });
    EXPECT_EQ (watcher.changes, 1);
    type.removeListener (&watcher);
}

TEST (OnDemandDeviceType, OpeningADeviceScansFirst)
{
    CountingBackEnd::Counts counts;
    OnDemandDeviceType type ("JACK", [&] { return std::make_unique<CountingBackEnd> (counts, juce::StringArray { "system" }); });

    EXPECT_EQ (type.createDevice ("system", "system"), nullptr);
    EXPECT_EQ (counts.scans, 1);
    EXPECT_EQ (counts.opened, 1);
}

TEST (OnDemandDeviceType, ADeviceManagerThatOpenedItsDevicesLeavesALaterTypeAlone)
{
    // The standalone program's order: the manager makes and scans the types it knows as it
    // opens the stored device, and the back-end joins afterwards.
    CountingBackEnd::Counts counts;
    juce::AudioDeviceManager manager;
    manager.getAvailableDeviceTypes();
    manager.addAudioDeviceType (std::make_unique<OnDemandDeviceType> ("JACK", [&] { return std::make_unique<CountingBackEnd> (counts, juce::StringArray { "system" }); }));

    juce::StringArray names;
    for (auto* t : manager.getAvailableDeviceTypes())
        names.add (t->getTypeName());

    EXPECT_TRUE (names.contains ("JACK"));
    EXPECT_EQ (counts.made, 0);
}
