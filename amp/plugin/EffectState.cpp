/*
 * Turns stored state into a loaded rig and back: one StateFormat object carries the plug-in's
 * rules, and saving and loading presets both go through it. A restore settles the rig index first,
 * then brings each slot in line with its stored paths, and last publishes the collected problems,
 * the name and the change notice. The host's last error is the shared result channel, which is how
 * a full restore is told from a partial one.
 */
#include "amp/plugin/EffectState.h"

#include "amp/plugin/Parameters.h"
#include "amp/plugin/FactoryRigs.h"
#include "io/TextNumbers.h"

namespace
{
using Keys = StateFormat::Keys;

/** Each slot's two path properties: the effect stores them... */
juce::StringArray slotPathKeys()
{
    juce::StringArray keys;
    for (const auto& slot : EffectSlots::slots)
        keys.add (slot.pathKey);
    for (const auto& slot : EffectSlots::slots)
        keys.add (slot.relPathKey);
    return keys;
}

/** ...and a preset keeps a library file by its relative path alone. */
std::vector<std::pair<juce::Identifier, juce::Identifier>> libraryPaths()
{
    std::vector<std::pair<juce::Identifier, juce::Identifier>> pairs;
    for (const auto& slot : EffectSlots::slots)
        pairs.emplace_back (slot.relPathKey, slot.pathKey);
    return pairs;
}
} // namespace

namespace effectstate
{
const StateFormat& format()
{
    static const StateFormat kestrune ({ "Kestrune", "Kestrune", Keys::effectPresetName, slotPathKeys(), libraryPaths(), parameterRows });
    return kestrune;
}

void restored (EffectHost& host, const juce::ValueTree& state)
{
    using Slot = EffectSlots::Slot;

    const auto presetName = state.getProperty (Keys::effectPresetName).toString();

    const auto& rigs = getFactoryRigs();
    const int lastProgram = (int) rigs.size() - 1;
    // A state without the property keeps the host's current index. Out-of-range numbers are
    // clamped: with 23 rigs, "99" becomes 22 and "-1" becomes 0.
    int program = state.hasProperty (Keys::program) ? parseLeadingInteger (state.getProperty (Keys::program).toString())
                                                    : host.getProgramIndex();
    program = juce::jlimit (0, lastProgram, program);

    // The name outranks the number, so a state saved before the rigs were reordered still finds
    // its rig. Without a match the number stands.
    for (int i = 0; i <= lastProgram; ++i)
        if (juce::String::fromUTF8 (rigs[(size_t) i].name.c_str()) == presetName)
            program = i;

    host.setProgramIndex (program);

    juce::StringArray problems;

    for (int s = EffectSlots::pedal; s <= EffectSlots::cab; ++s)
    {
        const auto slot = (Slot) s;
        const auto path = state.getProperty (EffectSlots::slots[slot].pathKey).toString();
        const auto relative = state.getProperty (EffectSlots::slots[slot].relPathKey).toString();

        // With neither path stored the slot is meant to be empty, so whatever it still holds from
        // before the restore has to go.
        if (path.isEmpty() && relative.isEmpty())
        {
            if (host.getSlotFile (slot).isNotEmpty())
                host.clearSlot (slot);
            continue;
        }

        // The absolute path is tried first; the library-relative one finds the file when the
        // library lies elsewhere on this machine.
        auto file = StateFormat::storedAbsoluteFile (path);
        if (! file.existsAsFile())
            file = host.getLibrary().resolve (relative);

        if (file.existsAsFile())
        {
            // The same file is not reloaded: no probe, no audible switch. Names are compared as
            // the file system does (on Linux a name in other letter case is another file).
            const auto loaded = host.getSlotFile (slot);
            const auto full = file.getFullPathName();
            if (juce::File::areFileNamesCaseSensitive() ? full == loaded : full.equalsIgnoreCase (loaded))
                continue;

            // A failure is noted and the loop goes on, so one bad file does not keep the other
            // slots from loading.
            if (! host.loadSlot (slot, file))
                problems.add (host.getLastError());
        }
        else
        {
            problems.add (juce::String (EffectSlots::slots[slot].name) + " file is missing: " + (relative.isNotEmpty() ? relative : path));
        }
    }

    // Replaces whatever the single loads left there; with no problems the text is empty, which
    // loadPreset() reads as success.
    host.setLastError (problems.joinIntoString ("; "));
    host.setStateProperty (Keys::effectPresetName, presetName);
    host.noteStateChange();
}

void savePreset (EffectHost& host, const juce::File& file)
{
    if (format().savePreset (host, file))
        host.setLastError ({});
    else
        host.setLastError ("Could not save the preset to " + file.getFullPathName());

    // Sent after a failure too, so that the editor learns of the new error text.
    host.noteStateChange();
}

PresetLoad loadPreset (EffectHost& host, const juce::File& file)
{
    const auto problem = format().loadPreset (host, file);
    if (problem.isNotEmpty())
        host.setLastError (problem);

    host.noteStateChange();

    if (problem.isNotEmpty())
        return PresetLoad::notAPreset;
    return host.getLastError().isEmpty() ? PresetLoad::loaded : PresetLoad::withProblems;
}
} // namespace effectstate
