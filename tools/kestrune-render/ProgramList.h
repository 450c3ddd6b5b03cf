#pragma once

// The hosted plug-in's programs numbered as the plug-in numbers them. A VST3 host sees them in the
// plug-in's order; an LV2 host lists the bundle's presets in an order of its own, so for LV2 the
// order is taken from the preset numbers in the bundle's manifest ("...:presetN", N from 1).

#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

class ProgramList
{
public:
    /** Message thread. `bundle` is the plug-in's bundle (only read for LV2). */
    ProgramList (juce::AudioPluginInstance& instance, const juce::File& bundle);

    [[nodiscard]] int size() const noexcept { return (int) hostIndex.size(); }
    [[nodiscard]] std::string name (int program) const;

    /** Selects program `program` (0 to size() - 1). Message thread. */
    void select (int program);

private:
    juce::AudioPluginInstance& instance;
    std::vector<int> hostIndex; // the host's index of each program, in the plug-in's order
};
