// The effect at host rates other than 48 kHz through the built VST3 in kestrune-render: the host is
// told the capture stage's latency, an impulse arrives exactly that many samples late, and the whole
// chain (two standard captures, a cabinet, delay and reverb) renders as it does in-process.

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "amp/plugin/PluginProcessor.h"
#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
/** `environment` is put before the command: "NAME='value' ..." assignments for the plug-in's hooks. */
testing_support::RenderOutcome renderVst3 (const std::filesystem::path& input, const std::filesystem::path& output,
                                           const std::string& options, const std::string& environment = {})
{
    // The played part only: it is compared with the processor run over the input.
    return testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_VST3, input, output, "--no-tail " + options, environment);
}

// Reads the number after "latency: " in the tool's output; the 9 is the length of that label, and
// stoi stops at the first character that is not part of the number. Without the label the result
// is -1, which matches no expected latency.
int reportedLatency (const std::string& text)
{
    const auto at = text.find ("latency: ");
    return at == std::string::npos ? -1 : std::stoi (text.substr (at + 9));
}

/** The processor in-process at `rate`, stereo, delay and reverb on; offline when asked. */
std::vector<float> renderInProcess (const std::vector<float>& input, double rate, int block, int& latency,
                                    bool offline = false)
{
    KestruneProcessor processor;
    processor.setNonRealtime (offline);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    // Parameter values are normalised here, so 1.0 is the on position of a switch. Both are set
    // before prepareToPlay.
    for (const auto* id : { "delayOn", "reverbOn" })
        processor.apvts.getParameter (id)->setValueNotifyingHost (1.0f);

    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    // Read only after prepareToPlay, since the latency depends on the rate: the tests expect 66
    // samples at 44100 and 100 at 96000.
    latency = processor.getLatencySamples();

    std::vector<float> output (input.size());
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, input.size() - start);
        juce::AudioBuffer<float> buffer (2, n);
        // Both channels get the same signal, as in the stereo files the tests write, and only the
        // left output is kept for comparison.
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, n);
        processor.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, output.begin() + (long) start);
    }
    return output;
}

TEST (HostRenderAtOtherRates, HostSeesTheLatencyAndTheImpulseArrivesThatLate)
{
    const struct
    {
        int rate, latency;
    } cases[] = { { 44100, 66 }, { 96000, 100 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        testing_support::TempFolder folder;
        // A quarter of a second is 11025 or 24000 frames, which leaves ample room for an impulse
        // at 1000 and its delay.
        std::vector<float> input ((size_t) c.rate / 4, 0.0f);
        input[1000] = 0.5f;
        testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ input, input }, (uint32_t) c.rate, 32, true));

        const auto result = renderVst3 (folder / "in.wav", folder / "out.wav", "--block 128 --set delayOn=1 --set reverbOn=1");
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (reportedLatency (result.output), c.latency);
        ASSERT_EQ (result.audio.size(), 2u);
        const auto& left = result.audio[0];
        ASSERT_EQ (left.size(), input.size());

        // The input is silent up to frame 1000, so these first samples must be exactly zero, with
        // no tolerance.
        for (int n = 0; n < c.latency; ++n)
            ASSERT_EQ (left[(size_t) n], 0.0f) << n;
        // Compared by magnitude, so an impulse of inverted polarity is found too. The peak is
        // expected at 1066 for 44100 and at 1100 for 96000.
        const auto peak = std::max_element (left.begin(), left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - left.begin(), 1000 + c.latency);

        int inProcessLatency = 0;
        const auto expected = renderInProcess (input, c.rate, 128, inProcessLatency);
        // Checked before the samples, because a different latency would shift one signal against
        // the other and make every later mismatch misleading.
        EXPECT_EQ (inProcessLatency, c.latency);
        for (size_t n = 0; n < left.size(); ++n)
            ASSERT_NEAR (left[n], expected[n], 1e-6f) << n;
    }
}

