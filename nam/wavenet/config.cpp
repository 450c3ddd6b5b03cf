/*
 * Turns the JSON description of a WaveNet into a configuration object that can build the model.
 * create_config picks the route: the slimmable parser, the fast one for a particular shape, or the
 * general parse_config_json. The general route sends each entry of "layers" through
 * readLayerArray, whose helpers fill one LayerArrayParams in a set order before validate checks
 * it; layer_params then extracts the settings of a single layer. Faults found on that route are
 * thrown as exceptions while parsing, before the weights arrive. WaveNetConfig::create takes the
 * weights last and moves members out of the config, so a config serves one call.
 */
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
    // This test has to come before is_number_integer, which is true for unsigned numbers as well.
    // Read as int64_t, 18446744073709551615 would turn into -1 and pass the range check below.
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
        // The bounds lie one beyond the int range because the cast truncates: 2147483647.9 is
        // accepted and becomes 2147483647, while 2147483648.0 is refused. A double holds both
        // bounds exactly. The condition is written as a negated "inside" test so that NaN, for
        // which every comparison is false, is refused too.
        if (! (v > (double) INT_MIN - 1.0 && v < (double) INT_MAX + 1.0))
            throw std::out_of_range ("WaveNet config: integer value out of range: " + value.dump());
        return (int) v;
    }

    return value.get<int>(); // not a number: the JSON reader's own type error
}

// Converts element by element through toInt, because a direct get of a vector of int would skip
// the range check. An empty list gives an empty vector; whether that is allowed is left to the
// caller.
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
    // contains is also false when the value is not an object at all, so such a layer reads as null
    // here instead of failing in at.
    return object.contains (key) ? object.at (key) : json (nullptr);
}

// The fallback stands in for an absent key only. A key that is present but null goes to toInt and
// raises a type error.
int optionalInt (const json& object, const char* key, int fallback)
{
    if (! object.is_object())
        return object.value (key, fallback); // the JSON reader's error for a non-object

    return object.contains (key) ? toInt (object.at (key)) : fallback;
}

// The placeholder secondary activation of layers without gating; it is never looked up.
ActivationConfig zeroConfig() { return ActivationConfig {}; }

// The default secondary activation, used for a gated or blended layer that names none and for the
// older "gated" switch.
ActivationConfig sigmoidConfig() { return ActivationConfig::simple (ActivationType::Sigmoid); }

// Being noreturn, it lets callers go on after a failed check without a return of their own. The
// index counts from zero, so the first entry of "layers" is reported as "Layer array 0".
[[noreturn]] void arrayError (size_t index, const std::string& text)
{
    throw std::runtime_error ("Layer array " + std::to_string (index) + ": " + text);
}

// An absent key or a literal false gives a default FiLMParams. An object turns the FiLM on unless
// it says otherwise: an empty object yields active true, shift true and groups 1. A literal true
// is not a shorthand for that; it is no object and ends in a type error.
FiLMParams readFiLM (const json& layer, const char* key)
{
    if (! layer.contains (key))
        return {};

    const json& value = layer.at (key);
    if (value.is_boolean() && ! value.get<bool>())
        return {};

    FiLMParams result;
    result.active = value.value ("active", true); // a non-object fails here with the reader's error
    result.shift = value.value ("shift", true);
    result.groups = optionalInt (value, "groups", 1);
    return result;
}

// Without the key the defaults of Layer1x1Params stand. Once the key is present, both "active" and
// "groups" are required, even when "active" is false.
Layer1x1Params readLayer1x1 (const json& layer)
{
    Layer1x1Params result;
    if (layer.contains ("layer1x1"))
    {
        const json& l = layer.at ("layer1x1");
        result.active = l.at ("active").get<bool>();
        result.groups = toInt (l.at ("groups"));
    }
    return result;
}

