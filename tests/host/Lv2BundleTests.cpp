// kestrune-render loads the plug-in of the LV2 bundle it is given, not another LV2 plug-in installed
// beside it. The neighbour is a tiny decoy plug-in built with the tests, whose URI sorts before the
// effect's, so a host that takes the first plug-in the LV2 world lists takes the decoy. And what an
// LV2 host shows of a choice is what the plug-in plays: each choice a host picks by its label is
// the one the plug-in selects, and the default it shows is the plug-in's.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tools/kestrune-render/PluginLoader.h"
#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
namespace fs = std::filesystem;
using testing_support::shellQuoted;

const std::string effectUri = "https://pellatro.com/plugins/kestrune";
const std::string decoyUri = "http://example.org/kestrune-tests/decoy";

class Lv2Bundle : public testing::Test
{
protected:
    testing_support::TempFolder folder;
    fs::path plugins = folder / "lv2";

    void SetUp() override
    {
        fs::create_directories (plugins);
        fs::create_directories (folder / "library");
        fs::copy (KESTRUNE_LV2, plugins / "Kestrune.lv2", fs::copy_options::recursive);
        fs::copy (KESTRUNE_DECOY_LV2, plugins / "Decoy.lv2", fs::copy_options::recursive);
        testing_support::writeBytes (folder / "in.wav",
                                     testing_support::wavBytes ({ testing_support::randomWeights (4800, 3, 0.4f),
                                                                  testing_support::randomWeights (4800, 4, 0.4f) },
                                                                48000, 32, true));
    }