/** The standard capture shape: 8 channels, one 23-layer array, kernel 6 (two of 15). */
nlohmann::json standardCapture (uint32_t seed)
{
    // Entry i of this list, of the dilations and of the activations describes layer i, so all
    // three need 23 entries. The two kernels of 15 are at indices 14 and 15, with dilations 1 and
    // 13.
    const std::vector<int> kernelSizes = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    const std::vector<int> dilations = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    nlohmann::json activation = nlohmann::json::array();
    for (int i = 0; i < 23; ++i)
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    const nlohmann::json layerArray = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", 8 },
        { "bottleneck", 8 },
        { "kernel_sizes", kernelSizes },
        { "dilations", dilations },
        { "activation", activation },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
    };
    const long c = 8;
    // The count must fit the shape above: 8 for the input layer; per layer a bias, a condition
    // input and a 1x1 with its bias, 23 * 88 = 2024; the kernels, 64 * 156 = 9984; the head, 16 *
    // 8 = 128, then its bias and the scale. That makes 12146, so a change to the channels, kernels
    // or layers must be carried into this formula.
    const long weights = c + 23L * (c + c + c * c + c) + c * c * (21L * 6 + 2L * 15) + 16L * c + 2;
    auto values = testing_support::randomWeights ((size_t) weights, seed, 0.15f);
    // The last weight is the output scale, set to the 1.0 that head_scale declares instead of a
    // random value.
    values.back() = 1.0f;
    return testing_support::modelDocument ("WaveNet", { { "layers", nlohmann::json::array ({ layerArray }) }, { "head_scale", 1.0 } },
                                           values);
}

TEST (HostRenderAtOtherRates, WholeChainAt44100MatchesTheProcessorInProcess)
{
    testing_support::TempFolder folder;
    // Different seeds make the pedal and the amp two different captures.
    testing_support::writeText (folder / "pedal.nam", standardCapture (1).dump());
    testing_support::writeText (folder / "amp.nam", standardCapture (2).dump());

    std::vector<float> response (44100);
    // A direct sound of 0.8 followed by a decaying sine. The sine is zero at i = 0, so the first
    // sample is exactly 0.8.
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = (i == 0 ? 0.8f : 0.0f) + 0.2f * std::sin (0.05f * (float) i) * std::exp (-8.0f * (float) i / 44100.0f);
    testing_support::writeBytes (folder / "cab.wav", testing_support::wavBytes ({ response }, 44100, 32, true));

    auto input = testing_support::randomWeights (22050, 9, 0.3f);
    testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ input, input }, 44100, 32, true));

    const std::pair<const char*, std::filesystem::path> hooks[] = {
        { "KESTRUNE_PEDAL", folder / "pedal.nam" }, { "KESTRUNE_MODEL", folder / "amp.nam" }, { "KESTRUNE_CAB", folder / "cab.wav" }
    };
    std::string environment;
    // The quotes keep a path with spaces in one piece, and the trailing space separates each
    // assignment from the next one or from the command.
    for (const auto& [name, file] : hooks)
        environment += std::string (name) + "='" + file.string() + "' ";

    const auto result = renderVst3 (folder / "in.wav", folder / "out.wav", "--offline --block 128 --set delayOn=1 --set reverbOn=1",
                                    environment);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (reportedLatency (result.output), 66);
    ASSERT_EQ (result.audio.size(), 2u);

    // The host process got these on its command line; the in-process processor reads this
    // process's environment, so they must be set before it is constructed.
    for (const auto& [name, file] : hooks)
        setenv (name, file.c_str(), 1);
    int latency = 0;
    const auto expected = renderInProcess (input, 44100.0, 128, latency, true);
    // Cleared at once, so that later tests in this process do not pick up these files.
    for (const auto& [name, file] : hooks)
        unsetenv (name);

    EXPECT_EQ (latency, 66);
    const auto& left = result.audio[0];
    ASSERT_EQ (left.size(), expected.size());
    double energy = 0.0;
    for (size_t n = 0; n < left.size(); ++n)
    {
        ASSERT_NEAR (left[n], expected[n], 1e-5f) << n;
        energy += (double) left[n] * left[n];
    }
    // Until the latency has passed only the cabinet's FFT rounding can show.
    for (int n = 0; n < latency; ++n)
        ASSERT_LT (std::abs (left[(size_t) n]), 1e-6f) << n;
    // Two silent renders would also agree sample by sample. Over 22050 frames an energy of 1 is an
    // RMS level of about 0.007, so this shows that the chain really played.
    EXPECT_GT (energy, 1.0);
}
} // namespace
