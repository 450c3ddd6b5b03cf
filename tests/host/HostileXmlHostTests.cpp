// XML that hung the framework's parser (a processing instruction followed by text) or overflowed
// its stack (thirty thousand nested elements), as the plug-in's state chunk inside a host state,
// through both built VST3s in kestrune-render: the host comes back, the instance keeps rendering,
// and the state it saves afterwards is the one it had before, since nothing was applied. States at
// the reader's limits are saved in a form read back, and host states an earlier build saved load
// with the same values.

#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"
#include "plugin/StateCases.h"

namespace
{
// Ties one built bundle to the folder of inputs that fit its own chunk format. `name` is only used
// in failure messages.
struct XmlHostPlugin
{
    const char* name;
    const char* vst3;
    // Subfolder of KESTRUNE_FAILED_INPUTS. It must hold a file for each input name the chunk test
    // loops over, since a missing one fails an assertion there.
    const char* failedFolder;
};

// The order matters: stateLimitPlugins below refers to these rows by index, 0 for the effect and 1
// for the guitar.
const XmlHostPlugin xmlHostPlugins[] = {
    { "effect", KESTRUNE_VST3, "state_chunk" },
    { "guitar", KESTRUNE_GUITAR_VST3, "guitar_state_chunk" },
};

// Runs the plug-in with no input file. `options` is appended to the command line as it stands, so
// callers shell-quote the paths in it. Each call reuses out.wav in `folder`.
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
    // An empty block means that `base` held no component to replace.
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    auto* element = xml->getChildByName ("IComponent");
    // The old text has to go first: addTextElement appends, and getAllSubText would then return
    // both base64 strings run together.
    element->deleteAllTextElements();
    element->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock data;
    // Writes the framework's binary form, a short header and then the XML text, which
    // getXmlFromBinary expects; plain XML text would not be read back.
    juce::AudioProcessor::copyXmlToBinary (*xml, data);
    return data;
}

juce::MemoryBlock xmlHostBytes (const std::filesystem::path& file)
{
    juce::MemoryBlock data;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed read the caller goes on with an empty block.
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

        // Saved without any state loaded, this is both the envelope for the hostile chunks and the
        // reference for the comparison at the end.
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

            // Loading and saving happen in one run, so after.state shows what the instance held
            // once it had been given the hostile chunk.
            const auto result = renderForXml (plugin, folder.path(), "--state-in " + path ("hostile.state") + " --state-out " + path ("after.state"));
            ASSERT_EQ (result.exitCode, 0) << what << "\n"
                                           << result.output;
            ASSERT_EQ (result.audio.size(), 2u) << what;
            for (const auto& channel : result.audio)
                for (const float sample : channel)
                    ASSERT_TRUE (std::isfinite (sample)) << what;
            // Compares the whole host state byte for byte, so a single applied value would show.
            // This relies on an untouched instance saving the same bytes in every run.
            EXPECT_EQ (xmlHostBytes (folder / "after.state"), defaultState) << what;
        }
    }
}

namespace
{
struct StateLimitPlugin
{
    // Refers to a row of xmlHostPlugins, which is defined earlier in this file and lives as long
    // as the program.
    const XmlHostPlugin& host;
    const char* root;
    // Attribute on the root element that holds the text compared with each case's knownText.
    const char* textKey;
    const char* parameterId;
    const char* savedState; // a host state an earlier build saved (tests/fixtures/saved)
};

const StateLimitPlugin stateLimitPlugins[] = {
    { xmlHostPlugins[0], "Kestrune", "preset", "delayTime", "effect-vst3.hoststate" },
    { xmlHostPlugins[1], "KestruneGuitar", "presetName", "bendTime", "guitar-vst3.hoststate" },
};

/** The plug-in's own state inside a host state file: its parameter values, "program" and `key`
    (empty when absent); nothing when the file holds no state of the plug-in. */
std::map<juce::String, juce::String> pluginValues (const std::filesystem::path& file, const char* key)
{
    std::map<juce::String, juce::String> values;
    const auto data = xmlHostBytes (file);
    const auto host = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    juce::MemoryBlock component;
    // The order of these checks counts: the last one decodes into `component` and needs the
    // element the earlier ones found.
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr
        || ! component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText()))
        return values;
    // The header gives the length of the XML, so bytes that the VST3 wrapper adds behind the
    // plug-in's chunk are not parsed.
    const auto plugin = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    if (plugin == nullptr)
        return values;
    // Both entries exist once the chunk parses, so an empty map means no readable state, while an
    // empty string means a missing attribute.
    for (const char* property : { key, "program" })
        values[property] = plugin->getStringAttribute (property);
    for (const auto* parameter : plugin->getChildWithTagNameIterator ("PARAM"))
        values[parameter->getStringAttribute ("id")] = parameter->getStringAttribute ("value");
    return values;
}
} // namespace

