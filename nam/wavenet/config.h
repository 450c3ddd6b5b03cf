#pragma once

// Reading a "WaveNet" configuration: the plain parameter records of the layer arrays and the
// post-stack head, and the parser registered under "WaveNet". The slimmable WaveNet reads the same
// records; the fixed-shape fast path reads its few settings from the document itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../activations.h"
#include "../dsp.h"
#include "../registry.h"

namespace nam
{
namespace wavenet
{
using json = nlohmann::json;

enum class GatingMode : int32_t
{
    NONE = 0,
    GATED = 1,
    BLENDED = 2
};

/** "none", "gated" or "blended" (exact); anything else throws std::runtime_error. */
GatingMode gating_mode_from_string (const std::string& text);

/** The optional 1x1 convolution from a layer's activated channels back to its residual channels. */
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

/** The optional 1x1 convolution that forms a layer's head output. */
struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

/** One feature-wise modulation point of a layer. */
struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

/** The settings every layer of an array shares. The array holds them once and hands them to each
    of its layers unchanged. */
struct SharedLayerParams
{
    int condition_size = 0;
    int channels = 0;
    int bottleneck = 0;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;
};

/** One layer, as the layer array hands it to the layer's constructor: the array's shared settings
    and this layer's own. */
struct LayerParams : SharedLayerParams
{
    int kernel_size = 0;
    int dilation = 0;
    activations::ActivationConfig activation;
    GatingMode gating_mode = GatingMode::NONE;
    activations::ActivationConfig secondary_activation;
};

/** One layer array, filled field by field: the settings its layers share, one entry per layer in
    each of the per-layer lists, and the array's head convolution. validate() checks the per-layer
    lists against each other and refuses sizes, groups and dilations below 1
    (std::invalid_argument); the reader calls it before a model is built. */
struct LayerArrayParams : SharedLayerParams
{
    int input_size = 0;
    int head_size = 0;
    int head_dilation = 1;
    int head_kernel_size = 1;
    bool head_bias = false;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    std::vector<activations::ActivationConfig> secondary_activation_configs;

    /** Throws std::invalid_argument for the first inconsistency found. */
    void validate() const;

    int num_layers() const { return (int) dilations.size(); }

    /** Rows each layer adds to the array's head sum: head1x1's outputs when it is active, else
        the bottleneck. */
    int head_in() const { return head1x1.active ? head1x1.out_channels : bottleneck; }

    /** The parameters of layer l, as the layer's constructor takes them. */
    LayerParams layer_params (int l) const;
};

/** The optional post-stack head. */
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

/** A parsed general WaveNet configuration. It owns the condition model until `create` moves it
    into the model, so one configuration builds one model. */
class WaveNetConfig : public ModelConfig
{
public:
    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 0.0f;
    std::optional<HeadParams> head_params; // present exactly when the document has a post-stack head
    std::unique_ptr<DSP> condition_dsp;

    bool with_head() const { return head_params.has_value(); }

    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override;
};

/** Reads a general WaveNet configuration and checks each layer array and the post-stack head on
    their own; how they fit each other, the input and the condition model is checked by the
    WaveNet's constructor. A condition model in the document is built here, before the layers are
    read. The document is only read, never modified. */
WaveNetConfig parse_config_json (const json& config, double expected_sample_rate);

/** The parser registered under "WaveNet": picks the slimmable WaveNet, the fixed-shape fast path
    or the general WaveNet. */
std::unique_ptr<ModelConfig> create_config (const json& config, double expected_sample_rate);
} // namespace wavenet
} // namespace nam
