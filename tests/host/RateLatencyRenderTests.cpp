// The effect at host rates other than 48 kHz through the built VST3 in kestrune-render: the host is
// told the capture stage's latency, and the rendered output is the in-process chain's, delayed by
// exactly that many samples.

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "amp/PluginProcessor.h"
#include "support/ModelFixtures.h"

namespace
{
struct Rendered
{
    int exitCode = -1;
    std::string text;
    std::vector<std::vector<float>> audio;
};

Rendered renderVst3 (const std::filesystem::path& input, const std::filesystem::path& output, const std::string& options)
{
    const auto command = std::string ("'") + KESTRUNE_RENDER + "' '" + KESTRUNE_VST3 + "' '" + input.string() + "' '"
                         + output.string() + "' " + options + " 2>&1";
    Rendered result;
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (::popen (command.c_str(), "r"), ::pclose);
    if (pipe == nullptr)
        return result;

    std::array<char, 512> chunk {};
    while (std::fgets (chunk.data(), (int) chunk.size(), pipe.get()) != nullptr)
        result.text += chunk.data();

    const int status = ::pclose (pipe.release());
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    if (result.exitCode == 0 && std::filesystem::exists (output))
        result.audio = testing_support::readWav (output);
    return result;
}

int reportedLatency (const std::string& text)
{
    const auto at = text.find ("latency: ");
    return at == std::string::npos ? -1 : std::stoi (text.substr (at + 9));
}

/** The processor in-process at `rate`, stereo, delay and reverb on. */
std::vector<float> renderInProcess (const std::vector<float>& input, double rate, int block, int& latency)
{
    KestruneProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    for (const auto* id : { "delayOn", "reverbOn" })
        processor.apvts.getParameter (id)->setValueNotifyingHost (1.0f);

    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    latency = processor.getLatencySamples();

    std::vector<float> output (input.size());
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, input.size() - start);
        juce::AudioBuffer<float> buffer (2, n);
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
        std::vector<float> input ((size_t) c.rate / 4, 0.0f);
        input[1000] = 0.5f;
        testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ input, input }, (uint32_t) c.rate, 32, true));

        const auto result = renderVst3 (folder / "in.wav", folder / "out.wav", "--block 128 --set delayOn=1 --set reverbOn=1");
        ASSERT_EQ (result.exitCode, 0) << result.text;
        EXPECT_EQ (reportedLatency (result.text), c.latency);
        ASSERT_EQ (result.audio.size(), 2u);
        const auto& left = result.audio[0];
        ASSERT_EQ (left.size(), input.size());

        for (int n = 0; n < c.latency; ++n)
            ASSERT_EQ (left[(size_t) n], 0.0f) << n;
        const auto peak = std::max_element (left.begin(), left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - left.begin(), 1000 + c.latency);

        int inProcessLatency = 0;
        const auto expected = renderInProcess (input, c.rate, 128, inProcessLatency);
        EXPECT_EQ (inProcessLatency, c.latency);
        for (size_t n = 0; n < left.size(); ++n)
            ASSERT_NEAR (left[n], expected[n], 1e-6f) << n;
    }
}
} // namespace
