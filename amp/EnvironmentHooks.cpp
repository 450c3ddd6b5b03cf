// The environment variables the processor reads once, at the end of its construction: a factory
// rig, single files for the slots, and a user preset to save or to load. They serve batch renders
// and tests; problems go to the standard error stream and to `lastError`, never further.

#include "PluginProcessor.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <iostream>

#include "ui/PlatformFolders.h"

namespace
{
/** A decimal integer read the way atoi reads it (leading blanks, optional sign, digits up to the
    first other character, no digits giving 0), except that it cannot overflow: values beyond the
    int range saturate. */
int parseLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    std::int64_t value = 0;
    constexpr std::int64_t limit = (std::int64_t) std::numeric_limits<int>::max() + 1;

    while (*p >= '0' && *p <= '9')
        value = std::min (limit, value * 10 + (std::int64_t) (*p++ - '0'));

    value = negative ? -value : value;
    return (int) juce::jlimit ((std::int64_t) std::numeric_limits<int>::min(),
                               (std::int64_t) std::numeric_limits<int>::max(), value);
}

void reportPresetProblem (const juce::String& problem)
{
    std::cerr << "Kestrune preset problem: " << problem.toStdString() << std::endl;
}
} // namespace

void KestruneProcessor::runEnvironmentHooks()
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

    const bool libraryHasPacks = ! (library.amps.empty() && library.pedals.empty() && library.cabs.empty());

    if (presetValue.isEmpty() && pedalValue.isEmpty() && modelValue.isEmpty() && cabValue.isEmpty() && libraryHasPacks)
    {
        // A fresh instance never starts with a problem message from the default rig.
        applyPreset (0);
        lastError.clear();
    }

    if (presetValue.isNotEmpty())
        applyPreset (parseLeadingInteger (presetValue));

    if (pedalValue.isNotEmpty())
        loadSlot (pedal, fileFor (pedalValue));

    if (modelValue.isNotEmpty())
        loadSlot (amp, fileFor (modelValue));

    if (cabValue.isNotEmpty())
        loadSlot (cab, fileFor (cabValue));

    if (presetValue.isNotEmpty() && lastError.isNotEmpty())
        reportPresetProblem (lastError.get());

    if (savePresetValue.isNotEmpty())
    {
        // Only ever a preset file: a path without the extension gets it, as in the editor's chooser.
        auto file = fileFor (savePresetValue);
        if (file != juce::File() && ! file.hasFileExtension ("ktpreset"))
            file = file.withFileExtension ("ktpreset");

        saveUserPreset (file);
    }

    if (userPresetValue.isNotEmpty())
        if (! loadUserPreset (fileFor (userPresetValue)))
            reportPresetProblem (lastError.get());
}
