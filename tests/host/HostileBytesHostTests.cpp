// Hostile bytes through the built VST3 in a real host: state chunks, preset and settings files
// that once crashed or hung the plug-in (tests/fuzz/failed/), and saved chunks with flipped bits
// or cut short, restored through the framework's VST3 hosting. The host must survive each one and
// the instance must keep rendering.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "../amp/RigSandbox.h"
#include "support/Command.h"

using namespace rigtest;

namespace
{
const juce::File failedInputs (KESTRUNE_FAILED_INPUTS);

class HostileBytesHost : public testing::Test
{
protected:
    World world;

    HostileBytesHost()
    {
        std::vector<std::vector<float>> input;
        for (uint32_t ch = 0; ch < 2; ++ch)
            input.push_back (testing_support::randomWeights (2048, 5u + ch, 0.3f));
        testing_support::writeBytes (in().getFullPathName().toStdString(), testing_support::wavBytes (input, 48000, 32, true));
    }

    juce::File in() const { return world.file ("in.wav"); }

    testing_support::RenderOutcome render (const std::string& options, const std::string& environment = {})
    {
        return testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_VST3, in().getFullPathName().toStdString(),
                                                world.file ("out.wav").getFullPathName().toStdString(),
                                                "--offline --block 512 " + options, environment);
    }

    /** The host state written by the framework's VST3 hosting, and the plug-in component's own
        bytes inside it (the plug-in's chunk followed by the wrapper's private-data trailer). */
    struct HostState
    {
        std::unique_ptr<juce::XmlElement> xml;
        juce::MemoryBlock component;
    };

    HostState savedState()
    {
        const auto file = world.file ("saved.state");
        const auto saved = render ("--program 6 --state-out " + quotedPath (file));
        EXPECT_EQ (saved.exitCode, 0) << saved.output;

        HostState state;
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data))
            return state;
        state.xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
        if (state.xml != nullptr && state.xml->getChildByName ("IComponent") != nullptr)
            state.component.fromBase64Encoding (state.xml->getChildByName ("IComponent")->getAllSubText());
        return state;
    }

    /** A host state file whose component bytes are `component`. */
    juce::File stateWithComponent (const HostState& base, const juce::MemoryBlock& component, const juce::String& name)
    {
        auto xml = *base.xml;
        if (auto* element = xml.getChildByName ("IComponent"))
        {
            element->deleteAllTextElements();
            element->addTextElement (component.toBase64Encoding());
        }
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (xml, data);
        const auto file = world.file (name);
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }

    static void expectWorking (const testing_support::RenderOutcome& result, const std::string& what)
    {
        ASSERT_EQ (result.exitCode, 0) << what << "\n"
                                       << result.output;
        ASSERT_EQ (result.audio.size(), 2u) << what;
        for (const auto& channel : result.audio)
            for (const float sample : channel)
                ASSERT_TRUE (std::isfinite (sample)) << what;
    }
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    return data;
}
} // namespace

TEST_F (HostileBytesHost, FailedStateChunksAndPresetsLeaveTheInstanceWorking)
{
    const auto base = savedState();
    ASSERT_NE (base.xml, nullptr);

    for (const auto& file : failedInputs.getChildFile ("state_chunk").findChildFiles (juce::File::findFiles, false))
    {
        const auto state = stateWithComponent (base, bytesOf (file), "hostile.state");
        expectWorking (render ("--state-in " + quotedPath (state)), "state chunk " + file.getFileName().toStdString());
    }

    for (const auto& file : failedInputs.getChildFile ("preset_file").findChildFiles (juce::File::findFiles, false))
    {
        const auto result = render ("", "KESTRUNE_USER_PRESET=" + quotedPath (file));
        expectWorking (result, "preset " + file.getFileName().toStdString());
    }

    // A valid state still loads after all that: the saved one restores its rig.
    const auto valid = stateWithComponent (base, base.component, "valid.state");
    const auto restored = render ("--state-in " + quotedPath (valid) + " --state-out " + quotedPath (world.file ("again.state")));
    expectWorking (restored, "the valid state");
    juce::MemoryBlock again;
    ASSERT_TRUE (world.file ("again.state").loadFileAsData (again));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("IComponent"), nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()));
    const auto plugin = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getIntAttribute ("program", -1), 6);
}

TEST_F (HostileBytesHost, FailedSettingsFilesNeitherHangNorCrash)
{
    const auto config = world.file ("hostile-config");
    ASSERT_TRUE (config.getChildFile ("Kestrune").createDirectory());
    for (const auto& file : failedInputs.getChildFile ("settings_file").findChildFiles (juce::File::findFiles, false))
    {
        ASSERT_TRUE (file.copyFileTo (config.getChildFile ("Kestrune/Kestrune.settings")));
        // No library from the environment: the settings file is read.
        const auto result = render ("", "KESTRUNE_LIBRARY= XDG_CONFIG_HOME=" + quotedPath (config));
        expectWorking (result, "settings " + file.getFileName().toStdString());
    }
}

TEST_F (HostileBytesHost, DamagedVst3ChunksNeverTakeTheHostDown)
{
    const auto base = savedState();
    ASSERT_NE (base.xml, nullptr);
    const auto size = base.component.getSize();
    ASSERT_GT (size, 40u);

    std::vector<std::pair<std::string, juce::MemoryBlock>> damaged;

    // The wrapper's private-data size field (8 bytes before the 15-byte trailer name) claiming
    // more than the chunk holds: the host crashed on every one of these.
    for (const juce::uint64 claimed : { (juce::uint64) size, (juce::uint64) size - 24, (juce::uint64) 1 << 40, ~(juce::uint64) 0 })
    {
        auto block = base.component;
        const auto le = juce::ByteOrder::swapIfBigEndian (claimed);
        block.copyFrom (&le, (int) (size - 15 - 8), 8);
        damaged.emplace_back ("private size " + std::to_string (claimed), block);
    }

    std::mt19937 random (20261216u);
    for (int seed = 0; seed < 24; ++seed)
    {
        auto block = base.component;
        const int flips = seed % 3 == 0 ? 40 : 8;
        for (int f = 0; f < flips; ++f)
        {
            const auto bit = std::uniform_int_distribution<size_t> (0, size * 8 - 1) (random);
            static_cast<juce::uint8*> (block.getData())[bit / 8] ^= (juce::uint8) (1u << (bit % 8));
        }
        damaged.emplace_back ("seed " + std::to_string (seed) + ", " + std::to_string (flips) + " flips", block);
    }

    // Cut short anywhere, the trailer and the chunk's own end included.
    for (const size_t keep : { (size_t) 1, (size_t) 9, size / 2, size - 30, size - 16, size - 1 })
        damaged.emplace_back ("first " + std::to_string (keep) + " bytes", juce::MemoryBlock (base.component.getData(), keep));

    for (const auto& [what, block] : damaged)
        expectWorking (render ("--state-in " + quotedPath (stateWithComponent (base, block, "damaged.state"))), what);
}
