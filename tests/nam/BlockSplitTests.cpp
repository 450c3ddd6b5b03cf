// Every architecture, loaded from a document as a host loads it, gives the same bits however the
// stream is cut into blocks and whatever block size the model is prepared for, prewarm included.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/slimmable.h"
#include "nam/wavenet/config.h"
#include "nam/wavenet/model.h"
#include "support/Blocks.h"
#include "support/ModelFixtures.h"

using nlohmann::json;

namespace
{
json lstm (int layers, int inputSize, int hidden, int in, int out, uint32_t seed)
{
    size_t n = (size_t) (out * hidden + out);
    for (int l = 0; l < layers; ++l)
        n += (size_t) (4 * hidden * ((l == 0 ? inputSize : hidden) + hidden) + 6 * hidden);
    return testing_support::modelDocument (
        "LSTM", { { "num_layers", layers }, { "input_size", inputSize }, { "hidden_size", hidden }, { "in_channels", in }, { "out_channels", out } },
        testing_support::randomWeights (n, seed, 0.5f));
}

json convnet (int channels, const std::vector<int>& dilations, bool batchnorm, int groups, int in, int out, uint32_t seed)
{
    auto weights = testing_support::randomWeights (4096, seed, 0.5f);
    size_t n = 0;
    for (size_t b = 0; b < dilations.size(); ++b)
    {
        n += (size_t) (2 * channels * (b == 0 ? in : channels) / groups);
        // The bias, or batch normalisation's mean, variance, scale and offset per channel and then
        // epsilon (the variance and epsilon positive).
        for (int v = 0; v < (batchnorm ? 4 * channels + 1 : channels); ++v, ++n)
            if (batchnorm && (v / channels == 1 || v == 4 * channels))
                weights[n] = std::abs (weights[n]) + 0.1f;
    }
    weights.resize (n + (size_t) (out * channels + out));
    return testing_support::modelDocument (
        "ConvNet",
        { { "channels", channels }, { "dilations", dilations }, { "batchnorm", batchnorm }, { "activation", "Tanh" }, { "groups", groups }, { "in_channels", in }, { "out_channels", out } },
        weights);
}

// One input; one output, or one response and bias per output.
json linear (int taps, uint32_t seed, int out = 1)
{
    auto weights = testing_support::randomWeights ((size_t) (out * taps + out), seed, 0.1f);
    return testing_support::modelDocument ("Linear", { { "receptive_field", taps }, { "bias", true }, { "out_channels", out } },
                                           weights);
}

json waveNetArray (int input, int channels, int bottleneck, const std::vector<int>& kernels,
                   const std::vector<int>& dilations, const std::vector<std::string>& gating, int headSize, int headKernel = 3)
{
    return { { "input_size", input },
             { "condition_size", 1 },
             { "channels", channels },
             { "bottleneck", bottleneck },
             { "kernel_sizes", kernels },
             { "dilations", dilations },
             { "activation", "Tanh" },
             { "gating_mode", gating },
             { "layer1x1", { { "active", true }, { "groups", 1 } } },
             { "head1x1", { { "active", false }, { "out_channels", 1 }, { "groups", 1 } } },
             { "head", { { "out_channels", headSize }, { "kernel_size", headKernel }, { "bias", true } } } };
}

// The weight count from the runtime's own accounting of the parsed arrays and head.
json wavenet (const json& config, uint32_t seed)
{
    json plain = config;
    for (auto& array : plain["layers"])
        array.erase ("slimmable");
    const auto parsed = nam::wavenet::parse_config_json (plain, 48000.0);
    int64_t n = 1; // head_scale
    for (const auto& params : parsed.layer_array_params)
        n += nam::wavenet::detail::LayerArray (params).get_num_weights();
    if (parsed.head_params)
        n += nam::wavenet::detail::Head (*parsed.head_params).get_num_weights();
    return testing_support::modelDocument ("WaveNet", config, testing_support::randomWeights ((size_t) n, seed, 0.3f));
}

struct Case
{
    std::string name;
    json document;
    double slimmableSize = -1.0; // chosen before the reset when not negative
    int frames = 5000; // of input
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    all.push_back ({ "Linear", linear (37, 1) });
    // The partitioned engine: one tier after the head, two, and three with a spread one (the input
    // runs past the start of every tier).
    all.push_back ({ "Linear 3001 taps, 2 out", linear (3001, 21, 2), -1.0, 6000 });
    all.push_back ({ "Linear 4096 taps", linear (4096, 22), -1.0, 7000 });
    all.push_back ({ "Linear 48000 taps", linear (48000, 23), -1.0, 12000 });
    // Hidden sizes: a group of four tiles of eight units and a tile on its own; two layers of one
    // tile; three layers of partly used tiles with several input and output channels.
    all.push_back ({ "LSTM 1 x 40", lstm (1, 1, 40, 1, 1, 2) });
    all.push_back ({ "LSTM 2 x 8", lstm (2, 1, 8, 1, 1, 3) });
    all.push_back ({ "LSTM 3 x 13, 2 in, 3 out", lstm (3, 2, 13, 2, 3, 4) });
    all.push_back ({ "ConvNet", convnet (5, { 1, 2, 4, 8, 16 }, false, 1, 1, 1, 5) });
    all.push_back ({ "ConvNet batchnorm, 16 channels", convnet (16, { 1, 2, 4, 8 }, true, 1, 1, 1, 6) });
    all.push_back ({ "ConvNet groups, 3 in, 2 out", convnet (6, { 1, 3, 9 }, false, 3, 3, 2, 7) });

