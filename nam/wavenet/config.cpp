#include "config.h"

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "../get_dsp.h"
#include "a2_fast.h"
#include "model.h"
#include "slimmable.h"

namespace nam
{
namespace wavenet
{
namespace
{
using activations::ActivationConfig;
using activations::ActivationType;

// Any JSON number is accepted and a fractional one is truncated toward zero. A value outside the
// int range is refused: converting it would be undefined, and no real size comes near it.
int toInt (const json& value)
{
    if (value.is_number_unsigned())
    {
        const auto v = value.get<uint64_t>();
        if (v > (uint64_t) INT_MAX)
            throw std::out_of_range ("WaveNet config: integer value out of range: " + value.dump());
        return (int) v;
    }

    if (value.is_number_integer())
    {
        const auto v = value.get<int64_t>();
        if (v > INT_MAX || v < INT_MIN)
            throw std::out_of_range ("WaveNet config: integer value out of range: " + value.dump());
        return (int) v;
    }

    if (value.is_number_float())
    {
        const auto v = value.get<double>();
        if (! (v > (double) INT_MIN - 1.0 && v < (double) INT_MAX + 1.0))
            throw std::out_of_range ("WaveNet config: integer value out of range: " + value.dump());
        return (int) v;
    }

    return value.get<int>(); // not a number: the JSON reader's own type error
}

std::vector<int> toIntList (const json& value)
{
    if (! value.is_array())
        return value.get<std::vector<int>>(); // not a list: the JSON reader's own type error

    std::vector<int> result;
    result.reserve (value.size());
    for (const auto& element : value)
        result.push_back (toInt (element));
    return result;
}

// An absent key reads as null, so the conversion that follows reports the missing value.
json readAsNull (const json& object, const char* key)
{
    return object.contains (key) ? object.at (key) : json (nullptr);
}

int optionalInt (const json& object, const char* key, int fallback)
{
    if (! object.is_object())
        return object.value (key, fallback); // the JSON reader's error for a non-object

    return object.contains (key) ? toInt (object.at (key)) : fallback;
}

// The placeholder secondary activation of layers without gating; it is never looked up.
ActivationConfig zeroConfig() { return ActivationConfig {}; }

ActivationConfig sigmoidConfig() { return ActivationConfig::simple (ActivationType::Sigmoid); }

[[noreturn]] void arrayError (size_t index, const std::string& text)
{
    throw std::runtime_error ("Layer array " + std::to_string (index) + ": " + text);
}

_FiLMParams readFiLM (const json& layer, const char* key)
{
    if (! layer.contains (key))
        return {};

    const json& value = layer.at (key);
    if (value.is_boolean() && ! value.get<bool>())
        return {};

    _FiLMParams result;
    result.active = value.value ("active", true); // a non-object fails here with the reader's error
    result.shift = value.value ("shift", true);
    result.groups = optionalInt (value, "groups", 1);
    return result;
}

LayerArrayParams readLayerArray (const json& layer, size_t i)
{
    const int groupsInput = optionalInt (layer, "groups_input", 1);
    const int groupsInputMixin = optionalInt (layer, "groups_input_mixin", 1);
    const int channels = toInt (readAsNull (layer, "channels"));
    const int bottleneck = optionalInt (layer, "bottleneck", channels);

    Layer1x1Params layer1x1;
    if (layer.contains ("layer1x1"))
    {
        const json& l = layer.at ("layer1x1");
        layer1x1.active = l.at ("active").get<bool>();
        layer1x1.groups = toInt (l.at ("groups"));
    }

    const int inputSize = toInt (readAsNull (layer, "input_size"));
    const int conditionSize = toInt (readAsNull (layer, "condition_size"));

    int headSize = 0, headDilation = 1, headKernelSize = 1;
    bool headBias = false;
    if (layer.contains ("head") && ! layer.at ("head").is_null())
    {
        const json& head = layer.at ("head");
        if (! head.is_object())
            arrayError (i, "'head' must be a JSON object");

        headSize = toInt (head.at ("out_channels"));
        headDilation = head.contains ("head_dilation") ? toInt (head.at ("head_dilation")) : 1;
        headKernelSize = toInt (head.at ("kernel_size"));
        headBias = head.at ("bias").get<bool>();
        if (headKernelSize <= 0)
            arrayError (i, "head.kernel_size must be >= 1");
    }
    else
    {
        if (! layer.contains ("head_size"))
            arrayError (i, "expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'");

        headSize = toInt (layer.at ("head_size"));
        headBias = layer.at ("head_bias").get<bool>();
    }

    const json dilationsValue = readAsNull (layer, "dilations");
    const size_t n = dilationsValue.size();

    std::vector<int> kernelSizes;
    const bool hasKernelSize = layer.contains ("kernel_size");
    const bool hasKernelSizes = layer.contains ("kernel_sizes");
    if (hasKernelSize && hasKernelSizes)
        arrayError (i, "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (! hasKernelSize && ! hasKernelSizes)
        arrayError (i, "either kernel_size (int) or kernel_sizes (array) must be provided");
    if (hasKernelSize)
    {
        kernelSizes.assign (n, toInt (layer.at ("kernel_size")));
    }
    else
    {
        const json& list = layer.at ("kernel_sizes");
        if (! list.is_array())
            arrayError (i, "kernel_sizes must be an array");
        kernelSizes = toIntList (list);
        if (kernelSizes.size() != n)
            arrayError (i, "kernel_sizes array size (" + std::to_string (kernelSizes.size())
                               + ") must match dilations size (" + std::to_string (n) + ")");
    }

    std::vector<ActivationConfig> activationConfigs;
    const json activationValue = readAsNull (layer, "activation");
    if (activationValue.is_array())
    {
        for (const auto& element : activationValue)
            activationConfigs.push_back (ActivationConfig::from_json (element));
        if (activationConfigs.size() != n)
            arrayError (i, "activation array size (" + std::to_string (activationConfigs.size())
                               + ") must match dilations size (" + std::to_string (n) + ")");
    }
    else
    {
        activationConfigs.assign (n, ActivationConfig::from_json (activationValue));
    }

    std::vector<GatingMode> gatingModes;
    std::vector<ActivationConfig> secondaryConfigs;
    const bool hasSecondary = layer.contains ("secondary_activation");
    if (layer.contains ("gating_mode"))
    {
        const json& modes = layer.at ("gating_mode");
        if (modes.is_array())
        {
            for (size_t j = 0; j < modes.size(); ++j)
            {
                const auto mode = gating_mode_from_string (modes.at (j).get<std::string>());
                gatingModes.push_back (mode);

                if (mode == GatingMode::NONE)
                {
                    secondaryConfigs.push_back (zeroConfig());
                }
                else if (! hasSecondary)
                {
                    secondaryConfigs.push_back (sigmoidConfig());
                }
                else
                {
                    const json& secondary = layer.at ("secondary_activation");
                    if (secondary.is_array())
                    {
                        if (secondary.size() < j + 1)
                            arrayError (i, "secondary_activation array size must be at least " + std::to_string (j + 1));
                        secondaryConfigs.push_back (ActivationConfig::from_json (secondary.at (j)));
                    }
                    else
                    {
                        secondaryConfigs.push_back (ActivationConfig::from_json (secondary));
                    }
                }
            }

            if (gatingModes.size() != n)
                arrayError (i, "gating_mode array size (" + std::to_string (gatingModes.size())
                                   + ") must match dilations size (" + std::to_string (n) + ")");

            if (hasSecondary && layer.at ("secondary_activation").is_array()
                && layer.at ("secondary_activation").size() != n)
                arrayError (i, "secondary_activation array size (" + std::to_string (layer.at ("secondary_activation").size())
                                   + ") must match dilations size (" + std::to_string (n) + ")");
        }
        else
        {
            const auto mode = gating_mode_from_string (modes.get<std::string>());
            gatingModes.assign (n, mode);
            if (mode == GatingMode::NONE)
                secondaryConfigs.assign (n, zeroConfig());
            else if (! hasSecondary)
                secondaryConfigs.assign (n, sigmoidConfig());
            else
                secondaryConfigs.assign (n, ActivationConfig::from_json (layer.at ("secondary_activation")));
        }
    }
    else if (layer.contains ("gated"))
    {
        const bool gated = layer.at ("gated").get<bool>();
        gatingModes.assign (n, gated ? GatingMode::GATED : GatingMode::NONE);
        secondaryConfigs.assign (n, gated ? sigmoidConfig() : zeroConfig());
    }
    else
    {
        gatingModes.assign (n, GatingMode::NONE);
        secondaryConfigs.assign (n, zeroConfig());
    }

    Head1x1Params head1x1 { false, channels, 1 };
    if (layer.contains ("head1x1"))
    {
        const json& h = layer.at ("head1x1");
        head1x1.active = h.at ("active").get<bool>();
        head1x1.out_channels = toInt (h.at ("out_channels"));
        head1x1.groups = toInt (h.at ("groups"));
    }

    const auto convPre = readFiLM (layer, "conv_pre_film");
    const auto convPost = readFiLM (layer, "conv_post_film");
    const auto mixinPre = readFiLM (layer, "input_mixin_pre_film");
    const auto mixinPost = readFiLM (layer, "input_mixin_post_film");
    const auto activationPre = readFiLM (layer, "activation_pre_film");
    const auto activationPost = readFiLM (layer, "activation_post_film");
    const auto layer1x1Post = readFiLM (layer, "layer1x1_post_film");
    const auto head1x1Post = readFiLM (layer, "head1x1_post_film");

    if (layer1x1Post.active && ! layer1x1.active)
        arrayError (i, "layer1x1_post_film cannot be active when layer1x1.active is false");

    auto dilations = toIntList (dilationsValue);

    return LayerArrayParams (inputSize, conditionSize, headSize, headDilation, headKernelSize, channels, bottleneck,
                             std::move (kernelSizes), std::move (dilations), std::move (activationConfigs),
                             std::move (gatingModes), headBias, groupsInput, groupsInputMixin, layer1x1, head1x1,
                             std::move (secondaryConfigs), convPre, convPost, mixinPre, mixinPost, activationPre,
                             activationPost, layer1x1Post, head1x1Post);
}

[[noreturn]] void invalid (const std::string& text) { throw std::invalid_argument ("LayerArrayParams: " + text); }

void requirePositive (int value, const char* name)
{
    if (value < 1)
        invalid (std::string (name) + " must be >= 1 (got " + std::to_string (value) + ")");
}

void requireFiLMGroups (const _FiLMParams& film, const char* name)
{
    if (film.active && film.groups < 1)
        invalid (std::string (name) + ".groups must be >= 1 (got " + std::to_string (film.groups) + ")");
}
} // namespace

//==============================================================================
GatingMode gating_mode_from_string (const std::string& text)
{
    if (text == "none")
        return GatingMode::NONE;
    if (text == "gated")
        return GatingMode::GATED;
    if (text == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error ("Invalid gating_mode: " + text);
}

//==============================================================================
LayerArrayParams::LayerArrayParams (int input_size_, int condition_size_, int head_size_, int head_dilation_,
                                    int head_kernel_size_, int channels_, int bottleneck_,
                                    std::vector<int> kernel_sizes_, std::vector<int> dilations_,
                                    std::vector<activations::ActivationConfig> activation_configs_,
                                    std::vector<GatingMode> gating_modes_, bool head_bias_, int groups_input_,
                                    int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                    std::vector<activations::ActivationConfig> secondary_activation_configs_,
                                    _FiLMParams conv_pre_film_, _FiLMParams conv_post_film_,
                                    _FiLMParams input_mixin_pre_film_, _FiLMParams input_mixin_post_film_,
                                    _FiLMParams activation_pre_film_, _FiLMParams activation_post_film_,
                                    _FiLMParams layer1x1_post_film_, _FiLMParams head1x1_post_film_)
    : input_size (input_size_),
      condition_size (condition_size_),
      head_size (head_size_),
      head_dilation (head_dilation_),
      head_kernel_size (head_kernel_size_),
      channels (channels_),
      bottleneck (bottleneck_),
      kernel_sizes (std::move (kernel_sizes_)),
      dilations (std::move (dilations_)),
      activation_configs (std::move (activation_configs_)),
      gating_modes (std::move (gating_modes_)),
      head_bias (head_bias_),
      groups_input (groups_input_),
      groups_input_mixin (groups_input_mixin_),
      layer1x1 (layer1x1_),
      head1x1 (head1x1_),
      secondary_activation_configs (std::move (secondary_activation_configs_)),
      conv_pre_film (conv_pre_film_),
      conv_post_film (conv_post_film_),
      input_mixin_pre_film (input_mixin_pre_film_),
      input_mixin_post_film (input_mixin_post_film_),
      activation_pre_film (activation_pre_film_),
      activation_post_film (activation_post_film_),
      layer1x1_post_film (layer1x1_post_film_),
      head1x1_post_film (head1x1_post_film_)
{
    if (head_kernel_size <= 0)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");

    const auto d = std::to_string (dilations.size());
    auto mismatch = [&d] (const char* what, size_t count) {
        throw std::invalid_argument ("LayerArrayParams: dilations size (" + d + ") must match " + what + " size ("
                                     + std::to_string (count) + ")");
    };
    if (dilations.size() != kernel_sizes.size())
        mismatch ("kernel_sizes", kernel_sizes.size());
    if (dilations.size() != activation_configs.size())
        mismatch ("activation_configs", activation_configs.size());
    if (dilations.size() != gating_modes.size())
        mismatch ("gating_modes", gating_modes.size());
    if (dilations.size() != secondary_activation_configs.size())
        mismatch ("secondary_activation_configs", secondary_activation_configs.size());

    // Sizes below 1 would divide by zero in the group arithmetic or size matrices negatively;
    // a document can hold them, so they are refused here rather than met while processing.
    requirePositive (input_size, "input_size");
    requirePositive (condition_size, "condition_size");
    requirePositive (head_size, "head_size");
    requirePositive (head_dilation, "head_dilation");
    requirePositive (channels, "channels");
    requirePositive (bottleneck, "bottleneck");
    requirePositive (groups_input, "groups_input");
    requirePositive (groups_input_mixin, "groups_input_mixin");
    for (auto k : kernel_sizes)
        requirePositive (k, "kernel_sizes entries");
    for (auto dilation : dilations)
        requirePositive (dilation, "dilations entries");
    if (layer1x1.active)
        requirePositive (layer1x1.groups, "layer1x1.groups");
    if (head1x1.active)
    {
        requirePositive (head1x1.out_channels, "head1x1.out_channels");
        requirePositive (head1x1.groups, "head1x1.groups");
    }
    requireFiLMGroups (conv_pre_film, "conv_pre_film");
    requireFiLMGroups (conv_post_film, "conv_post_film");
    requireFiLMGroups (input_mixin_pre_film, "input_mixin_pre_film");
    requireFiLMGroups (input_mixin_post_film, "input_mixin_post_film");
    requireFiLMGroups (activation_pre_film, "activation_pre_film");
    requireFiLMGroups (activation_post_film, "activation_post_film");
    requireFiLMGroups (layer1x1_post_film, "layer1x1_post_film");
    requireFiLMGroups (head1x1_post_film, "head1x1_post_film");
}

LayerParams LayerArrayParams::layer_params (int l) const
{
    return LayerParams { condition_size,
                         channels,
                         bottleneck,
                         kernel_sizes[(size_t) l],
                         dilations[(size_t) l],
                         activation_configs[(size_t) l],
                         gating_modes[(size_t) l],
                         groups_input,
                         groups_input_mixin,
                         layer1x1,
                         head1x1,
                         secondary_activation_configs[(size_t) l],
                         conv_pre_film,
                         conv_post_film,
                         input_mixin_pre_film,
                         input_mixin_post_film,
                         activation_pre_film,
                         activation_post_film,
                         layer1x1_post_film,
                         head1x1_post_film };
}

//==============================================================================
std::unique_ptr<DSP> WaveNetConfig::create (std::vector<float> weights, double sample_rate)
{
    return std::make_unique<WaveNet> (in_channels, layer_array_params, head_scale, with_head, std::move (head_params),
                                      std::move (weights), std::move (condition_dsp), sample_rate);
}

WaveNetConfig parse_config_json (const json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    if (config.contains ("condition_dsp") && ! config.at ("condition_dsp").is_null())
    {
        result.condition_dsp = get_dsp (config.at ("condition_dsp"));
        const double conditionRate = result.condition_dsp->GetExpectedSampleRate();
        if (! (conditionRate == expected_sample_rate))
        {
            std::ostringstream message;
            message << "Condition DSP expected sample rate (" << conditionRate
                    << ") doesn't match WaveNet expected sample rate (" << expected_sample_rate << "!\n";
            throw std::runtime_error (message.str());
        }
    }

    if (! config.contains ("layers"))
        throw std::runtime_error ("WaveNet config requires a \"layers\" list");

    const json& layers = config.at ("layers");
    const size_t count = layers.size();
    for (size_t i = 0; i < count; ++i)
    {
        const json layer = layers.at (i); // a private copy: the caller's document stays as it is
        result.layer_array_params.push_back (readLayerArray (layer, i));
    }

    result.with_head = config.contains ("head") && ! config.at ("head").is_null();

    if (! config.contains ("head_scale"))
        throw std::runtime_error ("WaveNet config requires \"head_scale\"");
    // The list's last weight replaces this value; it is still read so that a bad one is reported,
    // narrowed without the undefined conversion of an out-of-range double.
    const double headScale = config.at ("head_scale").get<double>();
    result.head_scale = std::abs (headScale) <= (double) std::numeric_limits<float>::max()
                            ? (float) headScale
                            : (headScale > 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();

    result.in_channels = optionalInt (config, "in_channels", 1);

    if (result.layer_array_params.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const json& head = config.at ("head");
        HeadParams params;
        params.in_channels = result.layer_array_params.back().head_size;
        if (head.contains ("in_channels") && ! head.at ("in_channels").is_null())
        {
            const int value = toInt (head.at ("in_channels"));
            if (value != params.in_channels)
                throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (value)
                                          + ") must equal last layer's head_size ("
                                          + std::to_string (params.in_channels) + ")");
        }

        params.channels = toInt (head.at ("channels"));
        params.out_channels = toInt (head.at ("out_channels"));
        params.kernel_sizes = toIntList (head.at ("kernel_sizes"));
        params.activation = ActivationConfig::from_json (head.at ("activation"));
        if (params.kernel_sizes.empty())
            throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");

        result.head_params = std::move (params);
    }

    return result;
}

std::unique_ptr<ModelConfig> create_config (const json& config, double expected_sample_rate)
{
    if (config.is_object() && config.contains ("layers") && config.at ("layers").is_array())
    {
        for (const auto& layer : config.at ("layers"))
        {
            if (! (layer.is_object() && layer.contains ("slimmable") && layer.at ("slimmable").is_object()))
                continue;

            const auto method = layer.at ("slimmable").value ("method", std::string());
            if (method.empty())
                continue;

            if (method != "slice_channels_uniform")
                throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");

            return slimmable_wavenet::create_config (config, expected_sample_rate);
        }
    }

    if (is_a2_shape (config, nullptr))
        return create_a2_fast_config (config, expected_sample_rate);

    return std::make_unique<WaveNetConfig> (parse_config_json (config, expected_sample_rate));
}

static ConfigParserHelper _register_WaveNet ("WaveNet", create_config);
} // namespace wavenet
} // namespace nam
