// The built VST3 and LV2 binaries in kestrune-render: parameters set by ID, output equal to the
// processor run in-process, the latency and tail a host sees, state saved and restored.

#include <array>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "amp/plugin/PluginProcessor.h"
#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
using testing_support::RenderOutcome;

// Passes no environment of its own, so a case that needs variables set for the host calls
// renderWithHost directly, as the architecture case below does.
RenderOutcome render (const std::string& plugin, const std::filesystem::path& input, const std::filesystem::path& output,
                      const std::string& options)
{
    // The played part only: it is compared with the processor run over the input.
    return testing_support::renderWithHost (KESTRUNE_RENDER, plugin, input, output, "--no-tail " + options);
}

/** The processor in-process, with the same settings, layout and block size as the render. */
std::vector<std::vector<float>> renderInProcess (const std::vector<std::vector<float>>& input, int block,
                                                 const std::vector<std::pair<const char*, float>>& settings,
                                                 bool settingsBeforePrepare)
{
    KestruneProcessor processor;
    // The input needs at least one channel, because the frame count is read from the first. One
    // channel selects a mono bus on both sides, any other count a stereo one, so callers pass one
    // or two.
    const int channels = (int) input.size();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);

    // The settings hold plain values such as -6 or 120, while setValueNotifyingHost takes the
    // normalised range 0 to 1, hence the conversion. Every ID has to exist in `apvts`, since
    // getParameter gives null for an unknown one.
    const auto applySettings = [&] {
        for (const auto& [id, value] : settings)
        {
            auto* parameter = processor.apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    };

    if (settingsBeforePrepare)
        applySettings();
    // prepareToPlay does not store the rate and block size that getSampleRate and getBlockSize
    // return. A JUCE host sets them first, and so does this.
    processor.setRateAndBufferSizeDetails (48000.0, block);
    processor.prepareToPlay (48000.0, block);
    if (! settingsBeforePrepare)
        applySettings();

    const auto frames = input[0].size();
    std::vector<std::vector<float>> output ((size_t) channels, std::vector<float> (frames));
    // Stays empty for the whole run: processBlock requires a MIDI buffer, but the effect is
    // compared on audio alone.
    juce::MidiBuffer midi;

    for (size_t start = 0; start < frames; start += (size_t) block)
    {
        // The last block may be shorter than the rest. With 9000 frames in blocks of 256, 35 full
        // blocks cover 8960 frames and the last one holds 40.
        const int n = (int) std::min ((size_t) block, frames - start);
        juce::AudioBuffer<float> buffer (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
        // Works in place: the buffer carries the input in and the output out, so it is filled
        // again for each block.
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n (buffer.getReadPointer (ch), n, output[(size_t) ch].begin() + (long) start);
    }
    return output;
}

// One row per plug-in format, used as the test parameter. The two flags hold the differences
// between formats that the cases have to allow for.
struct RenderFormat
{
    const char* name;
    const char* bundle;
    bool reportsTail; // LV2 has no way to tell a host about a tail
    bool settingsBeforePrepare; // LV2 control values reach the plug-in with the first block
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RenderFormat. Without it a failure would show the struct as raw bytes.
void PrintTo (const RenderFormat& format, std::ostream* out) { *out << format.name; }

const RenderFormat renderFormats[] = { { "VST3", KESTRUNE_VST3, true, true }, { "LV2", KESTRUNE_LV2, false, false } };

class HostRender : public testing::TestWithParam<RenderFormat>
{
protected:
    testing_support::TempFolder folder;

    // Writes `in.wav`, replacing an earlier one, and returns the same samples for comparison. The
    // seeds are fixed, so runs repeat, and differ per channel, so swapped channels would not
    // match.
    std::vector<std::vector<float>> writeInput (int channels, size_t frames = 9000)
    {
        std::vector<std::vector<float>> input;
        for (int ch = 0; ch < channels; ++ch)
            input.push_back (testing_support::randomWeights (frames, 11u + (uint32_t) ch, 0.4f));
        testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes (input, 48000, 32, true));
        return input;
    }
};

TEST_P (HostRender, OutputMatchesTheProcessorInProcess)
{
    // The stereo case ends in a partial block, as 256 does not divide 9000; the mono case is
    // exactly 90 blocks of 100.
    const struct
    {
        int channels, block;
    } cases[] = { { 2, 256 }, { 1, 100 } };

    const std::vector<std::pair<const char*, float>> settings = {
        { "input", 3.0f },
        { "output", -6.0f },
        { "delayOn", 1.0f },
        { "delayTime", 120.0f },
        { "delayMix", 40.0f },
        { "reverbOn", 1.0f },
        { "reverbDecay", 1.5f },
        { "gate", -70.0f },
    };
    // Each option begins with a space, so the string can follow the channel count directly. Both
    // sides take their values from the one list and cannot drift apart.
    std::string options;
    for (const auto& [id, value] : settings)
        options += std::string (" --set ") + id + "=" + juce::String (value).toStdString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, blocks of " << c.block);
        const auto input = writeInput (c.channels);
        const auto result = render (GetParam().bundle, folder / "in.wav", folder / "out.wav",
                                    "--block " + std::to_string (c.block) + " --channels " + std::to_string (c.channels) + options);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // Frames are compared by index below, which only holds if the plug-in adds no latency.
        EXPECT_EQ (testing_support::reportedValue (result.output, "latency"), 0.0);

        const auto expected = renderInProcess (input, c.block, settings, GetParam().settingsBeforePrepare);
        // An LV2 bundle keeps its stereo ports: mono input reaches both and the chain averages it
        // to the same mono signal, so the mean of its two outputs is what a mono bus gives.
        auto rendered = result.audio;
        if (rendered.size() == 2 && expected.size() == 1)
        {
            // Left 0.2 and right 0.4 would give 0.3 in the first channel; the second is then
            // dropped so that the channel counts agree.
            for (size_t i = 0; i < rendered[0].size(); ++i)
                rendered[0][i] = (rendered[0][i] + rendered[1][i]) * 0.5f;
            rendered.resize (1);
        }

        ASSERT_EQ (rendered.size(), expected.size());
        for (size_t ch = 0; ch < expected.size(); ++ch)
        {
            ASSERT_EQ (rendered[ch].size(), expected[ch].size());
            // Stops at the first frame that differs instead of reporting thousands. The tolerance
            // leaves room for rounding between two builds of the same processing.
            for (size_t i = 0; i < expected[ch].size(); ++i)
                ASSERT_NEAR (rendered[ch][i], expected[ch][i], 1e-5f) << "channel " << ch << ", frame " << i;
        }
    }
}

