// The factory rigs as the processor's host programs, and applying a rig.

#include "PluginProcessor.h"

#include "amp/FactoryPresets.h"

int KestruneProcessor::getNumPrograms()
{
    return (int) getFactoryPresets().size();
}

int KestruneProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void KestruneProcessor::setCurrentProgram (int index)
{
    // Hosts call this from any thread: the rig itself is applied on the message thread, and the
    // host sees the new program number at once.
    if (index < 0 || index >= getNumPrograms() || index == currentProgram.load())
        return;

    currentProgram.store (index);
    pendingProgram.store (index);
    triggerAsyncUpdate();
}

const juce::String KestruneProcessor::getProgramName (int index)
{
    const auto& presets = getFactoryPresets();

    if (index < 0 || index >= (int) presets.size())
        return {};

    return juce::String::fromUTF8 (presets[(size_t) index].name.c_str());
}

void KestruneProcessor::handleAsyncUpdate()
{
    // Several program changes before the message thread got here collapse into the last one.
    const int requested = pendingProgram.exchange (-1);

    if (requested >= 0)
        applyPreset (requested);
}

void KestruneProcessor::setParameterValue (const char* id, float plainValue)
{
    if (auto* parameter = apvts.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void KestruneProcessor::applyPreset (int index)
{
    const auto& presets = getFactoryPresets();

    if (index < 0 || index >= (int) presets.size())
        return;

    const juce::ScopedLock serialise (loadLock);
    const auto& rig = presets[(size_t) index];

    currentProgram.store (index);

    setParameterValue ("input", rig.input);
    setParameterValue ("gate", rig.gate);
    setParameterValue ("boost", rig.boost);
    setParameterValue ("output", rig.output);
    setParameterValue ("levelMatch", 1.0f);
    setParameterValue ("delayOn", rig.delayMix > 0.0f ? 1.0f : 0.0f);
    setParameterValue ("reverbOn", rig.reverbMix > 0.0f ? 1.0f : 0.0f);

    // A rig without delay (or reverb) leaves that effect's settings as the player left them.
    if (rig.delayMix > 0.0f)
    {
        setParameterValue ("delayTime", rig.delayTime);
        setParameterValue ("delayFeedback", rig.delayFeedback);
        setParameterValue ("delayMix", rig.delayMix);
    }

    if (rig.reverbMix > 0.0f)
    {
        setParameterValue ("reverbDecay", rig.reverbDecay);
        setParameterValue ("reverbMix", rig.reverbMix);
    }

    static constexpr const char* onSwitches[3] = { "pedalOn", "ampOn", "cabOn" };
    const std::string* paths[3] = { &rig.pedal, &rig.amp, &rig.cab };
    juce::StringArray problems;

    for (int s = pedal; s <= cab; ++s)
    {
        const auto slot = (Slot) s;
        const auto relative = juce::String::fromUTF8 (paths[s]->c_str());

        if (relative.isEmpty())
        {
            clearSlot (slot);
            continue;
        }

        setParameterValue (onSwitches[s], 1.0f);
        const auto file = library.resolve (relative);

        if (file.existsAsFile())
        {
            if (! loadSlot (slot, file))
                problems.add (lastError.get());
        }
        else
        {
            problems.add (juce::String (slotNames[s]) + " \"" + file.getFileName() + "\" is not in the library");
        }
    }

    // After the loads, each of which emptied it.
    setStateProperty ("preset", juce::String::fromUTF8 (rig.name.c_str()));
    lastError = problems.joinIntoString ("; ");
    ++stateVersion;

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}
