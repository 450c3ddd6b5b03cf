/*
 * Checks the impulse-response model `nam::Linear` against a plain convolution and against values
 * worked out by hand. Signals are held as Channels, one vector per channel; run sends them through
 * process block by block, impulse makes the probe signal and convolve computes the reference.
 * Models are built directly, through the config parser or through get_dsp, and tests that depend
 * on a processing rate or block size call Reset before run. The active path is reported as a
 * number, 1 for direct convolution and 2 for the partitioned FFT.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "nam/get_dsp.h"
#include "nam/linear.h"
#include "support/AllocationCounter.h"
#include "support/ModelFixtures.h"
#include "support/Errors.h"

using nam::Linear;
using nam::LinearImplementation;
using testing_support::randomWeights;

namespace
{
using testing_support::errorOf;
using Channels = std::vector<std::vector<float>>;

// Feeds the signal in consecutive blocks and relies on the model to carry its history from one to
// the next. With 300 frames and a block of 37 there are eight full blocks (296 frames) and a last
// one of 4. The block must be positive, and the input needs at least one channel, with the others
// no shorter than the first.
Channels run (nam::DSP& model, const Channels& input, int block)
{
    const size_t frames = input[0].size();
    Channels output ((size_t) model.GetNumOutputChannels(), std::vector<float> (frames));
    std::vector<float*> ins (input.size()), outs (output.size());
    for (size_t position = 0; position < frames; position += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, frames - position);
        // process takes pointers to non-const floats for its inputs, hence the cast; the caller's
        // signal stays intact as long as process does not write through them.
        for (size_t c = 0; c < ins.size(); ++c)
            ins[c] = const_cast<float*> (input[c].data()) + position;
        for (size_t c = 0; c < outs.size(); ++c)
            outs[c] = output[c].data() + position;
        model.process (ins.data(), outs.data(), n);
    }
    return output;
}

// Sets frame 0 of each channel to 1, so the output of a linear filter is its own response. frames
// must be at least 1.
Channels impulse (int channels, size_t frames)
{
    Channels x ((size_t) channels, std::vector<float> (frames, 0.0f));
    for (auto& c : x)
        c[0] = 1.0f;
    return x;
}

// The reference filter: y[t] is the sum of h[m] * x[t - m], where input before frame 0 counts as
// zero because m stops at t. With h {1, 0.5} and x {2, 4} the result is {2, 5}, as 1 * 4 + 0.5 * 2
// = 5.
std::vector<float> convolve (const std::vector<float>& x, const float* h, size_t taps)
{
    std::vector<float> y (x.size());
    for (size_t t = 0; t < x.size(); ++t)
    {
        // Summed in double, so the reference adds little rounding error of its own and is rounded
        // to float once at the end.
        double sum = 0.0;
        for (size_t m = 0; m < taps && m <= t; ++m)
            sum += (double) h[m] * x[t - m];
        y[t] = (float) sum;
    }
    return y;
}

} // namespace

// Lane routing: in == out filters every channel with the one response; one input fans out to
// several responses; several inputs through their own responses sum into one output.
TEST (Linear, ChannelLayoutsRouteLanesAndBiases)
{
    struct Case
    {
        // responses is the number of impulse responses in the weight list, which may be smaller
        // than the number of channels.
        int in, out, responses;
        // Empty means that the model is built with the bias flag off.
        std::vector<float> biases; // as stored in the weight list
    };
    const size_t taps = 4;
    for (const auto& c : { Case { 2, 2, 1, { 0.5f } }, Case { 1, 2, 2, { 0.5f, -1.0f } }, Case { 2, 1, 2, { 0.75f } },
                           Case { 1, 1, 1, {} } })
    {
        // Order of the weight list: all taps of the first response, then those of the next, and
        // the biases at the end.
        auto weights = randomWeights (taps * (size_t) c.responses, 3u);
        weights.insert (weights.end(), c.biases.begin(), c.biases.end());
        Channels input;
        // Each channel gets its own seed, so swapped inputs would change the result.
        for (int i = 0; i < c.in; ++i)
            input.push_back (randomWeights (300, 10u + (uint32_t) i));

        for (auto impl : { LinearImplementation::Direct, LinearImplementation::PartitionedFFT })
        {
            Linear model (c.in, c.out, (int) taps, ! c.biases.empty(), weights, 48000.0, impl);
            // The enumerator values equal the path numbers, which makes this comparison possible.
            // An ASSERT, because comparing outputs says little when the wrong path ran.
            ASSERT_EQ (model.GetActivePath(), (int) impl);
            // 37 does not divide the 300 frames and is not a power of two, so block edges fall at
            // uneven offsets.
            const auto output = run (model, input, 37);

            for (int o = 0; o < c.out; ++o)
            {
                // A single stored bias applies to all outputs; otherwise each output has its own.
                const float bias = c.biases.empty() ? 0.0f : c.biases[c.biases.size() == 1 ? 0 : (size_t) o];
                std::vector<float> expected (input[0].size(), bias);
                // There are as many lanes as the larger channel count: 1x2 has two lanes that both
                // read input 0, and 2x1 has two lanes that both add into output 0.
                for (int lane = 0; lane < std::max (c.in, c.out); ++lane)
                {
                    if ((c.out == 1 ? 0 : lane) != o)
                        continue;
                    // A single response is shared by all lanes, as in the 2x2 case; otherwise lane
                    // r uses the taps starting at r * 4.
                    const int r = c.responses == 1 ? 0 : lane;
                    const auto y = convolve (input[(size_t) (c.in == 1 ? 0 : lane)], weights.data() + (size_t) r * taps, taps);
                    for (size_t t = 0; t < y.size(); ++t)
                        expected[t] += y[t];
                }
                for (size_t t = 0; t < expected.size(); ++t)
                    ASSERT_NEAR (output[(size_t) o][t], expected[t], 1e-5)
                        << c.in << "x" << c.out << " path " << (int) impl << " output " << o << " frame " << t;
            }
        }
    }
}

TEST (Linear, RefusesInvalidLayouts)
{
    struct Case
    {
        int in, out, rf;
        bool bias;
        // The number of values in the weight list, each of them 0.1, since only the count matters
        // for these errors.
        size_t weights;
        const char* message;
    };
    const int big = std::numeric_limits<int>::max();
    // Count examples: 1x2 with 4 taps and biases needs 2 * 4 + 2 = 10 values, not 9, and 2x2
    // shares one response, so it needs 4 and not 8. The last row has the right count, so its size
    // is what gets refused: 32 lanes of 2^22 taps make 2^27.
    for (const auto& c : {
             Case { 2, 3, 4, false, 12, "Linear requires equal channel counts or one input/output channel" },
             Case { 1, 2, 4, true, 9, "Linear parameter count does not match impulse responses and output biases" },
             Case { 2, 2, 4, false, 8, "Linear parameter count does not match impulse responses and output biases" },
             // 2 x (2^31 - 1) taps + 2 biases is 0 in 32-bit arithmetic: must not pass for an empty list.
             Case { 1, 2, big, true, 0, "Linear parameter count does not match impulse responses and output biases" },
             Case { 1, 1, 0, false, 0, "Linear receptive field must be at least 1" },
             Case { 0, 1, 4, false, 4, "Channel counts must be positive" },
             // One shared response, but every lane would keep 2^22 taps of history and state.
             Case { 32, 32, 1 << 22, false, 1 << 22, "Linear model is too large" },
         })
    {
        const std::vector<float> weights (c.weights, 0.1f);
        EXPECT_EQ (errorOf ([&] { Linear (c.in, c.out, c.rf, c.bias, weights, 48000.0); }), c.message)
            << c.in << "x" << c.out << " rf " << c.rf;
    }
}

TEST (Linear, ParsesConfiguration)
{
    // Only the length and the bias flag are given; the two channel counts and the implementation
    // show their defaults.
    const auto config = nam::linear::parse_config_json ({ { "receptive_field", 12 }, { "bias", true } }, 48000.0);
    EXPECT_EQ (config.receptive_field, 12);
    EXPECT_TRUE (config.bias);
    EXPECT_EQ (config.in_channels, 1);
    EXPECT_EQ (config.out_channels, 1);
    EXPECT_EQ (config.implementation, LinearImplementation::Auto);

    // Letter case does not matter, and the FFT name is accepted with an underscore or a hyphen.
    // Two further names select the direct path.
    const std::pair<const char*, LinearImplementation> names[] = {
        { "auto", LinearImplementation::Auto },
        { "Direct", LinearImplementation::Direct },
        { "LEGACY", LinearImplementation::Direct },
        { "old", LinearImplementation::Direct },
        { "FFT", LinearImplementation::PartitionedFFT },
        { "partitioned_fft", LinearImplementation::PartitionedFFT },
        { "Partitioned-FFT", LinearImplementation::PartitionedFFT },
    };
    for (const auto& [text, value] : names)
        EXPECT_EQ (nam::linear::parse_implementation (text), value) << text;
    EXPECT_EQ (errorOf ([] { nam::linear::parse_implementation ("Fast"); }), "Unsupported Linear implementation: Fast");

    // Sizes that would wrap or make no sense are refused while parsing.
    for (const nlohmann::json& bad : { nlohmann::json { { "receptive_field", 0 }, { "bias", false } },
                                       nlohmann::json { { "receptive_field", 4294967297LL }, { "bias", false } },
                                       nlohmann::json { { "receptive_field", 4 }, { "bias", false }, { "out_channels", 1LL << 33 } } })
        EXPECT_THROW (nam::linear::parse_config_json (bad, 48000.0), std::runtime_error) << bad.dump();

    // Missing keys and wrong types surface as exceptions of the JSON library, while sizes out of
    // range are runtime errors. Among the sizes above, 4294967297 is 2^32 + 1 and would wrap to 1
    // in 32 bits, and 2^33 would wrap to 0.
    EXPECT_THROW (nam::linear::parse_config_json ({ { "bias", false } }, 48000.0), nlohmann::json::exception);
    EXPECT_THROW (nam::linear::parse_config_json ({ { "receptive_field", 4 }, { "bias", "yes" } }, 48000.0),
                  nlohmann::json::exception);

    auto parsed = nam::ConfigParserRegistry::instance().parse (
        "Linear", { { "receptive_field", 2 }, { "bias", false }, { "implementation", "fft" } }, 48000.0);
    // Uses another rate than the parse call, so the check below shows that the model takes the one
    // given to create.
    auto model = parsed->create ({ 1.0f, 0.5f }, 44100.0);
    // Two taps would select the direct path by length, so path 2 proves that the setting from the
    // config reached the model.
    EXPECT_EQ (dynamic_cast<Linear&> (*model).GetActivePath(), 2);
    EXPECT_EQ (model->GetExpectedSampleRate(), 44100.0);
}

TEST (Linear, ChoosesThePathByLengthAndConfiguration)
{
    struct Case
    {
        int taps;
        LinearImplementation impl;
        int path;
    };
    // With Auto, 1024 taps is the last length on the direct path and 1025 the first on the FFT. An
    // explicit choice ignores the length in both directions.
    for (const auto& c : { Case { 1024, LinearImplementation::Auto, 1 }, Case { 1025, LinearImplementation::Auto, 2 },
                           Case { 16, LinearImplementation::PartitionedFFT, 2 }, Case { 2000, LinearImplementation::Direct, 1 } })
    {
        Linear model (1, 1, c.taps, false, randomWeights ((size_t) c.taps, 1u), 48000.0, c.impl);
        EXPECT_EQ (model.GetActivePath(), c.path) << c.taps;
        EXPECT_EQ (model.GetFFTState() != nullptr, c.path == 2) << c.taps;
    }

    // A reset that resamples past the switch point moves the model onto the engine, and back.
    Linear model (1, 1, 1000, false, randomWeights (1000, 2u), 48000.0);
    // Doubling the rate doubles the 1000 taps to 2000, which is above 1024.
    model.Reset (96000.0, 64);
    EXPECT_EQ (model.GetReceptiveField(), 2000);
    EXPECT_EQ (model.GetActivePath(), 2);
    model.Reset (48000.0, 64);
    EXPECT_EQ (model.GetActivePath(), 1);
    // The engine state must be gone again, since its presence goes together with path 2.
    EXPECT_EQ (model.GetFFTState(), nullptr);
}

TEST (Linear, DirectImpulseReproducesTheTapsExactly)
{
    for (int taps : { 1, 5, 700, 1024 })
    {
        const auto weights = randomWeights ((size_t) taps, (uint32_t) taps);
        Linear model (1, 1, taps, false, weights, 48000.0, LinearImplementation::Direct);
        model.Reset (48000.0, 64);
        const auto output = run (model, impulse (1, (size_t) taps + 50), 64)[0];
        // Can be exact: each output frame is one tap times 1 plus products with zero, so nothing
        // is rounded.
        EXPECT_TRUE (std::equal (weights.begin(), weights.end(), output.begin())) << taps;
        EXPECT_TRUE (std::all_of (output.begin() + taps, output.end(), [] (float v) { return v == 0.0f; })) << taps;
    }
}

TEST (Linear, ResamplesFromTheLoadedResponse)
{
    Linear model (1, 1, 3, false, { 1.0f, 0.5f, 0.25f }, 48000.0);
    model.Reset (96000.0, 16);
    // At twice the rate the taps are halved to keep the gain. Even positions are half the loaded
    // taps; those in between follow (-a + 9b + 9c - d) / 16, with zeros outside the response. The
    // second value is (0 + 9 * 1 + 9 * 0.5 - 0.25) / 16 = 0.828125, halved to 0.4140625.
    const std::vector<float> doubled { 0.5f, 0.4140625f, 0.25f, 0.1796875f, 0.125f, 0.0546875f };
    EXPECT_EQ (model.GetImpulseResponses()[0], doubled);
    EXPECT_EQ (model.GetPrewarmSamples(), 6);
    // The two extra frames show that the output falls to zero after six taps. run shortens its
    // single block from 16 to 8 frames.
    EXPECT_EQ (run (model, impulse (1, 8), 16)[0], (std::vector<float> { 0.5f, 0.4140625f, 0.25f, 0.1796875f, 0.125f, 0.0546875f, 0, 0 }));

    model.Reset (48000.0, 16);
    // Exact equality holds because each reset starts from the taps as loaded; resampling the six
    // current taps back would not guarantee that.
    EXPECT_EQ (model.GetImpulseResponses()[0], (std::vector<float> { 1.0f, 0.5f, 0.25f }));
    EXPECT_EQ (model.GetReceptiveField(), 3);

    // An unknown training rate never resamples.
    Linear unknown (1, 1, 3, false, { 1.0f, 0.5f, 0.25f }, -1.0);
    unknown.Reset (96000.0, 16);
    EXPECT_EQ (unknown.GetImpulseResponses()[0], (std::vector<float> { 1.0f, 0.5f, 0.25f }));
}

TEST (Linear, ResetErrorsLeaveTheModelUntouched)
{
    const auto weights = randomWeights (40, 4u);
    Linear model (1, 1, 40, false, weights, 48000.0);
    // Sets the state that each failing reset below has to leave in place: block size 32 at 48000.
    model.Reset (48000.0, 32);
    const auto probe = randomWeights (100, 5u);

    struct Case
    {
        double rate;
        int block;
        const char* message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& c : { Case { 0.0, 32, "Linear processing sample rate must be finite and positive" },
                           Case { -1.0, 32, "Linear processing sample rate must be finite and positive" },
                           Case { inf, 32, "Linear processing sample rate must be finite and positive" },
                           Case { std::nan (""), 32, "Linear processing sample rate must be finite and positive" },
                           Case { 48000.0, -1, "Linear maximum buffer size must be non-negative" },
                           Case { 1e300, 32, "Resampled Linear impulse response is too large" },
                           // Would need a 2^31-tap response: refused before resampling allocates it.
                           Case { 48000.0 * (1 << 23), 32, "Linear input buffer is too large" },
                           Case { 48000.0, 1 << 26, "Linear input buffer is too large" } })
    {
        EXPECT_EQ (errorOf ([&] { model.Reset (c.rate, c.block); }), c.message) << c.rate << " " << c.block;
        // Checked after every row, because a reset that stored a value before validating would
        // show up here.
        EXPECT_EQ (model.GetImpulseResponses()[0], weights);
        EXPECT_EQ (model.GetMaxBufferSize(), 32);
        EXPECT_EQ (model.GetExternalSampleRate(), 48000.0);
    }
    EXPECT_THROW (model.SetMaxBufferSize (-1), std::length_error);

    // A training rate of 0 is accepted at construction and refused by Reset; among the rates that
    // are not positive, -1 is the one that means unknown.
    Linear untrained (1, 1, 3, false, { 1.0f, 0.5f, 0.25f }, 0.0);
    EXPECT_FALSE (untrained.SupportsArbitrarySampleRate());
    EXPECT_EQ (errorOf ([&] { untrained.Reset (48000.0, 32); }),
               "Linear training sample rate must be finite and positive, or unknown (-1)");

    EXPECT_TRUE (model.SupportsArbitrarySampleRate());
    EXPECT_FALSE (Linear (1, 1, 3, false, { 1, 0, 0 }, -1.0).SupportsArbitrarySampleRate());
    EXPECT_FALSE (Linear (1, 1, 3, false, { 1, 0, 0 }, inf).SupportsArbitrarySampleRate());
}

// prewarm processes nothing; it clears the history (and the engine), so earlier input never leaks.
TEST (Linear, PrewarmClearsTheHistory)
{
    for (auto impl : { LinearImplementation::Direct, LinearImplementation::PartitionedFFT })
    {
        const auto weights = randomWeights (1500, 6u);
        Linear model (1, 1, 1500, false, weights, 48000.0, impl);
        EXPECT_EQ (model.GetPrewarmSamples(), 1500);
        model.Reset (48000.0, 128);
        // The output is dropped; 3000 frames of noise are twice the response length, so the whole
        // history is filled.
        run (model, Channels { randomWeights (3000, 7u) }, 128);
        model.prewarm();
        // Without the clearing, the noise would ring on into the first 1499 frames. The run goes
        // 100 frames beyond the response to check for silence as well.
        const auto output = run (model, impulse (1, 1600), 128)[0];
        for (size_t t = 0; t < output.size(); ++t)
            ASSERT_NEAR (output[t], t < weights.size() ? weights[t] : 0.0f, 2e-6) << (int) impl << " frame " << t;
    }
}

TEST (Linear, ProcessAllocatesNothing)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    // One length on each side of the switch at 1024 taps, so both paths are measured.
    for (int taps : { 300, 48000 })
    {
        auto weights = randomWeights (2 * (size_t) taps, 8u);
        weights.push_back (0.1f);
        weights.push_back (0.2f);
        Linear model (1, 2, taps, true, weights, 48000.0);
        // Resetting may allocate, so it has to happen before the counter is created, as do the
        // buffers below.
        model.ResetAndPrewarm (48000.0, 512);

        std::vector<float> in (512), out0 (512), out1 (512);
        float* ins[] = { in.data() };
        float* outs[] = { out0.data(), out1.data() };
        testing_support::AllocationCounter counter;
        for (int i = 0; i < 400; ++i)
        {
            in[0] = (float) (i % 3) - 1.0f;
            // Mixes block sizes up to the 512 announced in the reset: calls 0, 1 and 2 process 1,
            // 64 and 512 frames. Blocks thus start at changing offsets.
            model.process (ins, outs, i % 5 == 0 ? 1 : (i % 2 == 0 ? 512 : 64));
        }
        EXPECT_EQ (counter.allocations(), 0u) << taps;
        EXPECT_EQ (counter.frees(), 0u) << taps;
    }
}

// Through the loader: an in-memory document, and an impulse-response WAV file that is resampled
// from its own rate to the processing rate.
TEST (Linear, LoadsThroughGetDsp)
{
    // Values 0 to 3 and 4 to 7 are the two responses, and 8 and 9 are the biases of the two
    // outputs.
    const auto weights = randomWeights (8 + 2, 9u);
    auto document = testing_support::modelDocument (
        "Linear", { { "receptive_field", 4 }, { "bias", true }, { "in_channels", 1 }, { "out_channels", 2 } }, weights);
    auto model = nam::get_dsp (document);
    ASSERT_NE (dynamic_cast<Linear*> (model.get()), nullptr);
    EXPECT_EQ (model->GetNumOutputChannels(), 2);
    model->ResetAndPrewarm (48000.0, 16);
    const auto output = run (*model, impulse (1, 6), 16);
    // Frame 0 of the second output is its first tap plus its bias. By frame 5 the four taps have
    // passed, so the bias remains alone.
    EXPECT_FLOAT_EQ (output[1][0], weights[4] + weights[9]);
    EXPECT_FLOAT_EQ (output[1][5], weights[9]);

    document["config"]["implementation"] = "fast";
    EXPECT_EQ (errorOf ([&] { nam::get_dsp (document); }), "Unsupported Linear implementation: fast");

    testing_support::TempFolder folder;
    std::vector<float> ir (100, 0.0f);
    ir[0] = 0.5f;
    ir[10] = -0.25f;
    testing_support::writeBytes (folder / "cab.wav", testing_support::wavBytes ({ ir }, 44100, 32, true));
    auto cab = nam::get_dsp (folder / "cab.wav");
    EXPECT_EQ (cab->GetExpectedSampleRate(), 44100.0);
    cab->ResetAndPrewarm (48000.0, 64);
    EXPECT_EQ (cab->GetPrewarmSamples(), 109); // ceil(100 x 48000 / 44100)
    const auto& responses = dynamic_cast<Linear&> (*cab).GetImpulseResponses();
    // The taps are scaled by the ratio of the old rate to the new one: 0.5 * 44100 / 48000 =
    // 0.459375. This offsets the larger number of taps.
    EXPECT_FLOAT_EQ (responses[0][0], 0.5f * 44100.0f / 48000.0f);
}
