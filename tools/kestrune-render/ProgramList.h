#pragma once

// The hosted plug-in's programs numbered as the plug-in numbers them. A VST3 host sees them in the
// plug-in's order; an LV2 host lists the bundle's presets in an order of its own, so for LV2 the
// order is taken from the preset numbers in the bundle's manifest ("...:presetN", N from 1).
// Selecting one tells whether the plug-in took it: an LV2 host applies a preset whatever program is
// in force, and the plug-in ignores the one it already plays.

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

    /** Selects program `program` (0 to size() - 1) and lets the message thread apply it. False when
        the plug-in is known to have changed nothing (through LV2, its state is the same before and
        after: the program was the one in force); then the host's values must stay as they are.
        Message thread. */
    bool select (int program);

private:
    juce::AudioPluginInstance& instance;
    std::vector<int> hostIndex; // the host's index of each program, in the plug-in's order
};
