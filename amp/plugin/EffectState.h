#pragma once

// The effect's host state and user presets: what it stores in the shared state and preset family
// (root "Kestrune", the factory-rig index, the applied rig's or preset's name, the three slot files
// and the editor width) and what a restore does besides the family's common steps.

#include "amp/plugin/EffectHost.h"
#include "plugin/StateFormat.h"

/** Every function runs on the calling non-audio thread and works through the EffectHost; the host
    serialises restores and loads. */
namespace effectstate
{
/** The family's rules for this plug-in. */
const StateFormat& format();

/** After the family's restore made `restored` the state: the factory-rig index from its "program"
    and preset name, the slot files it names reloaded, problems in the host's last error. */
void restored (EffectHost& host, const juce::ValueTree& restored);

/** Writes the state, without editor and program properties, as a preset file; the outcome is the
    host's last error (empty on success). */
void savePreset (EffectHost& host, const juce::File& file);

enum class PresetLoad
{
    notAPreset, ///< refused; the state is untouched
    loaded, ///< restored, every slot loaded
    withProblems ///< restored, some slot files missing or failing (see the last error)
};

/** Restores a preset file of this plug-in, keeping the editor width and the factory-rig index. */
PresetLoad loadPreset (EffectHost& host, const juce::File& file);
} // namespace effectstate