    json filmArray = waveNetArray (1, 5, 3, { 3, 2, 5 }, { 1, 4, 9 }, { "gated", "none", "blended" }, 7);
    filmArray["conv_post_film"] = { { "shift", true }, { "groups", 1 } };
    const json second = waveNetArray (5, 7, 7, { 2, 3 }, { 2, 7 }, { "none", "gated" }, 1);
    all.push_back ({ "WaveNet, two arrays, gating, FiLM", wavenet ({ { "layers", { filmArray, second } }, { "head_scale", 0.5 } }, 8) });
    const json withHead { { "layers", { waveNetArray (1, 3, 3, { 3, 3 }, { 1, 2 }, { "none", "none" }, 3) } },
                          { "head_scale", 0.5 },
                          { "head", { { "channels", 4 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 1, 3 } }, { "activation", "ReLU" } } } };
    all.push_back ({ "WaveNet, post-stack head", wavenet (withHead, 9) });
    for (int channels : { 3, 8 }) // the fixed-shape fast path
        all.push_back ({ "WaveNet standard " + std::to_string (channels),
                         testing_support::modelDocument ("WaveNet", testing_support::standardCaptureConfig (channels),
                                                         testing_support::randomWeights (testing_support::standardCaptureWeightCount (channels), 10u, 0.2f)) });
    json slimArray = waveNetArray (1, 8, 8, { 3, 2 }, { 1, 5 }, { "none", "none" }, 1, 1); // slimming keeps a one-tap head
    slimArray["slimmable"] = { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", { 3, 5, 8 } } } } };
    const json slim = wavenet ({ { "layers", { slimArray } }, { "head_scale", 0.5 } }, 11);
    all.push_back ({ "slimmable WaveNet at 5 channels", slim, 0.5 });
    all.push_back ({ "slimmable WaveNet in full", slim });

    const json chain = testing_support::modelDocument (
        "Sequential", { { "models", { lstm (1, 1, 7, 1, 1, 12), convnet (3, { 1, 2 }, false, 1, 1, 1, 13), linear (20, 14) } } }, {});
    all.push_back ({ "Sequential of LSTM, ConvNet and Linear", chain });
    json submodels = json::array();
    submodels.push_back ({ { "max_value", 0.5 }, { "model", convnet (4, { 1, 2 }, true, 1, 1, 1, 15) } });
    submodels.push_back ({ { "max_value", 1.0 }, { "model", chain } });
    const json container = testing_support::modelDocument ("SlimmableContainer", { { "submodels", submodels } }, {});
    all.push_back ({ "SlimmableContainer, first child", container, 0.25 });
    all.push_back ({ "SlimmableContainer, last child", container });
    return all;
}

std::vector<std::vector<float>> render (const Case& c, const std::vector<std::vector<float>>& input, int prepared,
                                        const std::vector<int>& blocks)
{
    auto model = nam::get_dsp (c.document);
    if (c.slimmableSize >= 0.0)
        dynamic_cast<nam::SlimmableModel&> (*model).SetSlimmableSize (c.slimmableSize);
    model->ResetAndPrewarm (48000.0, prepared);
    size_t b = 0;
    return testing_support::processInBlocks (*model, input, [&] { return blocks[b++ % blocks.size()]; });
}
} // namespace

// Blocks of one length after another, around the LSTM's 32-frame steps and the kernels' vector
// widths, and a ragged mix; first with the model prepared for 4096 frames, then with it prepared
// for the block length itself. Every model is prewarmed: a recurrent state need not settle to the
// last bit on silence, so its prewarm must run the same frames at every prepared size.
TEST (BlockSplit, EveryArchitectureGivesTheSameBitsAtEveryBlockSize)
{
    const std::vector<int> lengths { 1, 2, 3, 7, 31, 32, 33, 64, 333, 512 };
    const std::vector<int> ragged { 3, 1, 64, 17, 333, 32, 31, 33, 512, 2 };
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<float>> input;
        for (int j = 0; j < nam::get_dsp (c.document)->GetNumInputChannels(); ++j)
            input.push_back (testing_support::randomWeights ((size_t) c.frames, 20u + (uint32_t) j, 0.7f));

        const auto expected = render (c, input, 4096, { 4096 });
        for (int length : lengths)
            EXPECT_TRUE (render (c, input, 4096, { length }) == expected) << "blocks of " << length;
        EXPECT_TRUE (render (c, input, 4096, ragged) == expected) << "ragged blocks";
        for (int length : lengths)
            EXPECT_TRUE (render (c, input, length, { length }) == expected) << "prepared for " << length;
    }
}