TEST_P (HostRender, HostSeesTheTailAndRefusesUnknownParameters)
{
    writeInput (2, 480);
    // One switch is given as `on` and the other as `1`, so both spellings pass through the option
    // parser.
    const auto result = render (GetParam().bundle, folder / "in.wav", folder / "out.wav",
                                "--set delayOn=on --set delayTime=1200 --set delayFeedback=90 --set reverbOn=1 --set reverbDecay=2");
    ASSERT_EQ (result.exitCode, 0) << result.output;
    if (GetParam().reportsTail)
        EXPECT_NEAR (testing_support::reportedValue (result.output, "reported tail"), 10.0, 1e-3);

    const auto unknown = render (GetParam().bundle, folder / "in.wav", folder / "out.wav", "--set volume=3");
    // The exit code alone could come from some other failure, so the message has to name the
    // refused ID as well.
    EXPECT_NE (unknown.exitCode, 0);
    EXPECT_NE (unknown.output.find ("no parameter with the ID volume"), std::string::npos) << unknown.output;
}

TEST_P (HostRender, SavedStateRestoresTheParameters)
{
    const auto input = writeInput (2);
    const auto saved = render (GetParam().bundle, folder / "in.wav", folder / "first.wav",
                               "--set output=-12 --set input=6 --state-out '" + (folder / "state.bin").string() + "'");
    ASSERT_EQ (saved.exitCode, 0) << saved.output;

    // No `--set` here: the values can only come from the state file.
    const auto restored = render (GetParam().bundle, folder / "in.wav", folder / "second.wav",
                                  "--state-in '" + (folder / "state.bin").string() + "'");
    ASSERT_EQ (restored.exitCode, 0) << restored.output;
    ASSERT_EQ (restored.audio.size(), saved.audio.size());
    // Compared exactly, unlike the in-process case, since the same binary renders the same input
    // twice. The next check rules out a plug-in that merely passes its input through.
    EXPECT_EQ (restored.audio[0], saved.audio[0]);
    EXPECT_NE (saved.audio[0], input[0]);
}

