#pragma once

// Loading the plug-in kestrune-render hosts: a VST3 bundle, or the plug-in of an LV2 bundle (the
// one whose bundle is the given folder, or the one named by URI), never another plug-in that
// happens to be installed beside it.

#include <memory>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in URIs an LV2 bundle's manifest names: every IRI of manifest.ttl, with prefixes
    expanded and relative IRIs resolved against the bundle. Not every IRI is a plug-in; the caller
    keeps the ones the LV2 world knows as plug-ins. Throws RenderFailure when the manifest cannot be
    read or is not UTF-8 text. */
[[nodiscard]] std::vector<std::string> lv2ManifestIris (const juce::File& bundle);

/** Adds the plug-in formats this build of the framework can host (VST3 and LV2 here). */
void addHostFormats (juce::AudioPluginFormatManager& formats);

/** Creates the instance, or throws RenderFailure naming the bundle (and, for LV2, the plug-ins the
    bundle holds). Message thread. */
[[nodiscard]] std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                                     const juce::File& bundle, const std::string& uri,
                                                                     double rate, int block);
