/*
 * Builds one JUCE parameter per row and gives the plug-in direct access to the present values. The
 * parameters' text callbacks keep a pointer to their row and call hostText and fromText, so a
 * host's texts follow the same data as its ranges and defaults. Values is built once the tree
 * holds that layout: it collects the tree's atomics in row order for reading, and writes through
 * the parameter objects so that the host hears of a change.
 */
#include "plugin/ParameterTable.h"

namespace params
{
namespace
{
juce::String cut (const juce::String& text, int maximumLength)
{
    // Zero or a negative length means no limit.
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout (Rows rows)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : rows)
    {
        const juce::ParameterID id { row.id, 1 };
        const Row* r = &row;
        switch (row.kind)
        {
            case Row::Kind::number:
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, row.name, row.range(), row.defaultValue,
                    juce::AudioParameterFloatAttributes()
                        .withLabel (row.text.unit)
                        .withStringFromValueFunction ([r] (float v, int length) { return cut (hostText (*r, v), length); })
                        .withValueFromStringFunction ([r] (const juce::String& text) { return fromText (*r, text); })));
                break;
            case Row::Kind::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (
                    id, row.name, row.defaultValue > 0.5f,
                    juce::AudioParameterBoolAttributes()
                        .withStringFromValueFunction ([r] (bool on, int) { return hostText (*r, on ? 1.0f : 0.0f); })
                        .withValueFromStringFunction ([r] (const juce::String& text) { return fromText (*r, text) > 0.5f; })));
                break;
            case Row::Kind::choice:
            {
                juce::StringArray choices;
                for (int i = 0; i < row.numChoices; ++i)
                    choices.add (row.choices[i]);
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    id, row.name, choices, (int) row.defaultValue,
                    juce::AudioParameterChoiceAttributes()
                        .withStringFromValueFunction ([r] (int index, int) { return hostText (*r, (float) index); })
                        .withValueFromStringFunction ([r] (const juce::String& text) { return (int) fromText (*r, text); })));
                break;
            }
        }
    }
    return layout;
}

Values::Values (juce::AudioProcessorValueTreeState& t, Rows rows) : tree (t)
{
    for (const auto& row : rows)
    {
        // The position in this vector is the row index that get() takes, so each row must add
        // exactly one entry. The tree owns the atomics and returns null for an ID it does not
        // know, so the rows have to match the layout the tree was made from.
        values.push_back (tree.getRawParameterValue (row.id));
        jassert (values.back() != nullptr);
    }
}

void Values::setPlainValue (const char* id, float plainValue)
{
    // An unknown ID is ignored. The host works in normalised values: 25 on a linear range of 0 to
    // 100 is sent as 0.25.
    if (auto* parameter = tree.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
} // namespace params
