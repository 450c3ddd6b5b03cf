#pragma once

// Checks that every knob of an editor reads its own parameter: a knob table whose rows were
// reordered must not show one parameter's value in another's format.

#include <gtest/gtest.h>

#include <map>

#include "kit/ParameterKnob.h"

namespace knobreadouts
{
struct Reading
{
    double value;
    const char* text;
};

/** Turns each knob of `editor` to the value given for its parameter ID and expects the text given
    for it (values chosen where neighbouring knobs read differently), and the host's text of that
    parameter. Every knob must have a reading. */
inline void expectEveryKnobReadsItsOwnParameter (juce::Component& editor, juce::AudioProcessorValueTreeState& tree,
                                                 const std::map<juce::String, Reading>& readings)
{
    size_t knobs = 0;
    for (auto* child : editor.getChildren())
        if (auto* knob = dynamic_cast<ParameterKnob*> (child))
        {
            ++knobs;
            const auto id = knob->getComponentID();
            const auto reading = readings.find (id);
            ASSERT_NE (reading, readings.end()) << id;
            knob->setValue (reading->second.value, juce::sendNotificationSync);
            EXPECT_EQ (knob->readOutText(), juce::String (reading->second.text)) << id;
            EXPECT_EQ (tree.getParameter (id)->getCurrentValueAsText(), juce::String (reading->second.text)) << id;
        }
    EXPECT_EQ (knobs, readings.size());
}
} // namespace knobreadouts
