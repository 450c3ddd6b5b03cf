#pragma once

// The hosted plug-in's parameters under the IDs and names the plug-in itself gave them. A VST3 host
// only sees 31-bit numbers made from the IDs; the IDs are found again in the plug-in's saved state,
// where a plug-in built on the framework's parameter tree keeps one entry per parameter ID.

#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

/** The host's view of a loaded plug-in's parameters: each one the host reaches, under the plug-in's
    own ID and name, read, listed and set from text. (The plug-ins build theirs from the plug-in
    layer's rows, plugin/ParameterTable; this is what a host finds of them.) */
class HostedParameters
{
public:
    /** Message thread; reads the plug-in's state once. */
    explicit HostedParameters (juce::AudioPluginInstance& instance);

    struct Entry
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        std::string id; // the plug-in's own ID; empty for what the plug-in format adds (bypass, program)
        std::string name;
    };

    const std::vector<Entry>& entries() const noexcept { return table; }

    /** The parameter with this ID, else the one with this name (letter case ignored), else null. */
    [[nodiscard]] const Entry* find (const std::string& idOrName) const;

    /** Sets the parameter from text in its own units. Throws RenderFailure naming the value and what
        the parameter accepts (or the parameters there are). Returns the value as the plug-in shows it. */
    std::string set (const std::string& idOrName, const std::string& value) const;

    /** An LV2 host keeps its own copy of every control value and writes it to the plug-in with each
        block, so values the plug-in changed itself (a program) would be overwritten with stale
        ones. This reads the values from the plug-in's saved state and hands them to the host's
        controls. Does nothing for other formats. Message thread. */
    void adoptPluginValues (juce::AudioPluginInstance& instance) const;

    /** One line per parameter: ID, name, range or choices, unit and default. */
    [[nodiscard]] std::string describe() const;

    /** What a parameter takes, e.g. "a number from -24 to 24 dB", "on or off". */
    [[nodiscard]] static std::string accepted (const Entry& entry);

    /** The IDs a saved state names (id="..." entries, also inside a VST3 host's base64 block). */
    [[nodiscard]] static std::vector<std::string> idsInState (const juce::MemoryBlock& state);

    /** The plug-in's own chunk inside a host's saved state: a VST3 host keeps it as base64 text in
        its element "IComponent", the framework's LV2 host as the state property "...:StateString",
        both in the framework's own base64 ("size.characters"). Empty when there is none. */
    [[nodiscard]] static juce::MemoryBlock pluginChunk (const juce::MemoryBlock& state);

private:
    /** " and 2080 MIDI controller parameters (...)", or empty when the format adds none. */
    [[nodiscard]] std::string controllerSummary() const;

    std::vector<Entry> table;
};
