#include "amp/plugin/FactoryRigs.h"

#include "amp/plugin/Parameters.h"

void applyFactoryRig (EffectHost& host, const Preset& rig)
{
    host.setParameterValue (paramid::input, rig.input);
    host.setParameterValue (paramid::gate, rig.gate);
    host.setParameterValue (paramid::boost, rig.boost);
    host.setParameterValue (paramid::output, rig.output);
    host.setParameterValue (paramid::levelMatch, 1.0f);
    host.setParameterValue (paramid::delayOn, rig.delayMix > 0.0f ? 1.0f : 0.0f);
    host.setParameterValue (paramid::reverbOn, rig.reverbMix > 0.0f ? 1.0f : 0.0f);

    // A rig without delay (or reverb) leaves that effect's settings as the player left them.
    if (rig.delayMix > 0.0f)
    {
        host.setParameterValue (paramid::delayTime, rig.delayTime);
        host.setParameterValue (paramid::delayFeedback, rig.delayFeedback);
        host.setParameterValue (paramid::delayMix, rig.delayMix);
    }

    if (rig.reverbMix > 0.0f)
    {
        host.setParameterValue (paramid::reverbDecay, rig.reverbDecay);
        host.setParameterValue (paramid::reverbMix, rig.reverbMix);
    }

    static constexpr const char* onSwitches[3] = { paramid::pedalOn, paramid::ampOn, paramid::cabOn };
    const std::string* paths[3] = { &rig.pedal, &rig.amp, &rig.cab };
    juce::StringArray problems;

    for (int s = EffectSlots::pedal; s <= EffectSlots::cab; ++s)
    {
        const auto slot = (EffectSlots::Slot) s;
        const auto relative = juce::String::fromUTF8 (paths[s]->c_str());

        if (relative.isEmpty())
        {
            host.clearSlot (slot);
            continue;
        }

        host.setParameterValue (onSwitches[s], 1.0f);
        const auto file = host.getLibrary().resolve (relative);

        if (file.existsAsFile())
        {
            if (! host.loadSlot (slot, file))
                problems.add (host.getLastError());
        }
        else
        {
            problems.add (juce::String (EffectSlots::slotNames[s]) + " \"" + file.getFileName() + "\" is not in the library");
        }
    }

    // After the loads, each of which emptied it.
    host.setStateProperty (StateFormat::Keys::effectPresetName, juce::String::fromUTF8 (rig.name.c_str()));
    host.setLastError (problems.joinIntoString ("; "));
    host.noteStateChange();
}