// The array's head convolution: a "head" object, or the older "head_size" and "head_bias" keys.
void readArrayHead (const json& layer, size_t i, LayerArrayParams& p)
{
    // A "head" that is present and not null wins, and the older keys are then not looked at. A
    // null "head" counts as absent and leads to the older keys.
    if (layer.contains ("head") && ! layer.at ("head").is_null())
    {
        const json& head = layer.at ("head");
        if (! head.is_object())
            arrayError (i, "'head' must be a JSON object");

        p.head_size = toInt (head.at ("out_channels"));
        p.head_dilation = head.contains ("head_dilation") ? toInt (head.at ("head_dilation")) : 1;
        p.head_kernel_size = toInt (head.at ("kernel_size"));
        p.head_bias = head.at ("bias").get<bool>();
        // Checked here as well as in validate so that the message can name the layer array, which
        // validate does not know.
        if (p.head_kernel_size <= 0)
            arrayError (i, "head.kernel_size must be >= 1");
    }
    else
    {
        // The older form carries no kernel size or dilation, so head_kernel_size and head_dilation
        // keep the defaults of LayerArrayParams.
        if (! layer.contains ("head_size"))
            arrayError (i, "expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'");

        p.head_size = toInt (layer.at ("head_size"));
        p.head_bias = layer.at ("head_bias").get<bool>();
    }
}

// For example, three kernel sizes beside four dilations give "kernel_sizes array size (3) must
// match dilations size (4)".
std::string sizeMismatch (const char* what, size_t count, size_t n)
{
    return std::string (what) + " array size (" + std::to_string (count) + ") must match dilations size ("
           + std::to_string (n) + ")";
}

