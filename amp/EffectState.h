#pragma once

// The effect's host state and user presets: what it stores in the shared state and preset family
// (root "Kestrune", the factory-rig index, the applied rig's or preset's name, the three slot files
// and the editor width) and how a stored state is restored.

#include <memory>

#include "amp/EffectHost.h"
#include "ui/StateFormat.h"

/** Every function runs on the calling non-audio thread and works through the EffectHost; the host
    serialises restores and loads. */
namespace effectstate
{
/** The family's rules for this plug-in. */
const StateFormat& format();

/** The state as XML for a host chunk, with the present factory-rig index as "program". */
std::unique_ptr<juce::XmlElement> writeState (EffectHost& host);

/** Replaces the state by the element's tree and reloads the slot files it names; problems end up in
    the host's last error. The caller has compared the root tag. */
void restore (EffectHost& host, const juce::XmlElement& xml);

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
