// Damaged audio files (tests/fuzz/failed/audio_file/: chunks declaring gigabytes, a format of 1441
// channels reading nothing forever, millions of loops or cue points) through every way an audio
// file reaches the built effect and kestrune-render: a cabinet from the environment, from a restored
// host state and from a user preset, a capture slot's impulse response, the render's input, and an
// existing file the render would replace. Each is refused with its reason, and the host goes on.
// (The editor's chooser is tested in-process, the guitar's recordings in GuitarHostTests.)

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../amp/RigSandbox.h"
#include "support/Command.h"

using namespace rigtest;

namespace
{
class HostileAudioHost : public testing::Test
{
protected:
    World world;

    HostileAudioHost()
    {
        std::vector<std::vector<float>> input;
        for (uint32_t ch = 0; ch < 2; ++ch)
            input.push_back (testing_support::randomWeights (4800, 9u + ch, 0.3f));
        testing_support::writeBytes (in().getFullPathName().toStdString(), testing_support::wavBytes (input, 48000, 32, true));
    }

    juce::File in() const { return world.file ("in.wav"); }
    juce::File out() const { return world.file ("out.wav"); }

    static std::vector<juce::File> damagedFiles()
    {
        auto files = juce::File (KESTRUNE_FAILED_INPUTS).getChildFile ("audio_file").findChildFiles (juce::File::findFiles, false, "wav-*");
        files.sort();
        return { files.begin(), files.end() };
    }

    struct Run
    {
        testing_support::CommandResult result;
        double seconds = 0.0;
    };

    /** kestrune-render with `arguments` and the variables of `environment` set for it (the world's
        are this process's); a render that has not ended after a minute is stopped (exit 124) and
        counts as a hang. */
    static Run render (const std::string& arguments, const std::string& environment = {})
    {
        const auto started = std::chrono::steady_clock::now();
        Run run;
        run.result = testing_support::runCommand ("timeout 60 env " + environment + " " + testing_support::shellQuoted (KESTRUNE_RENDER)
                                                  + " " + arguments);
        run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        return run;
    }

    std::string effect() const { return testing_support::shellQuoted (KESTRUNE_VST3); }

    /** The plug-in's own state XML inside a VST3 host state written by `--state-out`. */
    static std::unique_ptr<juce::XmlElement> pluginXml (const juce::File& hostState)
    {
        juce::MemoryBlock data;
        if (! hostState.loadFileAsData (data))
            return {};
        const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};
        juce::MemoryBlock component;
        component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }

    /** `hostState` with the plug-in's own XML replaced by `plugin`. */
    juce::File withPluginXml (const juce::File& hostState, const juce::XmlElement& plugin, const juce::String& name) const
    {
        juce::MemoryBlock data;
        hostState.loadFileAsData (data);
        auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
        juce::MemoryBlock component;
        juce::AudioProcessor::copyXmlToBinary (plugin, component);
        auto* element = xml->getChildByName ("IComponent");
        element->deleteAllTextElements();
        element->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock written;
        juce::AudioProcessor::copyXmlToBinary (*xml, written);
        const auto file = world.file (name);
        file.replaceWithData (written.getData(), written.getSize());
        return file;
    }
};
} // namespace

TEST_F (HostileAudioHost, DamagedAudioFilesAreRefusedOnEveryPathAndTheHostGoesOn)
{
    // A state and a preset of a rig with a cabinet, to point at the damaged files.
    const auto state = world.file ("rig.state");
    const auto preset = world.file ("rig.ktpreset");
    const auto saved = render (effect() + " " + quotedPath (in()) + " " + quotedPath (out()) + " --program 6 --state-out " + quotedPath (state),
                               "KESTRUNE_SAVE_PRESET=" + quotedPath (preset));
    ASSERT_EQ (saved.result.exitCode, 0) << saved.result.output;
    const auto stateXml = pluginXml (state);
    const auto presetXml = juce::parseXML (preset);
    ASSERT_NE (stateXml, nullptr);
    ASSERT_NE (presetXml, nullptr);
    ASSERT_TRUE (stateXml->getStringAttribute ("cabPath").isNotEmpty());

    const auto files = damagedFiles();
    ASSERT_GE (files.size(), 5u);
    for (const auto& damaged : files)
    {
        const auto name = damaged.getFileName().toStdString();
        SCOPED_TRACE (name);
        // The model loader takes an impulse response by its name's ".wav".
        const auto asWav = world.file (damaged.getFileName() + ".wav");
        ASSERT_TRUE (damaged.copyFileTo (asWav));
        const auto why = [&] (const juce::File& file) { return file.getFileName().toStdString() + ": not a readable WAV file ("; };

        auto stateRow = *stateXml;
        stateRow.setAttribute ("cabPath", damaged.getFullPathName());
        stateRow.setAttribute ("cabRel", "");
        const auto damagedState = withPluginXml (state, stateRow, "damaged.state");
        auto presetRow = *presetXml;
        presetRow.setAttribute ("cabPath", damaged.getFullPathName());
        presetRow.setAttribute ("cabRel", "");
        const auto damagedPreset = world.file ("damaged.ktpreset");
        ASSERT_TRUE (presetRow.writeTo (damagedPreset));
        const auto existing = world.file ("existing.wav");
        ASSERT_TRUE (damaged.copyFileTo (existing));

        const auto playThrough = effect() + " " + quotedPath (in()) + " " + quotedPath (out());
        const struct
        {
            const char* path;
            std::string arguments, environment;
            int exitCode;
            std::string says; // found in the output
        } rows[] = {
            { "KESTRUNE_CAB", playThrough, "KESTRUNE_CAB=" + quotedPath (damaged), 0,
              "Kestrune preset problem: Could not read cabinet IR: " + why (damaged) },
            { "a restored state's cabinet", playThrough + " --state-in " + quotedPath (damagedState), "", 0, "" },
            { "a user preset's cabinet", playThrough, "KESTRUNE_USER_PRESET=" + quotedPath (damagedPreset), 0,
              "Could not read cabinet IR: " + why (damaged) },
            { "KESTRUNE_MODEL", playThrough, "KESTRUNE_MODEL=" + quotedPath (asWav), 0,
              "Could not load WAV impulse response [" + asWav.getFullPathName().toStdString() + "]: " },
            { "the render's input", effect() + " " + quotedPath (damaged) + " " + quotedPath (out()), "", 1,
              "kestrune-render: could not read the input file " + damaged.getFullPathName().toStdString() + ": not a readable WAV file (" },
            { "an existing output", testing_support::shellQuoted (KESTRUNE_GUITAR_VST3) + " " + quotedPath (existing) + " --length 0.1", "",
              2, "is an audio file already there" },
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.path);
            const auto run = render (row.arguments, row.environment);
            EXPECT_EQ (run.result.exitCode, row.exitCode) << run.result.output;
            EXPECT_NE (run.result.output.find (row.says), std::string::npos) << run.result.output;
            std::cout << name << " as " << row.path << ": " << run.seconds << " s\n";
        }
        EXPECT_EQ (existing.getSize(), damaged.getSize()) << "the damaged recording is kept";
    }
}