// One kernel size for every layer ("kernel_size") or a list of n ("kernel_sizes").
std::vector<int> readKernelSizes (const json& layer, size_t i, size_t n)
{
    // Exactly one of the two keys must be present. Giving both is refused even if they agree, so
    // neither has to take precedence.
    const bool hasKernelSize = layer.contains ("kernel_size");
    const bool hasKernelSizes = layer.contains ("kernel_sizes");
    if (hasKernelSize && hasKernelSizes)
        arrayError (i, "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (! hasKernelSize && ! hasKernelSizes)
        arrayError (i, "either kernel_size (int) or kernel_sizes (array) must be provided");
    if (hasKernelSize)
        return std::vector<int> (n, toInt (layer.at ("kernel_size")));

    const json& list = layer.at ("kernel_sizes");
    if (! list.is_array())
        arrayError (i, "kernel_sizes must be an array");
    auto kernelSizes = toIntList (list);
    if (kernelSizes.size() != n)
        arrayError (i, sizeMismatch ("kernel_sizes", kernelSizes.size(), n));
    return kernelSizes;
}

// One activation for every layer or a list of n.
std::vector<ActivationConfig> readActivations (const json& layer, size_t i, size_t n)
{
    const json activationValue = readAsNull (layer, "activation");
    // A value that is not a list is converted once and copied n times, so with n equal to 0 it is
    // still converted and a bad one is still reported.
    if (! activationValue.is_array())
        return std::vector<ActivationConfig> (n, ActivationConfig::from_json (activationValue));

    std::vector<ActivationConfig> configs;
    for (const auto& element : activationValue)
        configs.push_back (ActivationConfig::from_json (element));
    // The elements have been converted by now, so a bad element is reported ahead of a wrong
    // count.
    if (configs.size() != n)
        arrayError (i, sizeMismatch ("activation", configs.size(), n));
    return configs;
}

// The secondary activation of a layer with gating mode `mode` whose "secondary_activation" is
// `secondary` (absent: nullptr): a placeholder without gating, the sigmoid by default.
ActivationConfig secondaryFor (GatingMode mode, const json* secondary)
{
    // Without gating the given secondary value is not even converted, so its contents cannot cause
    // an error for such a layer.
    if (mode == GatingMode::NONE)
        return zeroConfig();
    // Only an absent key selects the sigmoid. An explicit null arrives as a valid pointer and goes
    // to from_json.
    if (secondary == nullptr)
        return sigmoidConfig();
    return ActivationConfig::from_json (*secondary);
}

// The gating of each layer and its secondary activation: a "gating_mode" (one for all or a list of
// n), else the older "gated" switch, else none.
void readGating (const json& layer, size_t i, size_t n, LayerArrayParams& p)
{
    // Points into the caller's layer, which outlives this call, so nothing is copied; nullptr
    // marks an absent key.
    const json* secondary = layer.contains ("secondary_activation") ? &layer.at ("secondary_activation") : nullptr;
    if (layer.contains ("gating_mode"))
    {
        const json& modes = layer.at ("gating_mode");
        if (! modes.is_array())
        {
            // A single mode is spread over all n layers together with one secondary activation, so
            // the two lists have length n without a further check.
            const auto mode = gating_mode_from_string (modes.get<std::string>());
            p.gating_modes.assign (n, mode);
            p.secondary_activation_configs.assign (n, secondaryFor (mode, secondary));
            return;
        }

        for (size_t j = 0; j < modes.size(); ++j)
        {
            const auto mode = gating_mode_from_string (modes.at (j).get<std::string>());
            p.gating_modes.push_back (mode);
            // A secondary list is matched by position, and a layer without gating still uses up
            // its place. With modes gated, none, blended and secondaries A, B, C, layer 0 takes A,
            // layer 1 gets the placeholder and layer 2 takes C.
            if (mode != GatingMode::NONE && secondary != nullptr && secondary->is_array())
            {
                // Tested before at (j) so that a short list is reported with the array's index. At
                // j = 2 a list of two fails, since 2 < 3, and the message asks for at least 3.
                if (secondary->size() < j + 1)
                    arrayError (i, "secondary_activation array size must be at least " + std::to_string (j + 1));
                p.secondary_activation_configs.push_back (secondaryFor (mode, &secondary->at (j)));
            }
            else
            {
                p.secondary_activation_configs.push_back (secondaryFor (mode, secondary));
            }
        }

        // Each pass of the loop appended one entry to both lists, so checking the mode count
        // against n covers the secondary configs too.
        if (p.gating_modes.size() != n)
            arrayError (i, sizeMismatch ("gating_mode", p.gating_modes.size(), n));
        // The test in the loop catches only a list too short for a gated or blended layer. This
        // one also refuses a list that is too long, or short just where trailing layers have no
        // gating.
        if (secondary != nullptr && secondary->is_array() && secondary->size() != n)
            arrayError (i, sizeMismatch ("secondary_activation", secondary->size(), n));
    }
    else if (layer.contains ("gated"))
    {
        // This switch offers no choice of secondary activation: gated layers get the sigmoid, and
        // a "secondary_activation" key beside it is not read.
        const bool gated = layer.at ("gated").get<bool>();
        p.gating_modes.assign (n, gated ? GatingMode::GATED : GatingMode::NONE);
        p.secondary_activation_configs.assign (n, gated ? sigmoidConfig() : zeroConfig());
    }
    else
    {
        p.gating_modes.assign (n, GatingMode::NONE);
        p.secondary_activation_configs.assign (n, zeroConfig());
    }
}

Head1x1Params readHead1x1 (const json& layer, int channels)
{
    // Without the key the 1x1 is off, but its output width still holds the array's channel count
    // and its groups 1. This is why the caller must have read channels first.
    Head1x1Params result { false, channels, 1 };
    if (layer.contains ("head1x1"))
    {
        const json& h = layer.at ("head1x1");
        result.active = h.at ("active").get<bool>();
        result.out_channels = toInt (h.at ("out_channels"));
        result.groups = toInt (h.at ("groups"));
    }
    return result;
}

void readFiLMs (const json& layer, size_t i, LayerArrayParams& p)
{
    p.conv_pre_film = readFiLM (layer, "conv_pre_film");
    p.conv_post_film = readFiLM (layer, "conv_post_film");
    p.input_mixin_pre_film = readFiLM (layer, "input_mixin_pre_film");
    p.input_mixin_post_film = readFiLM (layer, "input_mixin_post_film");
    p.activation_pre_film = readFiLM (layer, "activation_pre_film");
    p.activation_post_film = readFiLM (layer, "activation_post_film");
    p.layer1x1_post_film = readFiLM (layer, "layer1x1_post_film");
    p.head1x1_post_film = readFiLM (layer, "head1x1_post_film");

    // Relies on readLayer1x1 having filled p.layer1x1 already; run earlier, this test would see
    // only the default.
    if (p.layer1x1_post_film.active && ! p.layer1x1.active)
        arrayError (i, "layer1x1_post_film cannot be active when layer1x1.active is false");
}

// One layer array, its keys read in a fixed order (so that a document with several faults always
// reports the same one first), then checked as a whole.
LayerArrayParams readLayerArray (const json& layer, size_t i)
{
    LayerArrayParams p;
    p.groups_input = optionalInt (layer, "groups_input", 1);
    p.groups_input_mixin = optionalInt (layer, "groups_input_mixin", 1);
    p.channels = toInt (readAsNull (layer, "channels"));
    // Falls back to the channel count, so channels has to be read on the line before it.
    p.bottleneck = optionalInt (layer, "bottleneck", p.channels);
    p.layer1x1 = readLayer1x1 (layer);
    p.input_size = toInt (readAsNull (layer, "input_size"));
    p.condition_size = toInt (readAsNull (layer, "condition_size"));
    readArrayHead (layer, i, p);

    const json dilationsValue = readAsNull (layer, "dilations");
    // Taken from the raw value, before its elements are converted. size() is 0 for null and 1 for
    // a plain number, so a "dilations" that is not a list gets past this line and is refused by
    // toIntList below, unless a key read in between fails first.
    const size_t n = dilationsValue.size();
    p.kernel_sizes = readKernelSizes (layer, i, n);
    p.activation_configs = readActivations (layer, i, n);
    readGating (layer, i, n, p);
    p.head1x1 = readHead1x1 (layer, p.channels);
    readFiLMs (layer, i, p);
    p.dilations = toIntList (dilationsValue);

    // The reading steps above check form and list lengths; the lower bounds of most sizes are
    // tested only here, so p must not be returned without it.
    p.validate();
    return p;
}

// Throws invalid_argument, whereas arrayError throws runtime_error. These messages name the field
// but not the layer array it belongs to.
[[noreturn]] void invalid (const std::string& text) { throw std::invalid_argument ("LayerArrayParams: " + text); }

void requirePositive (int value, const char* name)
{
    if (value < 1)
        invalid (std::string (name) + " must be >= 1 (got " + std::to_string (value) + ")");
}

// The group count of an inactive FiLM is not checked, so a document may leave any int there.
void requireFiLMGroups (const FiLMParams& film, const char* name)
{
    if (film.active && film.groups < 1)
        invalid (std::string (name) + ".groups must be >= 1 (got " + std::to_string (film.groups) + ")");
}
} // namespace

