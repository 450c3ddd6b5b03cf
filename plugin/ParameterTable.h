#pragma once

// The parameter rows (ParameterRows.h) as a plug-in's host parameters: the host layout they make,
// and the present values its code reads. No drawing code.

#include <atomic>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/ParameterRows.h"

namespace params
{
/** The host layout of the rows, in their order (every ID at version 1), a number's label its text's
    unit. The rows must outlive the parameters: the texts are read from them. */
[[nodiscard]] juce::AudioProcessorValueTreeState::ParameterLayout createLayout (Rows rows);

/** A plug-in's parameters as its code uses them: the present plain values in row order, read
    lock-free from the tree's raw values (built once, after the tree exists), and setting a value in
    its own units. */
class Values
{
public:
    Values (juce::AudioProcessorValueTreeState& tree, Rows rows);

    /** The present plain value of row `index`. Any thread, no locks. */
    [[nodiscard]] float get (size_t index) const noexcept { return values[index]->load(); }

    /** Sets a parameter in its own units, notifying the host. Not the audio thread. */
    void setPlainValue (const char* id, float plainValue);

private:
    juce::AudioProcessorValueTreeState& tree;
    std::vector<std::atomic<float>*> values;
};
} // namespace params
