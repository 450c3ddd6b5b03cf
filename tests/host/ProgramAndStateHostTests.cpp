// Programs and state through a real host: kestrune-render loads the built VST3, selects a factory
// rig as a host program, and carries the plug-in's state from one instance into another. Each test
// points the render processes at a generated library of its own.

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "../amp/RigSandbox.h"
#include "support/Command.h"

using namespace rigtest;

namespace
{
// Runs the built VST3 over an input file. The --no-tail put before the caller's options ends the
// output with the input, so its length can match renderInProcess, which processes just the input's
// frames.
testing_support::RenderOutcome render (const juce::File& input, const juce::File& output, const std::string& options)
{
    return testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_VST3, input.getFullPathName().toStdString(),
                                            output.getFullPathName().toStdString(), "--no-tail " + options);
}

/** The plug-in's own state inside a state file the host wrote: the VST3 component's data starts
    with the plug-in's chunk. */
std::unique_ptr<juce::XmlElement> pluginStateIn (const juce::File& hostState)
{
    // Two wrappers come off in turn: the file is the framework's binary XML, whose IComponent
    // child holds the component's data as text, and that data begins with a second binary XML
    // chunk. A layer that cannot be read gives null, so callers assert the result before using it.
    juce::MemoryBlock data;
    if (! hostState.loadFileAsData (data))
        return nullptr;

    const auto host = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr)
        return nullptr;

    juce::MemoryBlock component;
    // This is the framework's own base64 form, which carries the byte count in front of the data,
    // so a standard base64 decoder would not read it.
    if (! component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText()))
        return nullptr;

    // The chunk's header gives the length of its XML, so component data that follows the chunk is
    // not parsed.
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

/** The processor in-process on the same input: rig `program`, offline, stereo. */
std::vector<std::vector<float>> renderInProcess (const std::vector<std::vector<float>>& input, int program, int block)
{
    KestruneProcessor processor;
    // The rig goes straight to the processor, without a host's program selection, which makes this
    // the reference for what the host path should produce.
    processor.applyFactoryRig (program);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    // Set before prepareToPlay so that preparation already sees offline mode, as it should when
    // the result is compared with an --offline render.
    processor.setNonRealtime (true);
    // prepareToPlay does not store the rate and block size in the base class, so they are set
    // first for code that asks the processor for them.
    processor.setRateAndBufferSizeDetails (48000.0, block);
    processor.prepareToPlay (48000.0, block);

    const auto frames = input[0].size();
    std::vector<std::vector<float>> output (2, std::vector<float> (frames));
    juce::MidiBuffer midi;
    for (size_t start = 0; start < frames; start += (size_t) block)
    {
        // The last block may be short: 9000 frames in blocks of 256 make 35 full blocks and one of
        // 40.
        const int n = (int) std::min ((size_t) block, frames - start);
        juce::AudioBuffer<float> buffer (2, n);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
        processor.processBlock (buffer, midi);
        // processBlock works in place, so the buffer that held the input now holds the output.
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (buffer.getReadPointer (ch), n, output[(size_t) ch].begin() + (long) start);
    }
    return output;
}

// Compares sizes before samples, because the loops index both sides by the expected shape. A
// failed ASSERT here leaves only this helper; the calling test goes on to its next statement.
void expectSameAudio (const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t ch = 0; ch < expected.size(); ++ch)
    {
        ASSERT_EQ (actual[ch].size(), expected[ch].size());
        for (size_t i = 0; i < expected[ch].size(); ++i)
            ASSERT_NEAR (actual[ch][i], expected[ch][i], 1e-5f) << "channel " << ch << ", frame " << i;
    }
}

class ProgramAndStateHost : public testing::Test
{
protected:
    World world; // the render processes inherit its environment: library, home, no hooks

    // Writes 9000 frames of noise and returns the same samples for renderInProcess. Each channel
    // has its own seed, 21 and 22, so an output with its channels swapped does not pass as
    // correct.
    std::vector<std::vector<float>> writeInput()
    {
        std::vector<std::vector<float>> input;
        for (uint32_t ch = 0; ch < 2; ++ch)
            input.push_back (testing_support::randomWeights (9000, 21u + ch, 0.4f));
        testing_support::writeBytes (in().getFullPathName().toStdString(), testing_support::wavBytes (input, 48000, 32, true));
        return input;
    }

    juce::File in() const { return world.file ("in.wav"); }
};
} // namespace

TEST_F (ProgramAndStateHost, ProgramSelectedByTheHostAppliesItsRig)
{
    const auto input = writeInput();
    constexpr int program = 6; // no pedal, an amp, a cabinet, +12 dB output

    // One render supplies both the audio and the state file, so the two checks below concern the
    // same instance.
    const auto result = render (in(), world.file ("program.wav"),
                                "--offline --block 256 --program " + std::to_string (program)
                                    + " --state-out " + quotedPath (world.file ("program.state")));
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Both sides use blocks of 256, so differences that come from block boundaries cannot enter
    // the comparison.
    expectSameAudio (result.audio, renderInProcess (input, program, 256));

    const auto state = pluginStateIn (world.file ("program.state"));
    ASSERT_NE (state, nullptr);
    // A missing attribute reads as -1, which is no rig's number, so it fails the check.
    EXPECT_EQ (state->getIntAttribute ("program", -1), program);
    EXPECT_EQ (state->getStringAttribute ("preset"), juce::String (getFactoryRigs()[program].name));
    EXPECT_EQ (state->getStringAttribute ("modelRel"), juce::String (getFactoryRigs()[program].amp));
}

