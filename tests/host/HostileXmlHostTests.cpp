// XML that hung the framework's parser (a processing instruction followed by text) or overflowed
// its stack (thirty thousand nested elements), as the plug-in's state chunk inside a host state,
// through both built VST3s in kestrune-render: the host comes back, the instance keeps rendering,
// and the state it saves afterwards is the one it had before, since nothing was applied.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
struct XmlHostPlugin
{
    const char* name;
    const char* vst3;
    const char* failedFolder;
};

const XmlHostPlugin xmlHostPlugins[] = {
    { "effect", KESTRUNE_VST3, "state_chunk" },
    { "guitar", KESTRUNE_GUITAR_VST3, "guitar_state_chunk" },
};

testing_support::RenderOutcome renderForXml (const XmlHostPlugin& plugin, const std::filesystem::path& folder,
                                             const std::string& options)
{
    return testing_support::renderWithHost (KESTRUNE_RENDER, plugin.vst3, {}, folder / "out.wav",
                                            "--offline --length 0.1 " + options);
}

/** The host state `base` with the plug-in component's bytes replaced by `component`. */
juce::MemoryBlock withComponent (const juce::MemoryBlock& base, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (base.getData(), (int) base.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    auto* element = xml->getChildByName ("IComponent");
    element->deleteAllTextElements();
    element->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*xml, data);
    return data;
}

juce::MemoryBlock xmlHostBytes (const std::filesystem::path& file)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (juce::File (file.string()).loadFileAsData (data)) << file;
    return data;
}
} // namespace

TEST (HostileXmlHost, ChunksThatHungTheParserApplyNothingInEitherPlugin)
{
    const juce::File failed (KESTRUNE_FAILED_INPUTS);
    for (const auto& plugin : xmlHostPlugins)
    {
        const testing_support::TempFolder folder;
        const auto path = [&] (const char* name) { return testing_support::shellQuoted ((folder / name).string()); };

        const auto saved = renderForXml (plugin, folder.path(), "--state-out " + path ("default.state"));
        ASSERT_EQ (saved.exitCode, 0) << plugin.name << "\n"
                                      << saved.output;
        const auto defaultState = xmlHostBytes (folder / "default.state");

        for (const char* input : { "pi-then-text", "deep-nesting" })
        {
            const auto what = std::string (plugin.name) + ": " + input;
            juce::MemoryBlock chunk;
            ASSERT_TRUE (failed.getChildFile (plugin.failedFolder).getChildFile (input).loadFileAsData (chunk)) << what;
            const auto hostile = withComponent (defaultState, chunk);
            ASSERT_GT (hostile.getSize(), 0u) << what;
            ASSERT_TRUE (juce::File ((folder / "hostile.state").string()).replaceWithData (hostile.getData(), hostile.getSize()));

            const auto result = renderForXml (plugin, folder.path(), "--state-in " + path ("hostile.state") + " --state-out " + path ("after.state"));
            ASSERT_EQ (result.exitCode, 0) << what << "\n"
                                           << result.output;
            ASSERT_EQ (result.audio.size(), 2u) << what;
            for (const auto& channel : result.audio)
                for (const float sample : channel)
                    ASSERT_TRUE (std::isfinite (sample)) << what;
            EXPECT_EQ (xmlHostBytes (folder / "after.state"), defaultState) << what;
        }
    }
}
