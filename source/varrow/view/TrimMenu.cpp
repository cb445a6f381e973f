/*
 * Builds the trim menu from the current trim flag and threshold, and carries out the chosen item
 * on the processor. Building and performing both walk one preset table, so each preset's Id,
 * decibel value and label are defined in one place.
 */
#include "TrimMenu.h"
#include "AudioPluginAudioProcessor.h"
#include "state/NumberText.h"

namespace varrow
{

namespace
{

struct Preset
{
    int id;
    double dB;
    const char* text;
};

// The table order is the menu order, from -125 to -60 dB. The Ids do not follow that order: -125
// dB has the highest Id.
constexpr Preset presets[] { { TrimMenu::minus125dB, -125.0, "-125dB" },
                             { TrimMenu::minus100dB, -100.0, "-100dB" },
                             { TrimMenu::minus90dB, -90.0, "-90dB" },
                             { TrimMenu::minus75dB, -75.0, "-75dB" },
                             { TrimMenu::minus60dB, -60.0, "-60dB" } };

} // namespace

juce::String TrimMenu::thresholdText (double thresholdDb)
{
    return NumberText::general (thresholdDb);
}

juce::PopupMenu TrimMenu::build (bool trimSilence, double thresholdDb)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Trim");
    menu.addItem (automaticallyTrimSilence, "Automatically Trim Silence", true, trimSilence);
    menu.addSectionHeader ("Silence Threshold");

    for (const auto& preset : presets)
        menu.addItem (preset.id, preset.text, true, thresholdDb == preset.dB);

    menu.addSeparator();
    menu.addItem (calibrateFromSelection, "Calibrate From Selection", true, false);
    // The label prints the threshold the menu was built with. For example, -90 reads "Set Default
    // Threshold to: -90dBs".
    menu.addItem (setDefaultThreshold, "Set Default Threshold to: " + thresholdText (thresholdDb) + "dBs", true, false);
    return menu;
}

void TrimMenu::perform (int itemId, AudioPluginAudioProcessor& processor)
{
    for (const auto& preset : presets)
    {
        if (itemId == preset.id)
        {
            // Preset Ids are checked before the switch. A match sets the threshold and returns.
            processor.setNoiseThreshold (preset.dB, false);
            return;
        }
    }

    switch (itemId)
    {
        case automaticallyTrimSilence:   processor.toggleTrimSilence(); break;
        case calibrateFromSelection:     processor.calibrateFromSelection(); break;
        // Saves the processor's threshold as it stands when the item is chosen, not the value the
        // menu was built with.
        case setDefaultThreshold:        processor.saveDefaultNoiseThreshold (processor.noiseThresholdDb); break;
        default:                         break;
    }
}

} // namespace varrow
