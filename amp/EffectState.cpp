#include "amp/EffectState.h"

#include "amp/FactoryPresets.h"
#include "ui/TextNumbers.h"

namespace
{
const juce::Identifier presetKey ("preset");
const juce::Identifier programKey ("program");
const juce::Identifier windowWidthKey ("windowWidth");
} // namespace

namespace effectstate
{
const StateFormat& format()
{
    static const StateFormat kestrune ({ "Kestrune", presetKey, { "windowWidth", "uiWidth", "program" } });
    return kestrune;
}

std::unique_ptr<juce::XmlElement> writeState (EffectHost& host)
{
    host.setStateProperty (programKey, host.getProgramIndex());
    return host.copyState().createXml();
}

void restore (EffectHost& host, const juce::XmlElement& xml)
{
    using Slot = EffectSlots::Slot;

    // The tree keeps its own type whatever the letter case of the element's tag.
    auto newState = juce::ValueTree (juce::Identifier (format().getRules().rootTag));
    newState.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (xml), nullptr);
    StateFormat::sanitiseParameterValues (newState, [&host] (const juce::String& id) { return host.getParameterDefault (id); });

    // Everything the restore needs from the tree is read at once: after the replacement the editor
    // may write to the live tree (its width) while the slots load.
    const auto presetName = newState.getProperty (presetKey).toString();
    const bool hasProgram = newState.hasProperty (programKey);
    const auto storedProgram = newState.getProperty (programKey).toString();
    std::array<juce::String, 3> paths, relatives;
    for (int s = EffectSlots::pedal; s <= EffectSlots::cab; ++s)
    {
        paths[(size_t) s] = newState.getProperty (EffectSlots::pathKeys[s]).toString();
        relatives[(size_t) s] = newState.getProperty (EffectSlots::relPathKeys[s]).toString();
    }

    host.replaceState (newState);
    host.dropPendingProgram();

    const auto& presets = getFactoryPresets();
    const int lastProgram = (int) presets.size() - 1;
    int program = hasProgram ? parseLeadingInteger (storedProgram) : host.getProgramIndex();
    program = juce::jlimit (0, lastProgram, program);

    for (int i = 0; i <= lastProgram; ++i)
        if (juce::String::fromUTF8 (presets[(size_t) i].name.c_str()) == presetName)
            program = i;

    host.setProgramIndex (program);

    juce::StringArray problems;

    for (int s = EffectSlots::pedal; s <= EffectSlots::cab; ++s)
    {
        const auto slot = (Slot) s;
        const auto& path = paths[(size_t) s];
        const auto& relative = relatives[(size_t) s];

        if (path.isEmpty() && relative.isEmpty())
        {
            if (host.getSlotFile (slot).isNotEmpty())
                host.clearSlot (slot);
            continue;
        }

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

            if (! host.loadSlot (slot, file))
                problems.add (host.getLastError());
        }
        else
        {
            problems.add (juce::String (EffectSlots::slotNames[s]) + " file is missing: " + (relative.isNotEmpty() ? relative : path));
        }
    }

    host.setLastError (problems.joinIntoString ("; "));
    host.setStateProperty (presetKey, presetName);
    host.noteStateChange();
}

void savePreset (EffectHost& host, const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();

    auto copy = host.copyState();
    format().makePresetCopy (copy, name);

    // Library files are kept by their relative path alone, so the preset follows the library to
    // another machine; files outside it keep their absolute path.
    for (int s = EffectSlots::pedal; s <= EffectSlots::cab; ++s)
        if (copy.getProperty (EffectSlots::relPathKeys[s]).toString().isNotEmpty())
            copy.removeProperty (EffectSlots::pathKeys[s], nullptr);

    if (StateFormat::writePresetFile (copy, file))
    {
        host.setStateProperty (presetKey, name);
        host.setLastError ({});
    }
    else
    {
        host.setLastError ("Could not save the preset to " + file.getFullPathName());
    }

    host.noteStateChange();
}

PresetLoad loadPreset (EffectHost& host, const juce::File& file)
{
    const auto xml = format().readPresetFile (file);

    if (xml == nullptr)
    {
        host.setLastError (file.getFileName() + " is not a Kestrune preset");
        host.noteStateChange();
        return PresetLoad::notAPreset;
    }

    const auto width = host.getStateProperty (windowWidthKey);
    const int program = host.getProgramIndex();

    host.restoreState (*xml);

    // A preset never changes the factory-rig index or the editor's size.
    host.setProgramIndex (program);
    if (! width.isVoid())
        host.setStateProperty (windowWidthKey, width);

    host.setStateProperty (presetKey, file.getFileNameWithoutExtension());
    host.noteStateChange();

    return host.getLastError().isEmpty() ? PresetLoad::loaded : PresetLoad::withProblems;
}
} // namespace effectstate
