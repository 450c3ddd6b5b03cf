#pragma once

// The host states kestrune-render restores (--state-in): the files its --state-out writes, one form
// for each plug-in format. Anything else given as a state is refused by name rather than handed to
// the plug-in, which would ignore it and leave the render on its defaults without a word.

#include <cstdint>
#include <string>

#include <juce_core/juce_core.h>

/** The largest state file read: a saved state is a few kilobytes. */
constexpr std::uint64_t maxHostStateBytes = 16u << 20;

/** What a host state's bytes are, by their form alone. */
enum class HostStateForm
{
    vst3, ///< the framework's binary XML ("VC2!", a length, the text) with a VST3PluginState root
    lv2, ///< UTF-8 Turtle text describing a preset (pset:Preset) with the plug-in's state
    pluginChunk, ///< a plug-in's own chunk ("VC2!" and XML of another root), as the plug-in saves it
    unknown
};

[[nodiscard]] HostStateForm hostStateForm (const void* data, std::size_t size);

/** The bytes of `path` as a state for a plug-in loaded through `formatName` ("VST3" or "LV2"):
    opened through io/InputFile (a regular file of at most maxHostStateBytes) and of that format's
    form. Throws RenderFailure naming the file and what is wrong with it. */
[[nodiscard]] juce::MemoryBlock readHostState (const std::string& path, const std::string& formatName);
