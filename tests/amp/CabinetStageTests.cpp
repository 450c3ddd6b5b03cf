// The cabinet stage against the framework's convolution, the engine it replaced: the same file,
// the same host rate and blocks give the same output within float precision (trimming, resampling
// and normalisation included), and a newly loaded response fades in as the framework's does.

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "amp/dsp/CabinetStage.h"
#include "support/ModelFixtures.h"

namespace
{
std::vector<float> decayingNoise (int length, int silentHead, int silentTail, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.9f, 0.9f);
    std::vector<float> taps ((size_t) (silentHead + length + silentTail), 0.0f);
    for (int i = 0; i < length; ++i)
        taps[(size_t) (silentHead + i)] = dist (rng) * std::exp (-4.0f * (float) i / (float) length);
    return taps;
}

juce::File writeResponse (const testing_support::TempFolder& folder, const std::string& name,
                          const std::vector<float>& taps, uint32_t rate)
{
    testing_support::writeBytes (folder / name, testing_support::wavBytes ({ taps }, rate, 32, true));
    return juce::File ((folder / name).string());
}

std::vector<float> uniformNoise (size_t n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

std::vector<float> runFramework (const juce::File& file, double rate, int block, const std::vector<float>& input)
{
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { 2048 } };
    convolution.loadImpulseResponse (file, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::yes, 0,
                                     juce::dsp::Convolution::Normalise::yes);
    convolution.prepare ({ rate, (juce::uint32) block, 1 }); // reads the queued file and installs it
    auto output = input;
    for (size_t at = 0; at < output.size(); at += (size_t) block)
    {
        float* channel = output.data() + at;
        juce::dsp::AudioBlock<float> audio (&channel, 1, std::min<size_t> ((size_t) block, output.size() - at));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
    }
    return output;
}

std::vector<float> runStage (CabinetStage& stage, int block, const std::vector<float>& input, bool offline)
{
    auto output = input;
    for (size_t at = 0; at < output.size(); at += (size_t) block)
    {
        stage.beginBlock (offline);
        stage.process (output.data() + at, (int) std::min<size_t> ((size_t) block, output.size() - at));
    }
    return output;
}

double worstRelativeDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double peak = 1e-30, worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        peak = std::max (peak, (double) std::abs (b[i]));
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    }
    return worst / peak;
}
} // namespace

// Short responses (run directly) and long ones (partitioned), at the file's rate and resampled,
// with silence to trim at both ends, prepared before and after the file is queued.
TEST (CabinetStage, MatchesTheFrameworkConvolution)
{
    struct Case
    {
        int length, silentHead, silentTail;
        uint32_t fileRate;
        double hostRate;
        int block;
        bool queueFirst;
    };
    const Case cases[] = {
        { 300, 0, 0, 48000, 48000.0, 64, false },
        { 3000, 40, 500, 48000, 48000.0, 128, true },
        { 20000, 0, 100, 44100, 48000.0, 256, false },
        { 48000, 7, 0, 48000, 44100.0, 128, true },
        { 900, 3, 3, 96000, 48000.0, 33, false },
    };
    testing_support::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << " file " << c.fileRate << " host " << c.hostRate
                                         << " block " << c.block);
        const auto file = writeResponse (folder, "ir" + std::to_string (c.length) + ".wav",
                                         decayingNoise (c.length, c.silentHead, c.silentTail, (uint32_t) c.length),
                                         c.fileRate);
        const auto input = uniformNoise ((size_t) (c.length + 20 * c.block + 3000), 5u);
        const auto expected = runFramework (file, c.hostRate, c.block, input);

        CabinetStage stage;
        if (c.queueFirst)
        {
            stage.queue (file);
            stage.prepare (c.hostRate, c.block);
        }
        else
        {
            stage.prepare (c.hostRate, c.block);
            stage.queue (file);
        }
        ASSERT_TRUE (stage.isLoaded());
        const auto output = runStage (stage, c.block, input, true);
        EXPECT_LE (worstRelativeDifference (output, expected), 2e-6);
    }
}

