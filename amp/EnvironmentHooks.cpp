#include "amp/EnvironmentHooks.h"

#include <iostream>

#include "amp/FactoryPresets.h"
#include "ui/PlatformFolders.h"
#include "ui/StateFormat.h"
#include "ui/TextNumbers.h"

namespace
{
void reportProblem (const juce::String& problem)
{
    std::cerr << "Kestrune preset problem: " << problem.toStdString() << std::endl;
}
} // namespace

void runEnvironmentHooks (EffectHost& host)
{
    // The LV2 build step runs a helper that creates the plug-in only to describe its ports: a
    // developer's shell must never make the build load captures or write presets.
    if (juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName() == "juce_lv2_helper")
        return;

    const auto presetValue = PlatformFolders::environmentValue ("KESTRUNE_PRESET");
    const auto pedalValue = PlatformFolders::environmentValue ("KESTRUNE_PEDAL");
    const auto modelValue = PlatformFolders::environmentValue ("KESTRUNE_MODEL");
    const auto cabValue = PlatformFolders::environmentValue ("KESTRUNE_CAB");
    const auto savePresetValue = PlatformFolders::environmentValue ("KESTRUNE_SAVE_PRESET");
    const auto userPresetValue = PlatformFolders::environmentValue ("KESTRUNE_USER_PRESET");

    // Relative paths are taken against the working directory, like a shell would.
    const auto fileFor = [] (const juce::String& value) { return PlatformFolders::fileFromPath (value, true); };

    const auto& library = host.getLibrary();
    const bool libraryHasPacks = ! (library.amps.empty() && library.pedals.empty() && library.cabs.empty());

    if (presetValue.isEmpty() && pedalValue.isEmpty() && modelValue.isEmpty() && cabValue.isEmpty() && libraryHasPacks)
    {
        // A fresh instance never starts with a problem message from the default rig.
        host.applyPreset (0);
        host.setLastError ({});
    }

    if (presetValue.isNotEmpty())
    {
        const int rigs = (int) getFactoryPresets().size();
        const int index = parseLeadingInteger (presetValue);

        if (index < 0 || index >= rigs)
        {
            reportProblem ("KESTRUNE_PRESET=" + presetValue + " names no factory rig (they are numbered 0 to "
                           + juce::String (rigs - 1) + ")");
        }
        else
        {
            host.applyPreset (index);
            if (host.getLastError().isNotEmpty())
                reportProblem (host.getLastError());
        }
    }

    const std::pair<const juce::String*, EffectSlots::Slot> slotHooks[] = {
        { &pedalValue, EffectSlots::pedal }, { &modelValue, EffectSlots::amp }, { &cabValue, EffectSlots::cab }
    };

    for (const auto& [value, slot] : slotHooks)
        if (value->isNotEmpty() && ! host.loadSlot (slot, fileFor (*value)))
            reportProblem (host.getLastError());

    if (savePresetValue.isNotEmpty())
    {
        // Only ever a preset file: a path without the extension gets it, as in the editor's chooser.
        host.saveUserPreset (StateFormat::withPresetExtension (fileFor (savePresetValue)));
        if (host.getLastError().isNotEmpty())
            reportProblem (host.getLastError());
    }

    if (userPresetValue.isNotEmpty())
        if (! host.loadUserPreset (fileFor (userPresetValue)))
            reportProblem (host.getLastError());
}
