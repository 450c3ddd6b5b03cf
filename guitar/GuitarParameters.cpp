#include "guitar/GuitarParameters.h"

namespace guitar
{
juce::AudioProcessorValueTreeState::ParameterLayout Parameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : parameterSpecs)
    {
        const juce::ParameterID id { spec.id, 1 };
        if (spec.choices != nullptr)
        {
            juce::StringArray choices;
            for (int i = 0; i < spec.numChoices; ++i)
                choices.add (spec.choices[i]);
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, spec.name, choices, (int) spec.defaultValue));
        }
        else
        {
            const juce::NormalisableRange<float> range (spec.minimum, spec.maximum, spec.step, spec.skew);
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, spec.name, range, spec.defaultValue, juce::AudioParameterFloatAttributes().withLabel (spec.unit)));
        }
    }
    return layout;
}

Parameters::Parameters (juce::AudioProcessorValueTreeState& t) : tree (t)
{
    for (size_t p = 0; p < values.size(); ++p)
    {
        values[p] = tree.getRawParameterValue (parameterSpecs[p].id);
        jassert (values[p] != nullptr);
    }
}

std::optional<float> Parameters::defaultFor (const juce::String& id) const
{
    if (auto* parameter = tree.getParameter (id))
        return parameter->convertFrom0to1 (parameter->getDefaultValue());
    return std::nullopt;
}

void Parameters::setPlainValue (Index p, float plainValue)
{
    if (auto* parameter = tree.getParameter (idOf (p)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
} // namespace guitar