// Each architecture registers itself from its own object file at start-up; a plug-in binary that
// dropped one would refuse those captures. Every kind is loaded into the built binary as the amp.
TEST_P (HostRender, EveryArchitectureLoadsInTheBuiltBinary)
{
    using nlohmann::json;
    using testing_support::modelDocument;
    using testing_support::randomWeights;

    const json linear = modelDocument ("Linear", { { "receptive_field", 4 }, { "bias", false } }, { 0.5f, 0.25f, 0, 0 });
    // The weight counts follow from the configurations. LSTM: 4 x 16 x (1 + 16 + 1) = 1152 for the
    // gates, 32 for the initial states and 17 for the head make 1201. ConvNet, with kernels of
    // two: 48 for the first layer, 3 x 528 for the others and 17 for the head make 1649. Change a
    // size and its count changes too. The last two kinds only wrap the linear model, so their own
    // weight lists are empty.
    const std::pair<const char*, json> documents[] {
        { "Linear", linear },
        { "LSTM", modelDocument ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 16 } },
                                 randomWeights (1201, 1, 0.3f)) },
        { "ConvNet", modelDocument ("ConvNet", { { "channels", 16 }, { "dilations", { 1, 2, 4, 8 } }, { "batchnorm", false }, { "activation", "Tanh" } },
                                    randomWeights (1649, 2, 0.2f)) },
        { "WaveNet", modelDocument ("WaveNet", testing_support::standardCaptureConfig (3),
                                    randomWeights (testing_support::standardCaptureWeightCount (3), 3, 0.2f)) },
        { "Sequential", modelDocument ("Sequential", { { "models", { linear, linear } } }, {}) },
        { "SlimmableContainer",
          modelDocument ("SlimmableContainer", { { "submodels", { { { "max_value", 1.0 }, { "model", linear } } } } }, {}) },
    };

    writeInput (1, 2048);
    // An empty library keeps captures installed on the machine out of the test.
    std::filesystem::create_directories (folder / "library");
    for (const auto& [architecture, document] : documents)
    {
        const auto file = folder / (std::string (architecture) + ".nam");
        testing_support::writeText (file, document.dump());
        // A failed load through KESTRUNE_MODEL is printed as a problem line.
        const auto environment = "KESTRUNE_LIBRARY=" + testing_support::shellQuoted ((folder / "library").string())
                                 + " KESTRUNE_MODEL=" + testing_support::shellQuoted (file.string());
        const auto result = testing_support::renderWithHost (KESTRUNE_RENDER, GetParam().bundle, folder / "in.wav",
                                                             folder / "out.wav", "--offline", environment);
        EXPECT_EQ (result.exitCode, 0) << architecture << ": " << result.output;
        // A render can exit with 0 although the model was refused, so the output is searched too.
        // Both checks are EXPECT, which lets the remaining architectures run after one fails.
        EXPECT_EQ (result.output.find ("problem"), std::string::npos) << architecture << ": " << result.output;
    }
}

// The format name becomes the suffix of each test, as in
// `Formats/HostRender.SavedStateRestoresTheParameters/LV2`, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Formats, HostRender, testing::ValuesIn (renderFormats),
                          [] (const testing::TestParamInfo<RenderFormat>& info) { return std::string (info.param.name); });
} // namespace
