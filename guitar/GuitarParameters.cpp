/*
 * Builds the host's parameter layout from the `parameterSpecs` table and carries values between
 * the host, the tree and the engine. The tree has to be made from `createLayout()` before the
 * constructor runs, because the constructor looks up one atomic value per table row by its ID.
 * From then on reads go straight through those pointers, while writes go through the tree's
 * parameter objects.
 */
#include "guitar/GuitarParameters.h"

#include <algorithm>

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
            // A choice default is an index into the texts: the pickup's 4.0 becomes 4, "Bridge".
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, spec.name, choices, (int) spec.defaultValue));
        }
        else
        {
            // A skew below 1 gives the low end more of the travel: Bend Time's 0.449966 puts 160
            // ms halfway along 40 to 600.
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

Engine::Settings Parameters::engineSettings() const noexcept
{
    Engine::Settings s;
    s.mode = get (mode) > 0.5f ? Engine::Mode::chords : Engine::Mode::lead;
    s.legato = (Engine::Legato) std::clamp ((int) get (legato), 0, 2);
    s.bendTime = get (bendTime);
    s.vibDepth = get (vibDepth);
    s.vibRate = get (vibRate);
    s.vibDelay = get (vibDelay);
    s.mute = get (mute) / 100.0f;
    s.release = get (release);
    s.strum = get (strum);
    s.tone = get (tone) / 100.0f;
    s.volume = get (volume);
    s.wheelRange = get (wheelRange);
    return s;
}

std::optional<float> Parameters::defaultFor (const juce::String& id) const
{
    if (auto* parameter = tree.getParameter (id))
        return parameter->convertFrom0to1 (parameter->getDefaultValue());
    return std::nullopt;
}

void Parameters::setPlainValue (Index p, float plainValue)
{
    // The host works in 0..1, so a Bend Time of 160 ms is sent as about 0.5.
    if (auto* parameter = tree.getParameter (idOf (p)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
} // namespace guitar
