/*
 * Declares the parameters the host sees, with their ranges and defaults, and gives access to their
 * values. The parameter tree has to be built from createLayout before a Parameters object is made,
 * because the constructor looks up its ids in that tree. Those lookups yield atomics that the tree
 * keeps current in plain units, while defaultFor and setPlainValue go through the parameter
 * objects and convert to or from the normalised 0 to 1 scale.
 */
#include "amp/Parameters.h"

namespace
{
std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const char* name, float min, float max,
                                                           float interval, float defaultValue, const char* label,
                                                           float centre = 0.0f)
{
    // A centre of 0 means a linear range, so a skewed range needs a nonzero centre strictly
    // between min and max.
    juce::NormalisableRange<float> range (min, max, interval);
    if (centre != 0.0f)
        range.setSkewForCentre (centre);

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterBool> boolParameter (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    // The tree returns null for an id it doesn't hold, and the assertion is active in debug builds
    // only, so an id read here must also be added in createLayout.
    auto* value = tree.getRawParameterValue (id);
    jassert (value != nullptr);
    return value;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout Parameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParameter (paramid::input, "Input", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (floatParameter (paramid::gate, "Gate", -90.0f, -20.0f, 0.5f, -90.0f, "dB"));
    layout.add (floatParameter (paramid::boost, "Boost", -18.0f, 18.0f, 0.1f, 0.0f, "dB"));
    layout.add (floatParameter (paramid::output, "Output", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    layout.add (boolParameter (paramid::pedalOn, "Pedal", true));
    layout.add (boolParameter (paramid::ampOn, "Amp", true));
    layout.add (boolParameter (paramid::cabOn, "Cab", true));
    layout.add (boolParameter (paramid::levelMatch, "Level Match", true));
    layout.add (boolParameter (paramid::delayOn, "Delay", false));
    // The skew puts 380 ms at the middle of the control, where a linear range would have 620 ms,
    // giving short times more travel.
    layout.add (floatParameter (paramid::delayTime, "Delay Time", 40.0f, 1200.0f, 1.0f, 380.0f, "ms", 380.0f));
    layout.add (floatParameter (paramid::delayFeedback, "Delay Repeats", 0.0f, 90.0f, 0.1f, 30.0f, "%"));
    layout.add (floatParameter (paramid::delayMix, "Delay Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"));
    layout.add (boolParameter (paramid::reverbOn, "Reverb", false));
    layout.add (floatParameter (paramid::reverbDecay, "Reverb Decay", 0.3f, 8.0f, 0.01f, 2.0f, "s", 2.0f));
    layout.add (floatParameter (paramid::reverbMix, "Reverb Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"));
    return layout;
}

// The stored pointers refer to atomics owned by the tree, so the tree must outlive this object.
Parameters::Parameters (juce::AudioProcessorValueTreeState& t)
    : tree (t),
      inputValue (rawValue (t, paramid::input)),
      gateValue (rawValue (t, paramid::gate)),
      boostValue (rawValue (t, paramid::boost)),
      outputValue (rawValue (t, paramid::output)),
      pedalOnValue (rawValue (t, paramid::pedalOn)),
      ampOnValue (rawValue (t, paramid::ampOn)),
      cabOnValue (rawValue (t, paramid::cabOn)),
      levelMatchValue (rawValue (t, paramid::levelMatch)),
      delayOnValue (rawValue (t, paramid::delayOn)),
      delayTimeValue (rawValue (t, paramid::delayTime)),
      delayFeedbackValue (rawValue (t, paramid::delayFeedback)),
      delayMixValue (rawValue (t, paramid::delayMix)),
      reverbOnValue (rawValue (t, paramid::reverbOn)),
      reverbDecayValue (rawValue (t, paramid::reverbDecay)),
      reverbMixValue (rawValue (t, paramid::reverbMix))
{
}

std::optional<float> Parameters::defaultFor (const juce::String& id) const
{
    // getDefaultValue is normalised: the gate's default comes back as 0 and converts to -90 dB.
    if (auto* parameter = tree.getParameter (id))
        return parameter->convertFrom0to1 (parameter->getDefaultValue());

    return std::nullopt;
}

void Parameters::setPlainValue (const char* id, float plainValue)
{
    // The host is notified with a normalised value, so 0 dB of input gain is sent as 0.5. An
    // unknown id is ignored.
    if (auto* parameter = tree.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
