#include "amp/plugin/EnvironmentHooks.h"

#include <iostream>
#include <mutex>
#include <set>
#include <string>

#include "amp/plugin/FactoryRigs.h"
#include "plugin/PlatformFolders.h"
#include "plugin/StateFormat.h"

namespace
{
/** Writes one problem line, unless this process already wrote it under the same variables. A host
    creates an instance to describe the plug-in before the one it plays (a VST3 scan does), and every
    instance runs the hooks: the same variables give the same problems, and the line is printed once. */
void reportProblem (const std::string& variables, const juce::String& problem)
{
    static std::mutex lock;
    static std::set<std::string> reported;

    const std::lock_guard<std::mutex> guard (lock);
    if (reported.insert (variables + '\n' + problem.toStdString()).second)
        std::cerr << "Kestrune preset problem: " << problem.toStdString() << std::endl;
}

/** A rig number: optional blanks, an optional sign and decimal digits, nothing else. */
bool parseRigNumber (const juce::String& text, int& number)
{
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('+') || trimmed.startsWithChar ('-') ? trimmed.substring (1) : trimmed;
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return false;
    // More digits than any rig number has: out of range, without overflowing.
    number = digits.length() > 6 ? 1000000 : digits.getIntValue();
    if (trimmed.startsWithChar ('-'))
        number = -number;
    return true;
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

    const auto variables = juce::StringArray { presetValue, pedalValue, modelValue, cabValue, savePresetValue, userPresetValue }
                               .joinIntoString ("\n")
                               .toStdString();
    const auto report = [&variables, &host] (const juce::String& problem) {
        host.setLastError (problem);
        reportProblem (variables, problem);
    };

    // Relative paths are taken against the working directory, like a shell would.
    const auto fileFor = [] (const juce::String& value) { return PlatformFolders::fileFromPath (value, true); };

    const auto& library = host.getLibrary();
    const bool libraryHasPacks = ! (library.amps.empty() && library.pedals.empty() && library.cabs.empty());

    if (presetValue.isEmpty() && pedalValue.isEmpty() && modelValue.isEmpty() && cabValue.isEmpty() && libraryHasPacks)
    {
        // A fresh instance never starts with a problem message from the default rig.
        host.applyFactoryRig (0);
        host.setLastError ({});
    }

    if (presetValue.isNotEmpty())
    {
        const int rigs = (int) getFactoryRigs().size();
        const auto numbered = " (the factory rigs are numbered 0 to " + juce::String (rigs - 1) + ")";
        int index = -1;

        if (! parseRigNumber (presetValue, index))
            report ("KESTRUNE_PRESET=" + presetValue + " is not a rig number" + numbered);
        else if (index < 0 || index >= rigs)
            report ("KESTRUNE_PRESET=" + presetValue + " names no factory rig" + numbered);
        else
        {
            host.applyFactoryRig (index);
            if (host.getLastError().isNotEmpty())
                report (host.getLastError());
        }
    }

    const std::pair<const juce::String*, EffectSlots::Slot> slotHooks[] = {
        { &pedalValue, EffectSlots::pedal }, { &modelValue, EffectSlots::amp }, { &cabValue, EffectSlots::cab }
    };

    for (const auto& [value, slot] : slotHooks)
        if (value->isNotEmpty() && ! host.loadSlot (slot, fileFor (*value)))
            report (host.getLastError());

    if (savePresetValue.isNotEmpty())
    {
        // Only ever a preset file: a path without the extension gets it, as in the editor's chooser.
        // A folder (or a name only a folder has, ending in '/') is no preset's name: the extension
        // would make a file beside it ("presets/" gives "presets.ktpreset", "/" gives "/.ktpreset").
        // One named like a preset is refused as any file that cannot be written.
        const auto chosen = fileFor (savePresetValue);
        if (savePresetValue.endsWithChar ('/') || (chosen.isDirectory() && StateFormat::withPresetExtension (chosen) != chosen))
            report ("KESTRUNE_SAVE_PRESET: " + chosen.getFullPathName() + " is a folder; name the preset file to write in it");
        else
        {
            host.saveUserPreset (StateFormat::withPresetExtension (chosen));
            if (host.getLastError().isNotEmpty())
                report (host.getLastError());
        }
    }

    if (userPresetValue.isNotEmpty())
    {
        // A preset that is not there is said to be missing, not to be something else.
        const auto file = fileFor (userPresetValue);
        if (file.isDirectory())
            report ("KESTRUNE_USER_PRESET: " + file.getFullPathName() + " is a folder, not a preset file");
        else if (! file.exists())
            report ("KESTRUNE_USER_PRESET: there is no preset file " + file.getFullPathName());
        else if (! host.loadUserPreset (file))
            report (host.getLastError());
    }
}