    testing_support::RenderOutcome render (const fs::path& bundle, const std::string& options = {})
    {
        // An empty library keeps the effect's start-up the same wherever its bundle lies.
        return testing_support::renderWithHost (KESTRUNE_RENDER, bundle.string(), folder / "in.wav", folder / "out.wav",
                                                options, "KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()));
    }
};

TEST_F (Lv2Bundle, RendersTheGivenBundleWithAnotherPluginBesideIt)
{
    const auto alone = render (KESTRUNE_LV2);
    ASSERT_EQ (alone.exitCode, 0) << alone.output;

    const auto decoy = render (plugins / "Decoy.lv2");
    ASSERT_EQ (decoy.exitCode, 0) << decoy.output;
    ASSERT_EQ (decoy.audio.size(), 2u);
    EXPECT_EQ (decoy.audio[0], std::vector<float> (4800, 0.25f)) << "the decoy must load and play as itself";

    for (const std::string& options : { std::string(), "--uri " + effectUri })
    {
        SCOPED_TRACE (options);
        const auto beside = render (plugins / "Kestrune.lv2", options);
        ASSERT_EQ (beside.exitCode, 0) << beside.output;
        EXPECT_EQ (beside.audio, alone.audio);
    }
}

TEST_F (Lv2Bundle, RefusesWhatItCannotLoadAsGiven)
{
    const auto bundle = (plugins / "Kestrune.lv2").string();
    const auto wrong = render (bundle, "--uri " + decoyUri);
    EXPECT_EQ (wrong.exitCode, 2);
    EXPECT_EQ (wrong.output, "kestrune-render: --uri " + decoyUri + ": the LV2 bundle " + bundle + " holds " + effectUri + "\n");

    // A second copy of the same plug-in beside it: the LV2 world would load whichever it met first.
    fs::copy (plugins / "Kestrune.lv2", plugins / "Copy.lv2", fs::copy_options::recursive);
    const auto twin = render (bundle);
    EXPECT_EQ (twin.exitCode, 1);
    EXPECT_NE (twin.output.find ("kestrune-render: the LV2 plug-in " + effectUri + " of " + bundle + " is also installed in "
                                 + (plugins / "Copy.lv2").string()
                                 + ", and the LV2 host would load the first one it finds; remove one of them, or render "
                                 + (plugins / "Copy.lv2").string() + "\n"),
               std::string::npos)
        << twin.output;
    fs::remove_all (plugins / "Copy.lv2");

    // A folder without a manifest is no LV2 bundle.
    fs::create_directories (plugins / "Empty.lv2");
    const auto empty = render (plugins / "Empty.lv2");
    EXPECT_EQ (empty.exitCode, 1);
    EXPECT_EQ (empty.output, "kestrune-render: the LV2 bundle " + (plugins / "Empty.lv2").string() + " has no manifest.ttl\n");
}

/** A stepped parameter as a bundle's dsp.ttl publishes it to hosts: its default and its scale
    points (label and value), in the order written. */
struct PublishedChoice
{
    std::string id;
    double defaultValue = 0.0;
    std::vector<std::pair<std::string, double>> points;
};

std::vector<PublishedChoice> publishedChoices (const fs::path& ttl)
{
    std::ifstream in (ttl);
    const std::string text { std::istreambuf_iterator<char> (in), {} };
    const auto numberAfter = [&] (const std::string& key, std::size_t from) {
        return std::stod (text.substr (text.find (key, from) + key.size()));
    };

    std::vector<PublishedChoice> choices;
    for (auto at = text.find ("\nplug:"); at != std::string::npos; at = text.find ("\nplug:", at + 1))
    {
        const auto end = std::min (text.find (" .\n", at), text.find ("\nplug:", at + 1));
        const auto block = text.substr (at, end - at);
        const auto scale = block.find ("lv2:scalePoint");
        if (block.find ("a lv2:Parameter") == std::string::npos || scale == std::string::npos)
            continue;

        PublishedChoice choice;
        choice.id = block.substr (6, block.find_first_of (" \t\n", 6) - 6);
        choice.defaultValue = numberAfter ("lv2:default ", at);
        for (auto label = block.find ("rdfs:label \"", scale); label != std::string::npos; label = block.find ("rdfs:label \"", label + 1))
        {
            const auto from = label + 12;
            choice.points.emplace_back (block.substr (from, block.find ('"', from) - from), numberAfter ("rdf:value ", at + label));
        }
        choices.push_back (choice);
    }
    return choices;
}

/** The plug-in's own parameter values, from the state the LV2 host saves: the plug-in's chunk, in
    the framework's base64 as the state property "...:StateString", holds <PARAM id value/> elements. */
std::map<std::string, double> pluginValues (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto saved = state.toString().toStdString();
    const std::string key = "StateString> \"";
    const auto start = saved.find (key);
    if (start == std::string::npos)
        return {};
    juce::MemoryBlock chunk;
    if (! chunk.fromBase64Encoding (saved.substr (start + key.size(), saved.find ('"', start + key.size()) - start - key.size())))
        return {};

    // The chunk is a small binary header and the state's XML; the values are its PARAM elements.
    std::map<std::string, double> values;
    const std::function<void (const juce::XmlElement&)> collect = [&] (const juce::XmlElement& element) {
        if (element.hasTagName ("PARAM"))
            values[element.getStringAttribute ("id").toStdString()] = element.getDoubleAttribute ("value");
        for (const auto* child : element.getChildIterator())
            collect (*child);
    };
    const std::string bytes (static_cast<const char*> (chunk.getData()), chunk.getSize());
    const auto open = std::min (bytes.find ('<'), bytes.size());
    const auto text = juce::String::fromUTF8 (bytes.data() + open, (int) (bytes.size() - open));
    if (const auto xml = juce::parseXML (text))
        collect (*xml);
    return values;
}

TEST (Lv2Choices, EveryScalePointSetByItsLabelSelectsThatChoice)
{
    for (const auto* bundle : { KESTRUNE_LV2, KESTRUNE_GUITAR_LV2 })
    {
        SCOPED_TRACE (bundle);
        const auto choices = publishedChoices (fs::path (bundle) / "dsp.ttl");
        ASSERT_GE (choices.size(), 1u);

        juce::AudioPluginFormatManager formats;
        addHostFormats (formats);
        const auto instance = loadPlugin (formats, juce::File (bundle), {}, 48000.0, 256);
        instance->prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (std::max (2, instance->getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;
        const auto defaults = pluginValues (*instance);

        for (const auto& choice : choices)
        {
            SCOPED_TRACE (choice.id);
            juce::AudioProcessorParameter* parameter = nullptr;
            for (auto* p : instance->getParameters())
                if (const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
                    hosted != nullptr && hosted->getParameterID().endsWith (":" + juce::String (choice.id)))
                    parameter = p;
            ASSERT_NE (parameter, nullptr);
            ASSERT_EQ (defaults.count (choice.id), 1u);

            // The point a host shows for the published default is the plug-in's default choice.
            std::string shownDefault;
            for (const auto& [label, value] : choice.points)
                if (value == choice.defaultValue)
                    shownDefault = label;
            const auto defaultIndex = (std::size_t) defaults.at (choice.id);
            ASSERT_LT (defaultIndex, choice.points.size());
            EXPECT_EQ (shownDefault, choice.points[defaultIndex].first);

            // The points are written in the plug-in's order of its choices.
            for (std::size_t index = 0; index < choice.points.size(); ++index)
            {
                const auto& label = choice.points[index].first;
                parameter->setValueNotifyingHost (parameter->getValueForText (label));
                buffer.clear();
                instance->processBlock (buffer, midi);
                EXPECT_EQ (pluginValues (*instance)[choice.id], (double) index) << label;
            }
        }
        instance->releaseResources();
    }
}
} // namespace
