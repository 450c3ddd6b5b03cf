#pragma once

// Shared pieces of the effect's tests: capture documents assembled in code, and a small host
// around KestruneProcessor.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "amp/plugin/PluginProcessor.h"
#include "support/ModelFixtures.h"

namespace amptest
{
/** A Linear capture document: one impulse response per lane, each `taps` long. */
inline nlohmann::json linearDocument (const std::vector<float>& taps, int inChannels = 1, int outChannels = 1,
                                      double sampleRate = 48000.0)
{
    const int responses = inChannels == outChannels ? 1 : std::max (inChannels, outChannels);
    std::vector<float> weights;
    for (int r = 0; r < responses; ++r)
        weights.insert (weights.end(), taps.begin(), taps.end());

    nlohmann::json config = { { "receptive_field", (int) taps.size() }, { "bias", false }, { "in_channels", inChannels }, { "out_channels", outChannels } };
    return testing_support::modelDocument ("Linear", config, weights, "0.5.4", sampleRate);
}

/** Writes a capture that multiplies its input by `gain`. */
inline juce::File writeGainCapture (const std::filesystem::path& file, float gain, double sampleRate = 48000.0)
{
    testing_support::writeText (file, linearDocument ({ gain }, 1, 1, sampleRate).dump());
    return juce::File (file.string());
}

/** Writes a 16-bit mono cabinet response. */
inline juce::File writeCabinet (const std::filesystem::path& file, const std::vector<float>& response, uint32_t rate = 48000)
{
    testing_support::writeBytes (file, testing_support::wavBytes ({ response }, rate, 16, false));
    return juce::File (file.string());
}

/** Writes a mono response in another container, through libsndfile: `format` is a libsndfile
    format such as SF_FORMAT_AIFF | SF_FORMAT_PCM_24. */
inline juce::File writeAudioFile (const std::filesystem::path& file, const std::vector<float>& samples, int format, int rate = 48000)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* out = sf_open (file.c_str(), SFM_WRITE, &info);
    EXPECT_NE (out, nullptr) << sf_strerror (nullptr);
    if (out != nullptr)
    {
        EXPECT_EQ (sf_writef_float (out, samples.data(), (sf_count_t) samples.size()), (sf_count_t) samples.size());
        sf_close (out);
    }
    return juce::File (file.string());
}

/** The processor with the calls a host makes around it. */
struct Rig
{
    KestruneProcessor processor;

    void prepare (double rate, int block, int channels = 2, bool offline = false)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.setNonRealtime (offline);
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    /** Sets a parameter in its own units, as a host or the editor would. */
    void set (const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** Runs `samples` through the processor on every input channel as the same signal, in blocks of
        `block`, and returns output channel 0. */
    std::vector<float> run (const std::vector<float>& samples, int block, int channels = 2)
    {
        std::vector<float> out;
        for (size_t start = 0; start < samples.size(); start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, samples.size() - start);
            juce::AudioBuffer<float> buffer (channels, n);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, samples[start + (size_t) i]);
            process (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }
        return out;
    }
};

inline std::vector<float> constant (size_t n, float value) { return std::vector<float> (n, value); }

inline std::vector<float> noise (size_t n, uint32_t seed, float scale = 0.5f)
{
    return testing_support::randomWeights (n, seed, scale);
}
} // namespace amptest