TEST (HostileXmlHost, StatesAtTheReadersLimitsAreSavedInAFormReadBackByBothPlugins)
{
    for (const auto& plugin : stateLimitPlugins)
    {
        const testing_support::TempFolder folder;
        const auto path = [&] (const char* name) { return testing_support::shellQuoted ((folder / name).string()); };
        ASSERT_EQ (renderForXml (plugin.host, folder.path(), "--state-out " + path ("default.state")).exitCode, 0) << plugin.host.name;
        const auto defaultState = xmlHostBytes (folder / "default.state");

        for (const auto& c : uitest::stateLimitCases (plugin.root, plugin.textKey, plugin.parameterId, "321"))
        {
            const auto what = std::string (plugin.host.name) + ": " + c.what;
            const auto edge = withComponent (defaultState, uitest::chunkOf (c.xml));
            ASSERT_TRUE (juce::File ((folder / "edge.state").string()).replaceWithData (edge.getData(), edge.getSize()));

            // Accepted and saved; the saved state restored in another instance and saved again.
            ASSERT_EQ (renderForXml (plugin.host, folder.path(), "--state-in " + path ("edge.state") + " --state-out " + path ("first.state")).exitCode, 0) << what;
            // If the form saved in first.state could not be read back, this run would save other
            // values than it was given, and the last comparison below would fail.
            ASSERT_EQ (renderForXml (plugin.host, folder.path(), "--state-in " + path ("first.state") + " --state-out " + path ("second.state")).exitCode, 0) << what;

            const auto first = pluginValues (folder / "first.state", plugin.textKey);
            // The count guards at(), which throws for a missing key; the fallback 0.0 then fails
            // against 321. Comparing as numbers lets "321" and "321.0" both pass.
            EXPECT_EQ (first.count (plugin.parameterId) == 1 ? first.at (plugin.parameterId).getDoubleValue() : 0.0, 321.0) << what << ": accepted";
            EXPECT_EQ (first.count (plugin.textKey) == 1 ? first.at (plugin.textKey) : juce::String ("(nothing saved)"), c.knownText) << what;
            EXPECT_EQ (pluginValues (folder / "second.state", plugin.textKey), first) << what;
        }
    }
}

TEST (HostileXmlHost, HostStatesAnEarlierBuildSavedLoadWithTheSameValuesInBothPlugins)
{
    // Two folders up from the failed inputs: tests/fuzz/failed leads to tests, and from there to
    // tests/fixtures/saved.
    const auto saved = juce::File (KESTRUNE_FAILED_INPUTS).getParentDirectory().getParentDirectory().getChildFile ("fixtures/saved");
    for (const auto& plugin : stateLimitPlugins)
    {
        const testing_support::TempFolder folder;
        const auto stored = saved.getChildFile (plugin.savedState).getFullPathName().toStdString();
        ASSERT_EQ (renderForXml (plugin.host, folder.path(),
                                 "--state-in " + testing_support::shellQuoted (stored) + " --state-out "
                                     + testing_support::shellQuoted ((folder / "again.state").string()))
                       .exitCode,
                   0)
            << plugin.host.name;
        const auto before = pluginValues (stored, plugin.textKey);
        // Without this, two unreadable states would compare equal as empty maps. Two entries are
        // the root's attributes, so eleven or more means at least nine parameters were read.
        EXPECT_GT (before.size(), 10u) << plugin.host.name;
        // Values are compared, not bytes, so the layout may differ from the earlier build's. The
        // maps must have the same keys too: a parameter that is newly saved and absent from the
        // fixture fails here.
        EXPECT_EQ (pluginValues (folder / "again.state", plugin.textKey), before) << plugin.host.name;
    }
}