// A response arriving while audio runs fades in over 50 ms, from the plain signal for the first one
// and from the old response after that, with the framework's gain curve; the new engine starts
// from silence at the switch, the old one runs on until the fade ends.
TEST (CabinetStage, NewResponsesFadeInOverFiftyMilliseconds)
{
    testing_support::TempFolder folder;
    const auto a = writeResponse (folder, "a.wav", decayingNoise (2000, 0, 0, 1u), 48000);
    const auto b = writeResponse (folder, "b.wav", decayingNoise (2000, 0, 0, 2u), 48000);
    const int block = 128, fadeLength = 2400;
    const auto input = uniformNoise (4 * 48000, 9u);

    // What one response alone makes of the input heard from `start` on.
    const auto heardFrom = [&] (const juce::File& file, size_t start) {
        auto late = input;
        std::fill (late.begin(), late.begin() + (std::ptrdiff_t) start, 0.0f);
        CabinetStage alone;
        alone.queue (file);
        alone.prepare (48000.0, block);
        return runStage (alone, block, late, true);
    };

    CabinetStage stage;
    stage.prepare (48000.0, block);
    auto output = input;
    size_t at = 0;
    // Plays blocks (as a host keeps playing while the loader works) until the output changes.
    const auto playUntilSwitched = [&] (const std::vector<float>& unchanged) -> size_t {
        for (; at + (size_t) block <= output.size(); at += (size_t) block)
        {
            stage.beginBlock (false);
            stage.process (output.data() + at, block);
            for (size_t i = at; i < at + (size_t) block; ++i)
                if (std::abs (output[i] - unchanged[i]) > 1e-6f) // beyond the rounding of another block phase
                {
                    const size_t start = at;
                    at += (size_t) block;
                    return start;
                }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return at;
    };
    const auto playOn = [&] (size_t until) {
        for (; at < until; at += (size_t) block)
        {
            stage.beginBlock (false);
            stage.process (output.data() + at, block);
        }
    };
    const auto expectFade = [&] (const std::vector<float>& from, const std::vector<float>& to, size_t start) {
        juce::LinearSmoothedValue<float> gain;
        gain.reset (48000.0, 0.05);
        gain.setCurrentAndTargetValue (1.0f);
        gain.setTargetValue (0.0f);
        for (size_t i = start; i < start + (size_t) fadeLength + 1000; ++i)
        {
            const float g = gain.getNextValue();
            ASSERT_NEAR (output[i], from[i] * g + to[i] * (1.0f - g), 2e-5f) << "sample " << i - start << " of the fade at " << start << " from " << from[i] << " to " << to[i];
        }
    };

    stage.queue (a);
    const size_t startA = playUntilSwitched (input);
    ASSERT_LT (startA + 20000, output.size()) << "the loader never delivered";
    const auto wetA = heardFrom (a, startA);
    playOn (startA + 8000);
    expectFade (input, wetA, startA);

    stage.queue (b);
    const size_t startB = playUntilSwitched (wetA);
    ASSERT_LT (startB + 8000, output.size()) << "the loader never delivered";
    playOn (output.size());
    expectFade (wetA, heardFrom (b, startB), startB);
}

// Offline, a response queued between blocks is heard from the next block on, without a fade; a
// response queued while a fade still runs follows once that fade has ended, with a fade of its own.
TEST (CabinetStage, QueuedResponsesArriveOfflineAtTheNextBlockAndOnlineAfterARunningFade)
{
    testing_support::TempFolder folder;
    const auto a = writeResponse (folder, "a.wav", decayingNoise (3000, 0, 0, 3u), 48000);
    const auto b = writeResponse (folder, "b.wav", decayingNoise (3000, 0, 0, 4u), 48000);
    const int block = 128, fadeLength = 2400;
    const auto input = uniformNoise (2 * 48000, 10u);

    const auto alone = [&] (const juce::File& file, size_t start) {
        auto late = input;
        std::fill (late.begin(), late.begin() + (std::ptrdiff_t) start, 0.0f);
        CabinetStage stage;
        stage.queue (file);
        stage.prepare (48000.0, block);
        return runStage (stage, block, late, true);
    };
    const auto play = [&] (CabinetStage& stage, std::vector<float>& output, size_t from, size_t to, bool offline) {
        for (size_t at = from; at < to; at += (size_t) block)
        {
            stage.beginBlock (offline);
            stage.process (output.data() + at, block);
        }
    };

    {
        SCOPED_TRACE ("offline");
        CabinetStage stage;
        stage.queue (a);
        stage.prepare (48000.0, block);
        auto output = input;
        const size_t switchAt = 40 * (size_t) block;
        play (stage, output, 0, switchAt, true);
        stage.queue (b);
        play (stage, output, switchAt, output.size(), true);

        // Until the switch A alone; after it B alone, started from silence at the switch.
        const auto wetA = alone (a, 0), wetB = alone (b, switchAt);
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ (output[i], i < switchAt ? wetA[i] : wetB[i]) << "sample " << i;
    }

    {
        SCOPED_TRACE ("online, during a fade");
        CabinetStage stage;
        stage.prepare (48000.0, block);
        auto output = input;
        stage.queue (a);
        // Waits for A's hand-over (its fade starts at that block), then queues B at once.
        size_t at = 0;
        const auto changed = [&] (size_t start) {
            for (size_t i = start; i < start + (size_t) block; ++i)
                if (std::abs (output[i] - input[i]) > 1e-6f)
                    return true;
            return false;
        };
        for (bool switched = false; ! switched && at < output.size() / 2; at += (size_t) block)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            stage.beginBlock (false);
            stage.process (output.data() + at, block);
            switched = changed (at);
        }
        ASSERT_LT (at, output.size() / 2) << "the builder never delivered A";
        const size_t startA = at - (size_t) block;
        stage.queue (b);

        // B arrives only after A's fade has ended (until then the output is A's fade, then A), and
        // then fades in from A.
        const auto wetA = alone (a, startA);
        auto heardA = wetA;
        juce::LinearSmoothedValue<float> fadeA;
        fadeA.reset (48000.0, 0.05);
        fadeA.setCurrentAndTargetValue (1.0f);
        fadeA.setTargetValue (0.0f);
        for (size_t i = startA; i < startA + (size_t) fadeLength; ++i)
        {
            const float g = fadeA.getNextValue();
            heardA[i] = input[i] * g + wetA[i] * (1.0f - g);
        }
        size_t startB = 0;
        for (; at < output.size(); at += (size_t) block)
        {
            stage.beginBlock (false);
            stage.process (output.data() + at, block);
            for (size_t i = at; startB == 0 && i < at + (size_t) block; ++i)
                if (std::abs (output[i] - heardA[i]) > 2e-5f)
                    startB = at;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        ASSERT_NE (startB, 0u) << "B was never heard";
        EXPECT_GE (startB, startA + (size_t) fadeLength);
        ASSERT_LT (startB + (size_t) fadeLength, output.size());

        const auto wetB = alone (b, startB);
        juce::LinearSmoothedValue<float> gain;
        gain.reset (48000.0, 0.05);
        gain.setCurrentAndTargetValue (1.0f);
        gain.setTargetValue (0.0f);
        for (size_t i = startB; i < startB + (size_t) fadeLength + 1000; ++i)
        {
            const float g = gain.getNextValue();
            ASSERT_NEAR (output[i], wetA[i] * g + wetB[i] * (1.0f - g), 2e-5f) << "sample " << i - startB << " of B's fade";
        }
    }
}