//==============================================================================
GatingMode gating_mode_from_string (const std::string& text)
{
    // The match is exact and case-sensitive: "Gated" or an empty string is an error, not a
    // fallback to NONE.
    if (text == "none")
        return GatingMode::NONE;
    if (text == "gated")
        return GatingMode::GATED;
    if (text == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error ("Invalid gating_mode: " + text);
}

//==============================================================================
void LayerArrayParams::validate() const
{
    if (head_kernel_size <= 0)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    // Together with the length comparisons below, this means that an array has at least one layer.
    // A document with an empty "dilations" and a single "kernel_size" gives n = 0 and is stopped
    // here.
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");

    const auto d = std::to_string (dilations.size());
    // Throws, so the first differing list ends the check. Passing all four comparisons proves that
    // the five per-layer lists share one length, which layer_params depends on when it uses one
    // index for them all.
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
    // The settings of a 1x1 that is switched off are left unchecked, like those of an inactive
    // FiLM.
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

// l must lie between 0 and the number of layers less one, and the lists must have passed validate:
// the indexing below checks nothing.
LayerParams LayerArrayParams::layer_params (int l) const
{
    const auto i = (size_t) l;
    LayerParams result;
    // Assigns just the base part that an array has in common with its layers. The per-layer values
    // are then picked from the lists, one entry from each.
    static_cast<SharedLayerParams&> (result) = *this;
    result.kernel_size = kernel_sizes[i];
    result.dilation = dilations[i];
    result.activation = activation_configs[i];
    result.gating_mode = gating_modes[i];
    result.secondary_activation = secondary_activation_configs[i];
    return result;
}

//==============================================================================
std::unique_ptr<DSP> WaveNetConfig::create (std::vector<float> weights, double sample_rate)
{
    // head_params and condition_dsp are given up with std::move, so they must not be relied on in
    // this config afterwards. The layer array parameters are passed without a move.
    return std::make_unique<WaveNet> (in_channels, layer_array_params, head_scale, std::move (head_params),
                                      std::move (weights), std::move (condition_dsp), sample_rate);
}

WaveNetConfig parse_config_json (const json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    if (config.contains ("condition_dsp") && ! config.at ("condition_dsp").is_null())
    {
        // The condition model is a model document of its own and is built right here, during
        // parsing, because its sample rate has to be compared before anything else is read.
        result.condition_dsp = get_dsp (config.at ("condition_dsp"));
        const double conditionRate = result.condition_dsp->GetExpectedSampleRate();
        // The rates must be exactly equal: 44100 against 48000 is refused, and so is NaN on either
        // side, since it equals nothing.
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
    // An empty list passes this loop and is refused further down, so a missing "head_scale" is
    // reported ahead of it.
    const size_t count = layers.size();
    for (size_t i = 0; i < count; ++i)
    {
        const json layer = layers.at (i); // a private copy: the caller's document stays as it is
        result.layer_array_params.push_back (readLayerArray (layer, i));
    }

    if (! config.contains ("head_scale"))
        throw std::runtime_error ("WaveNet config requires \"head_scale\"");
    // The list's last weight replaces this value; it is still read so that a bad one is reported,
    // narrowed without the undefined conversion of an out-of-range double.
    const double headScale = config.at ("head_scale").get<double>();
    // The largest float is about 3.4e38, so a value such as 1e39 becomes infinity with its sign
    // kept, while anything within the range is rounded to float as usual.
    result.head_scale = std::abs (headScale) <= (double) std::numeric_limits<float>::max()
                            ? (float) headScale
                            : (headScale > 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();

    result.in_channels = optionalInt (config, "in_channels", 1);

    // Must stay ahead of the head section, which calls back() on this list; on an empty vector
    // that is undefined.
    if (result.layer_array_params.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    if (config.contains ("head") && ! config.at ("head").is_null())
    {
        const json& head = config.at ("head");
        HeadParams params;
        // The head's input width follows from the last layer array. "in_channels" in the document
        // is optional and serves as a cross-check: with a last head_size of 8, a stated 4 is
        // refused, while an absent or null one is accepted.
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
    // The slimmable scan comes first, so a document that asks for slimming never reaches the shape
    // test for the fast path. Documents whose "layers" is absent or not a list skip the scan.
    if (config.is_object() && config.contains ("layers") && config.at ("layers").is_array())
    {
        for (const auto& layer : config.at ("layers"))
        {
            if (! (layer.is_object() && layer.contains ("slimmable") && layer.at ("slimmable").is_object()))
                continue;

            // The first layer with a non-empty method decides for the whole model: the complete
            // config goes to the slimmable parser, and later layers are not examined here. A
            // missing or empty method counts as no request.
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

    // Only this route runs the readers and checks above; the two other parsers receive the raw
    // document.
    return std::make_unique<WaveNetConfig> (parse_config_json (config, expected_sample_rate));
}

// Constructed during static initialisation, which ties the name "WaveNet" to create_config without
// any explicit call. Nothing else here uses the object, but removing it would drop that link.
static ConfigParserHelper _register_WaveNet ("WaveNet", create_config);
} // namespace wavenet
} // namespace nam