TEST_F (ProgramAndStateHost, StateSavedByOneInstanceRestoresInAnother)
{
    writeInput();
    // Two parameters are set besides the program, so the saved state has to carry parameter values
    // as well as a rig number.
    const auto first = render (in(), world.file ("first.wav"),
                               "--offline --block 300 --program 14 --set input=3 --set delayTime=250 --state-out "
                                   + quotedPath (world.file ("first.state")));
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // The second instance starts on rig 0 and takes everything from the state.
    const auto second = render (in(), world.file ("second.wav"),
                                "--offline --block 300 --state-in " + quotedPath (world.file ("first.state"))
                                    + " --state-out " + quotedPath (world.file ("second.state")));
    ASSERT_EQ (second.exitCode, 0) << second.output;
    expectSameAudio (second.audio, first.audio);

    const auto saved = pluginStateIn (world.file ("first.state"));
    const auto restored = pluginStateIn (world.file ("second.state"));
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getIntAttribute ("program", -1), 14);
    // These are compared one by one first, so that a failure names the attribute; the whole-tree
    // check below only says that something differs.
    for (const auto* key : { "preset", "pedalRel", "modelRel", "cabRel", "pedalPath", "modelPath", "cabPath" })
        EXPECT_EQ (restored->getStringAttribute (key), saved->getStringAttribute (key)) << key;
    // With false the order of the attributes counts too, so the restored state must match the
    // saved one in layout as well as in values.
    EXPECT_TRUE (restored->isEquivalentTo (saved.get(), false));
}

// Outside bytes that are not valid UTF-8, in a host state and in a preset file given to the built
// plug-in: no crash, no hang, the instance plays as if nothing had been offered.
TEST_F (ProgramAndStateHost, InvalidUtf8StatesAndPresetsAreRefusedByTheBuiltPlugin)
{
    writeInput();
    // The reference for every case below: no program and no state, just what a fresh instance
    // plays.
    const auto plain = render (in(), world.file ("plain.wav"), "--offline --block 256");
    ASSERT_EQ (plain.exitCode, 0) << plain.output;

    const auto saved = render (in(), world.file ("saved.wav"), "--offline --block 256 --program 6 --state-out " + quotedPath (world.file ("good.state")));
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    const auto plugin = pluginStateIn (world.file ("good.state"));
    ASSERT_NE (plugin, nullptr);
    const auto good = plugin->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    // The replacement below uses the position found without checking it, and std::string::replace
    // throws when given npos.
    ASSERT_NE (good.find ("modelRel=\"amps/"), std::string::npos);

    std::string latin1 = good;
    // The 15 characters replaced are exactly modelRel="amps/, so a folder is inserted in front of
    // the rest of the path. Byte E6 opens a three-byte UTF-8 sequence, but the P after it is no
    // continuation byte.
    latin1.replace (latin1.find ("modelRel=\"amps/"), 15, "modelRel=\"amps/Plexi\xe6Pack/");
    // E2 also opens a three-byte sequence, here with no text left after it, which tests a decoder
    // at the very end of its input.
    const std::pair<const char*, std::string> texts[] = { { "Latin-1 pack name", latin1 },
                                                          { "invalid last byte", good + "\xe2" } };

    for (const auto& [name, text] : texts)
    {
        SCOPED_TRACE (name);

        // The host state of the good render with the plug-in's chunk replaced.
        juce::MemoryBlock hostData;
        ASSERT_TRUE (world.file ("good.state").loadFileAsData (hostData));
        auto host = juce::AudioProcessor::getXmlFromBinary (hostData.getData(), (int) hostData.getSize());
        ASSERT_NE (host, nullptr);
        juce::MemoryBlock chunk;
        {
            // The inner scope matters: the stream trims the block to the bytes written when it is
            // destroyed, so the chunk has its right size only after the closing brace.
            juce::MemoryOutputStream out (chunk, false);
            // The chunk is written by hand as magic number, byte count, text and a zero byte,
            // because the text must keep its invalid bytes and building it from an XML element
            // would not. The count leaves out the zero.
            out.writeInt ((int) StateFormat::chunkMagic);
            out.writeInt ((int) text.size());
            out.write (text.data(), text.size());
            out.writeByte (0);
        }
        auto* component = host->getChildByName ("IComponent");
        // Without this the old chunk's text would stay beside the new one, and a reader that joins
        // the element's text would get both.
        component->deleteAllTextElements();
        component->addTextElement (chunk.toBase64Encoding());
        juce::MemoryBlock bad;
        juce::AudioProcessor::copyXmlToBinary (*host, bad);
        world.file ("bad.state").replaceWithData (bad.getData(), bad.getSize());

        const auto restored = render (in(), world.file ("restored.wav"),
                                      "--offline --block 256 --state-in " + quotedPath (world.file ("bad.state")));
        ASSERT_EQ (restored.exitCode, 0) << restored.output;
        expectSameAudio (restored.audio, plain.audio);

        const auto preset = world.file ("bad.ktpreset");
        preset.replaceWithData (text.data(), text.size());
        // Called directly because render() takes no environment, and the preset reaches the
        // plug-in through a variable. The file holds the bare text, without the chunk header used
        // in the state.
        const auto loaded = testing_support::renderWithHost (
            KESTRUNE_RENDER, KESTRUNE_VST3, in().getFullPathName().toStdString(),
            world.file ("preset.wav").getFullPathName().toStdString(), "--offline --no-tail --block 256",
            "KESTRUNE_USER_PRESET=" + quotedPath (preset));
        ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
        EXPECT_NE (loaded.output.find ("Kestrune preset problem: bad.ktpreset is not a Kestrune preset"), std::string::npos)
            << loaded.output;
        expectSameAudio (loaded.audio, plain.audio);
    }
}
