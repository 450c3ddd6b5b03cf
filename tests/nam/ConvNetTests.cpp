/*
 * Tests the nam::convnet model by comparing its output with a plain double-precision evaluation of
 * the same network, then checks weight counts, bad configurations, allocation during processing
 * and odd sizes. ReferenceConvNet draws random parameters from a seed, and its config and weights
 * feed build, which returns a model to run on the same input as the reference. Since both sides
 * come from one set of parameters, the layout written by weights must agree with the arithmetic in
 * run. Tests expecting a refusal go through errorOf, which turns the exception into text, with
 * "(no error)" standing for a successful build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nam/convnet.h"
#include "nam/get_dsp.h"
#include "support/AllocationCounter.h"
#include "support/Blocks.h"
#include "support/ModelFixtures.h"
#include "support/Errors.h"

using nlohmann::json;

namespace
{
// A ConvNet described layer by layer in double precision; `weights()` lays it out as a model
// document's flat list, and `run` evaluates it directly over a whole signal.
struct ReferenceConvNet
{
    // One dilated convolution with two taps, followed by tanh. It carries both a bias and batch
    // norm parameters, but the batchnorm flag decides which of them is exported and evaluated.
    struct Block
    {
        int in = 0, dilation = 1;
        // Tap 0 multiplies the sample `dilation` frames back and tap 1 the current one.
        std::vector<std::vector<std::vector<double>>> w; // [tap][out][in], zero outside the groups
        std::vector<double> bias, mean, var, gamma, beta;
        double epsilon = 0.0;
    };

    // groups must divide both inChannels and channels, because the group sizes come from integer
    // division and a remainder would leave channels without weights.
    ReferenceConvNet (int inChannels, int outChannels, int channels, std::vector<int> dilations, bool batchnorm,
                      int groups, uint32_t seed)
        : inChannels (inChannels), outChannels (outChannels), channels (channels), batchnorm (batchnorm), groups (groups)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> u (-0.7, 0.7), positive (0.2, 2.0);
        for (size_t b = 0; b < dilations.size(); ++b)
        {
            Block block;
            // The first block reads the raw input; later ones read the previous block's output, so
            // their input width is channels.
            block.in = b == 0 ? inChannels : channels;
            block.dilation = dilations[b];
            block.w.assign (2, std::vector<std::vector<double>> ((size_t) channels, std::vector<double> ((size_t) block.in, 0.0)));
            // Each group connects its own slice of inputs to its own slice of outputs. With 2
            // inputs, 8 channels and 2 groups, inG is 1 and outG is 4, so output 5 (g = 1, o = 1)
            // reads input 1 only.
            const int inG = block.in / groups, outG = channels / groups;
            for (int g = 0; g < groups; ++g)
                for (int o = 0; o < outG; ++o)
                    for (int i = 0; i < inG; ++i)
                        for (int k = 0; k < 2; ++k)
                            block.w[(size_t) k][(size_t) (g * outG + o)][(size_t) (g * inG + i)] = u (rng);
            for (int c = 0; c < channels; ++c)
            {
                // The bias is drawn even when batch norm is on, which keeps the random sequence,
                // and so the other parameters, the same in both modes for a given seed.
                block.bias.push_back (u (rng));
                block.mean.push_back (u (rng));
                // The variance goes under a square root and divides, so it is drawn from a range
                // well above zero.
                block.var.push_back (positive (rng));
                block.gamma.push_back (u (rng) * 2.0);
                block.beta.push_back (u (rng));
            }
            block.epsilon = 1e-3;
            blocks.push_back (block);
        }
        head.assign ((size_t) outChannels, std::vector<double> ((size_t) channels));
        for (auto& row : head)
            for (auto& v : row)
                v = u (rng);
        for (int k = 0; k < outChannels; ++k)
            headBias.push_back (u (rng));
    }

    std::vector<float> weights() const
    {
        // The order here is the file format: per block the convolution, then batch norm values or
        // biases, and after the last block the head. For the convolution the tap index runs
        // fastest, so the two taps of one output and input pair sit side by side. Entries outside
        // the groups are skipped, not written as zeros.
        std::vector<float> w;
        for (const auto& block : blocks)
        {
            const int inG = block.in / groups, outG = channels / groups;
            for (int g = 0; g < groups; ++g)
                for (int o = 0; o < outG; ++o)
                    for (int i = 0; i < inG; ++i)
                        for (int k = 0; k < 2; ++k)
                            w.push_back ((float) block.w[(size_t) k][(size_t) (g * outG + o)][(size_t) (g * inG + i)]);
            if (batchnorm)
            {
                // Four arrays with one value per channel, followed by a single epsilon for the
                // whole block: 4 * 16 + 1 = 65 values for 16 channels.
                for (const auto* v : { &block.mean, &block.var, &block.gamma, &block.beta })
                    for (double x : *v)
                        w.push_back ((float) x);
                w.push_back ((float) block.epsilon);
            }
            else
            {
                for (double x : block.bias)
                    w.push_back ((float) x);
            }
        }
        for (const auto& row : head)
            for (double x : row)
                w.push_back ((float) x);
        for (double x : headBias)
            w.push_back ((float) x);
        return w;
    }

    std::vector<std::vector<double>> run (const std::vector<std::vector<float>>& x) const
    {
        // The frame count comes from the first channel, so x needs at least one channel and the
        // others must be as long.
        const size_t frames = x[0].size();
        std::vector<std::vector<double>> signal;
        for (const auto& c : x)
            signal.emplace_back (c.begin(), c.end());
        for (const auto& block : blocks)
        {
            std::vector<std::vector<double>> y ((size_t) channels, std::vector<double> (frames));
            for (size_t o = 0; o < (size_t) channels; ++o)
                for (size_t t = 0; t < frames; ++t)
                {
                    // With batch norm the convolution has no bias of its own, since beta already
                    // supplies the offset.
                    double s = batchnorm ? 0.0 : block.bias[o];
                    for (size_t i = 0; i < (size_t) block.in; ++i)
                    {
                        // Frames before the start count as silence. With dilation 3, frame 2 reads
                        // 0.0 and frame 3 reads frame 0. The comparison before the subtraction
                        // also keeps the unsigned index from wrapping.
                        const double old = t >= (size_t) block.dilation ? signal[i][t - (size_t) block.dilation] : 0.0;
                        s += block.w[0][o][i] * old + block.w[1][o][i] * signal[i][t];
                    }
                    // Normalisation sits between the convolution and tanh; applying it after tanh
                    // would give a different network.
                    if (batchnorm)
                        s = (s - block.mean[o]) / std::sqrt (block.var[o] + block.epsilon) * block.gamma[o] + block.beta[o];
                    y[o][t] = std::tanh (s);
                }
            // The signal is replaced only once the whole block is done, because the delayed tap
            // still needs the old input.
            signal = y;
        }
        std::vector<std::vector<double>> out ((size_t) outChannels, std::vector<double> (frames));
        for (size_t k = 0; k < (size_t) outChannels; ++k)
            for (size_t t = 0; t < frames; ++t)
            {
                // The head mixes the channels of a single frame, with no delay and no activation,
                // so outputs may go beyond the -1 to 1 range of tanh.
                double s = headBias[k];
                for (size_t c = 0; c < (size_t) channels; ++c)
                    s += head[k][c] * signal[c][t];
                out[k][t] = s;
            }
        return out;
    }

    // The dilations must be the ones given to the constructor. Different values in a list of equal
    // length would leave the weight count unchanged, so only the output would reveal the mismatch.
    json config (const std::vector<int>& dilations) const
    {
        return {
            { "channels", channels },
            { "dilations", dilations },
            { "batchnorm", batchnorm },
            { "activation", "Tanh" },
            { "groups", groups },
            { "in_channels", inChannels },
            { "out_channels", outChannels },
        };
    }

    int inChannels, outChannels, channels;
    bool batchnorm;
    int groups;
    std::vector<Block> blocks;
    std::vector<std::vector<double>> head;
    std::vector<double> headBias;
};

// Leaves out groups and the input and output channel counts. The tests pair it with reference
// weights for one input, one output and one group, so they rely on those being the defaults.
json standardConfig (bool batchnorm)
{
    return { { "channels", 16 }, { "dilations", { 1, 2, 4, 8 } }, { "batchnorm", batchnorm }, { "activation", "Tanh" } };
}

// Either step may throw: creating the configuration or creating the model from the weights.
std::unique_ptr<nam::DSP> build (const json& config, std::vector<float> weights, double rate = 48000.0)
{
    return nam::convnet::create_config (config, rate)->create (std::move (weights), rate);
}

std::string errorOf (const json& config, std::vector<float> weights)
{
    // The lambda moves the weights out, so it can only be run once.
    return testing_support::errorOf ([&] { build (config, std::move (weights)); });
}

// Processes x in blocks of random lengths from 1 to maxBlock.
std::vector<std::vector<float>> runRandomBlocks (nam::DSP& model, const std::vector<std::vector<float>>& x, int maxBlock,
                                                 uint32_t seed)
{
    // A fixed seed makes the block lengths repeatable, so a failure at a given frame can be
    // reproduced.
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> length (1, maxBlock);
    return testing_support::processInBlocks (model, x, [&] { return length (rng); });
}
} // namespace

TEST (ConvNet, MatchesDoublePrecisionReferenceOverRandomBlocks)
{
    struct Case
    {
        const char* name;
        int in, out, channels;
        std::vector<int> dilations;
        bool batchnorm;
        int groups;
        int resetSize; // 0: never reset
        int maxBlock;
    };
    // The last two cases pass blocks longer than the model was prepared for: up to 300 frames
    // after a reset for 16, and up to 500 with no reset at all.
    const std::vector<Case> cases {
        { "standard with batch norm", 1, 1, 16, { 1, 2, 4, 8 }, true, 1, 64, 64 },
        { "standard with bias", 1, 1, 16, { 1, 2, 4, 8 }, false, 1, 64, 64 },
        { "stereo, grouped", 2, 2, 8, { 3, 1, 16 }, false, 2, 32, 32 },
        { "blocks larger than prepared", 1, 2, 6, { 2, 5 }, true, 1, 16, 300 },
        { "never reset", 1, 1, 4, { 1, 7 }, false, 1, 0, 500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ReferenceConvNet reference (c.in, c.out, c.channels, c.dilations, c.batchnorm, c.groups, 17);
        auto model = build (reference.config (c.dilations), reference.weights());
        if (c.resetSize > 0)
        {
            // The reference starts with zeros in the history of every block. Running silence
            // through the model first would leave tanh of the biases in the later blocks instead,
            // so prewarming is turned off before Reset.
            model->SetPrewarmOnReset (false);
            model->Reset (48000.0, c.resetSize);
        }
        std::vector<std::vector<float>> x;
        // Each channel gets its own seed, so swapped or mixed-up inputs would show in the stereo
        // case.
        for (int ch = 0; ch < c.in; ++ch)
            x.push_back (testing_support::randomWeights (3000, 100 + (uint32_t) ch, 0.9f));

        const auto y = runRandomBlocks (*model, x, c.maxBlock, 5);
        const auto expected = reference.run (x);
        for (size_t k = 0; k < expected.size(); ++k)
            for (size_t t = 0; t < expected[k].size(); ++t)
                ASSERT_NEAR (y[k][t], expected[k][t], 1e-4) << "output " << k << " frame " << t;
    }
}

TEST (ConvNet, WeightCountsAreExact)
{
    const auto withNorm = ReferenceConvNet (1, 1, 16, { 1, 2, 4, 8 }, true, 1, 3).weights();
    const auto withBias = ReferenceConvNet (1, 1, 16, { 1, 2, 4, 8 }, false, 1, 3).weights();
    // The convolutions take 2 * 16 + 3 * (2 * 16 * 16) = 1568 values and the head 16 + 1 = 17.
    // Batch norm adds 4 * 65 = 260, giving 1845; biases add 4 * 16 = 64, giving 1649. The short
    // length 1828 used below is the full list without its head.
    ASSERT_EQ (withNorm.size(), 1845u);
    ASSERT_EQ (withBias.size(), 1649u);
    EXPECT_NO_THROW (build (standardConfig (true), withNorm));
    EXPECT_NO_THROW (nam::get_dsp (testing_support::modelDocument ("ConvNet", standardConfig (false), withBias)));

    auto longer = withNorm;
    longer.push_back (0.5f);
    EXPECT_EQ (errorOf (standardConfig (true), longer), "Didn't touch all the weights when initializing ConvNet");

    // Lists short by one value or by whole sections are refused before anything past the end is read.
    for (size_t size : { (size_t) 1844, (size_t) 1828, (size_t) 100, (size_t) 0 })
        EXPECT_NE (errorOf (standardConfig (true), std::vector<float> (withNorm.begin(), withNorm.begin() + (long) size)),
                   "(no error)")
            << size;
    // The bias-free list is too short for a model with biases.
    EXPECT_NE (errorOf (standardConfig (false), std::vector<float> (withBias.begin(), withBias.end() - 1)), "(no error)");
}

TEST (ConvNet, ReceptiveFieldAndPrewarmCount)
{
    auto model = build (standardConfig (false), ReferenceConvNet (1, 1, 16, { 1, 2, 4, 8 }, false, 1, 3).weights());
    // Casting to a reference throws if the factory returned another type, which fails the test.
    auto& convnet = dynamic_cast<nam::convnet::ConvNet&> (*model);
    // With two taps per block, an output frame depends on itself and 1 + 2 + 4 + 8 = 15 earlier
    // frames, 16 in total. The 8 expected next equals the last dilation, not that sum.
    EXPECT_EQ (convnet.GetPrewarmSamples(), 16);
    EXPECT_EQ (convnet.GetReceptiveField(), 8);
    EXPECT_EQ (convnet.GetNumInputChannels(), 1);
    EXPECT_EQ (convnet.GetNumOutputChannels(), 1);
}

TEST (ConvNet, BatchNormIsFoldedIntoGainAndOffset)
{
    std::vector<float> w { 1.0f, 3.0f, 2.0f, 0.5f, 1.0f }; // mean, var, weight, bias, epsilon
    auto it = w.begin();
    // The constructor advances the iterator past what it reads, here 4 * 1 + 1 = 5 values, which
    // is why it must end at w.end().
    const nam::convnet::BatchNorm norm (1, it, w.end());
    EXPECT_EQ (it, w.end());
    // The gain is 2 / sqrt(3 + 1) = 1 and the offset is 0.5 - 1 * 1 = -0.5, so an input of 4
    // becomes 3.5.
    EXPECT_FLOAT_EQ (norm.gain (0), 1.0f);
    EXPECT_FLOAT_EQ (norm.offset (0), -0.5f);

    // Rows are channels and columns are frames. The 9s on either side show that only column 1 is
    // changed, so the range from 1 to 2 excludes its end.
    Eigen::MatrixXf x (1, 3);
    x << 9.0f, 4.0f, 9.0f;
    norm.process_ (x, 1, 2);
    EXPECT_FLOAT_EQ (x (0, 1), 3.5f);
    EXPECT_FLOAT_EQ (x (0, 0), 9.0f);
    EXPECT_FLOAT_EQ (x (0, 2), 9.0f);
}

TEST (ConvNet, RefusesBadConfigurations)
{
    const auto weights = ReferenceConvNet (1, 1, 16, { 1, 2, 4, 8 }, false, 1, 3).weights();
    auto without = [] (const char* key) {
        json c = standardConfig (false);
        c.erase (key);
        return c;
    };
    auto with = [] (const char* key, json value) {
        json c = standardConfig (false);
        c[key] = value;
        return c;
    };
    // Each case changes one key of a configuration that these weights fit. The activation case
    // differs from the valid "Tanh" only in its capital letter, so names are case-sensitive.
    const std::vector<std::pair<const char*, json>> cases {
        { "no channels", without ("channels") },
        { "no dilations", without ("dilations") },
        { "no batchnorm", without ("batchnorm") },
        { "no activation", without ("activation") },
        { "empty dilations", with ("dilations", json::array()) },
        { "zero dilation", with ("dilations", { 1, 0 }) },
        { "batchnorm as a number", with ("batchnorm", 0) },
        { "unknown activation", with ("activation", "tanh") },
        { "channels 0", with ("channels", 0) },
        { "groups not dividing", with ("groups", 3) },
        { "no input channels", with ("in_channels", 0) },
        { "no output channels", with ("out_channels", 0) },
        { "huge dilation", with ("dilations", { 1, 2000000000 }) },
        { "config not an object", json ("ConvNet") },
    };
    for (const auto& [name, config] : cases)
        EXPECT_NE (errorOf (config, weights), "(no error)") << name;

    // The loop accepts any error, while this check pins the message to the channel count.
    EXPECT_EQ (errorOf (with ("out_channels", 0), weights), "Channel counts must be positive");
}

TEST (ConvNet, ProcessDoesNotAllocate)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    const ReferenceConvNet reference (1, 1, 16, { 1, 2, 4, 8 }, true, 1, 3);
    auto model = build (reference.config ({ 1, 2, 4, 8 }), reference.weights());
    model->ResetAndPrewarm (48000.0, 128);
    std::vector<float> x = testing_support::randomWeights (1000, 1), y (1000);
    float* in[] = { x.data() };
    float* out[] = { y.data() };
    // Counting begins after the model, its buffers and the test signals exist, since allocation is
    // allowed up to that point.
    testing_support::AllocationCounter counter;
    model->process (in, out, 128);
    model->process (in, out, 3);
    model->process (in, out, 1000); // longer than prepared: runs in slices
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (ConvNet, CraftedSizesNeverCrash)
{
    // Awkward shapes with weight lists of several lengths either build a model that runs or are
    // refused with an exception.
    std::vector<float> x (300, 0.5f), y0 (300), y1 (300);
    // The extremes press on size arithmetic: 1 << 24 channels in two successive blocks would need
    // 2^48 weights per tap, and 2147483647 is the largest 32-bit int, so adding to it overflows.
    for (int channels : { -1, 0, 1, 2, 3, 1 << 24 })
        for (const auto& dilations : std::vector<std::vector<int>> { { 1 }, { 2, -1 }, { 0 }, { 2147483647 } })
            for (int groups : { -1, 0, 1, 2 })
                for (int inChannels : { 0, 1, 2 })
                    for (size_t length : { (size_t) 0, (size_t) 5, (size_t) 13, (size_t) 40 })
                    {
                        // Batch norm is tied to the longest weight list, which covers both modes
                        // without another loop.
                        const json config {
                            { "channels", channels },
                            { "dilations", dilations },
                            { "batchnorm", length == 40 },
                            { "activation", "ReLU" },
                            { "groups", groups },
                            { "in_channels", inChannels },
                            { "out_channels", 2 },
                        };
                        std::unique_ptr<nam::DSP> model;
                        try
                        {
                            model = build (config, testing_support::randomWeights (length, 1));
                        }
                        catch (const std::exception&)
                        {
                            continue;
                        }
                        // Two input pointers are passed whatever inChannels is, and both may share
                        // x because it is only read. The outputs need separate buffers.
                        float* in[] = { x.data(), x.data() };
                        float* out[] = { y0.data(), y1.data() };
                        model->SetPrewarmOnReset (false);
                        model->Reset (48000.0, 64);
                        // 300 frames fill the buffers exactly and exceed the 64 prepared for.
                        model->process (in, out, 300);
                    }
}
