/*
 * Recognises WaveNet configurations of one fixed shape and runs them through inner loops chosen
 * for the processor. The shape test uses the same tables of kernel sizes and dilations that later
 * size the model, so the flat weight list can be read in a fixed order without the configuration.
 * For each block, the input is scaled into the first layer's history, each layer feeds the next
 * layer's history and adds its activations to the head's, and the head turns that sum into output.
 * Histories are advanced only after the block has been read.
 */
#include "a2_fast.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <stdexcept>
#include <string>

#include "../json_integers.h"
#include "a2_kernels.h"
#include "a2_layer_history.h"

namespace nam::wavenet::a2_fast
{
namespace
{
using json = nlohmann::json;

// Layers 14 and 15 have 15 taps, the others 6. is_a2_shape demands exactly these two tables, which
// lets the constructor use them instead of the configuration's lists.
constexpr int kKernelSizes[kNumLayers] = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
constexpr int kDilations[kNumLayers] = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
constexpr int kHeadLookBack = kHeadTaps - 1;

bool absentOrNull (const json& object, const char* key)
{
    const auto it = object.find (key);
    return it == object.end() || it->is_null();
}

bool all_none_strings (const json& value)
{
    if (! value.is_array())
        return false;
    for (const auto& element : value)
        if (! element.is_string() || element.get_ref<const std::string&>() != "none")
            return false;
    return true;
}

bool all_null (const json& value)
{
    if (! value.is_array())
        return false;
    for (const auto& element : value)
        if (! element.is_null())
            return false;
    return true;
}

// Absent, null and false are inactive, true is active; an object is active unless it says
// otherwise, as the configuration reader reads it. Anything else cannot be A2.
bool film_inactive (const json& layerArray, const char* key)
{
    const auto it = layerArray.find (key);
    if (it == layerArray.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return ! it->get<bool>();
    if (it->is_object())
        return ! it->value ("active", true);
    return false;
}

// An integer of the shape, or the fallback when absent. A number no int can hold reads as nothing,
// which matches no shape, instead of being converted.
std::optional<int> shapeInt (const json& object, const char* key, int fallback)
{
    if (! object.is_object())
        return object.value (key, fallback); // the JSON reader's error, as the full reader gives
    const auto it = object.find (key);
    // An empty optional compares unequal to every int, so the callers' plain != tests reject an
    // out-of-range number without checking for it.
    return it == object.end() ? std::optional<int> (fallback) : json_int_if_in_range (*it);
}

bool integersEqual (const json& list, const int (&expected)[kNumLayers])
{
    if (! list.is_array() || list.size() != (size_t) kNumLayers)
        return false;
    for (int i = 0; i < kNumLayers; ++i)
    {
        const json& element = list[(size_t) i];
        if (! element.is_number_integer())
            return false;
        // Compared in 64 bits with the element's own signedness: 4294967302 would become 6 if
        // narrowed to 32 bits, but here it does not match.
        if (element.is_number_unsigned() ? element.get<uint64_t>() != (uint64_t) expected[i]
                                         : element.get<int64_t>() != (int64_t) expected[i])
            return false;
    }
    return true;
}

// Hands out the flat weight list front to back, so the order of the next() calls defines the
// list's layout. It keeps a reference, so the vector must outlive it.
class WeightStream
{
public:
    explicit WeightStream (const std::vector<float>& w) : weights (w) {}

    float next()
    {
        if (position >= weights.size())
            throw std::runtime_error ("A2FastModel: weight stream exhausted");
        return weights[position++];
    }

    // Catches a list that is too long, as next() catches one that is too short. Together they
    // demand exactly 1871 weights for 3 channels and 12146 for 8.
    void expectEnd() const
    {
        if (position != weights.size())
            throw std::runtime_error ("A2FastModel: weight stream has "
                                      + std::to_string ((weights.size() - position) * sizeof (float))
                                      + " trailing bytes");
    }

private:
    const std::vector<float>& weights;
    size_t position = 0;
};

cpu::Builds<const Kernels*> kernelBuilds()
{
    return { &portable_kernels(), avx2_kernels(), avx512_kernels() };
}

const Kernels& kernelsFor (cpu::Isa isa)
{
    const auto* kernels = cpu::exactBuild (kernelBuilds(), isa);
    if (kernels == nullptr)
        throw std::runtime_error ("A2FastModel: the processor cannot run the requested kernels");
    return *kernels;
}

//==============================================================================
template <int C>
class A2FastModel : public DSP
{
public:
    // Weights and state of one dilated layer. The history holds the layer's input, which the
    // previous layer writes; prewarm_frame is the settled input frame that prewarm keeps for
    // refilling.
    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        // Distance in frames from the newest tap to the oldest: dilation 239 with 6 taps gives 239
        // x 5 = 1195.
        int look_back = 0;
        std::vector<float> conv_weight;
        float conv_bias[C] {};
        float mixin_weight[C] {};
        float layer1x1_weight[C * C] {};
        float layer1x1_bias[C] {};
        LayerHistory history;
        float prewarm_frame[C] {};
    };

    // Unpacks the weights into the order the inner loops read. The kernel table is kept by
    // reference and must outlive the model.
    A2FastModel (const std::vector<float>& weights, double expectedSampleRate, const Kernels& kernelsToUse)
        : DSP (1, 1, expectedSampleRate), kernels (kernelsToUse)
    {
        WeightStream stream (weights);

        for (int c = 0; c < C; ++c)
            rechannel_weight[c] = stream.next();

        // Starts at the head's 16 frames and adds each layer's look-back; those come to 6331, so
        // the total is 6347 samples.
        prewarm_samples = kHeadTaps;
        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer& layer = layers[(size_t) l];
            layer.kernel_size = kKernelSizes[l];
            layer.dilation = kDilations[l];
            layer.look_back = layer.dilation * (layer.kernel_size - 1);
            layer.conv_weight.assign ((size_t) (layer.kernel_size * C * C), 0.0f);
            prewarm_samples += layer.look_back;

            // The list runs over output, input, tap; storage runs over tap, input, output. With C
            // = 3 and 6 taps, the weight for o = 1, i = 2, k = 4 is entry 1 x 18 + 2 x 6 + 4 = 34
            // of this group and is stored at 4 x 9 + 2 x 3 + 1 = 43.
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    for (int k = 0; k < layer.kernel_size; ++k)
                        layer.conv_weight[(size_t) (k * C * C + i * C + o)] = stream.next();
            for (int o = 0; o < C; ++o)
                layer.conv_bias[o] = stream.next();
            for (int o = 0; o < C; ++o)
                layer.mixin_weight[o] = stream.next();
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    layer.layer1x1_weight[i * C + o] = stream.next();
            for (int o = 0; o < C; ++o)
                layer.layer1x1_bias[o] = stream.next();
        }

        for (int i = 0; i < C; ++i)
            for (int k = 0; k < kHeadTaps; ++k)
                head_weight[k * C + i] = stream.next();
        head_bias = stream.next();
        head_scale = stream.next();
        stream.expectEnd();
    }

    // The first call runs the base class's prewarm and records the last frame of every history;
    // later calls only refill. The recorded frames stay valid because the weights do not change
    // after construction.
    void prewarm() override
    {
        if (! prewarm_cached)
        {
            DSP::prewarm();
            for (auto& layer : layers)
                layer.history.last_frame (C, layer.prewarm_frame);
            head_history.last_frame (C, head_prewarm_frame);
            prewarm_cached = true;
            return;
        }

        // With silent input every history holds one constant frame once the look-back has passed, so
        // refilling the histories with it reproduces the state a full prewarm reaches.
        for (auto& layer : layers)
            layer.history.fill (C, layer.prewarm_frame);
        head_history.fill (C, head_prewarm_frame);
    }

    // The order of calls matters for each history: its current run is written, complete_write is
    // called, the taps are read, and only then does advance move on. A non-positive frame count
    // leaves output and state untouched.
    void process (float** input, float** output, int num_frames) override
    {
        if (num_frames <= 0)
            return;
        // Must come before any writeRun pointer is taken, since it resizes the histories those
        // pointers lead into.
        if (num_frames > max_buffer_size)
            SetMaxBufferSize (num_frames);

        // Every layer reads the input before the head writes the output, so the two may be one buffer.
        const int n = num_frames;
        const float* in = input[0];

        // The first layer's input, straight into its history.
        {
            LayerHistory& first = layers[0].history;
            float* run = first.writeRun();
            const long stride = first.stride();
            for (int c = 0; c < C; ++c)
                for (int t = 0; t < n; ++t)
                    run[c * stride + t] = rechannel_weight[c] * in[t];
            first.complete_write (C, n);
        }

        // The layers' activations are summed straight into the head's history.
        float* headRun = head_history.writeRun();
        const long headStride = head_history.stride();
        // The layer loops add to these rows, so whatever they held before has to be cleared first.
        for (int c = 0; c < C; ++c)
            std::fill_n (headRun + c * headStride, n, 0.0f);

        LayerBlock block {};
        block.input = in;
        block.head_sum = headRun;
        block.head_stride = headStride;
        for (int l = 0; l < kNumLayers; ++l)
        {
            Layer& layer = layers[(size_t) l];
            LayerHistory& history = layer.history;
            block.ring_stride = history.stride();
            block.kernel_size = layer.kernel_size;
            // Tap 0 is the oldest. With 6 taps and dilation 3 the runs start 15, 12, 9, 6, 3 and 0
            // frames back; the last is the block itself.
            for (int k = 0; k < layer.kernel_size; ++k)
                block.taps[k] = history.run ((layer.kernel_size - 1 - k) * layer.dilation);
            block.conv_weight = layer.conv_weight.data();
            block.conv_bias = layer.conv_bias;
            block.mixin_weight = layer.mixin_weight;
            block.layer1x1_weight = layer.layer1x1_weight;
            block.layer1x1_bias = layer.layer1x1_bias;

            // The last layer's residual output has no reader: the head takes the activations only.
            LayerHistory* next = l + 1 < kNumLayers ? &layers[(size_t) l + 1].history : nullptr;
            block.residual_out = next != nullptr ? next->writeRun() : nullptr;
            block.residual_stride = next != nullptr ? next->stride() : 0;

            if constexpr (C == 8)
                kernels.layer8 (block, n);
            else
                kernels.layer3 (block, n);

            // Has to happen before the next pass of the loop, which reads this run through its
            // taps.
            if (next != nullptr)
                next->complete_write (C, n);
            // Only now that the layer's loops have read the taps may the history move on to the
            // next block.
            history.advance (C, n);
        }

        head_history.complete_write (C, n);
        HeadBlock head {};
        head.ring_stride = headStride;
        for (int k = 0; k < kHeadTaps; ++k)
            head.taps[k] = head_history.run (kHeadLookBack - k);
        head.weight = head_weight;
        head.bias = head_bias;
        head.scale = head_scale;
        head.output = output[0];
        if constexpr (C == 8)
            kernels.head8 (head, n);
        else
            kernels.head3 (head, n);
        head_history.advance (C, n);
    }

    long GetPrewarmSamples() override { return prewarm_samples; }

    void SetMaxBufferSize (int size) override
    {
        // Far beyond any host block; refusing it keeps the history sizes well inside int.
        constexpr int kMaxBlock = 1 << 26;
        // Thrown before the base class or a history is touched, so a refused size leaves the model
        // as it was.
        if (size > kMaxBlock)
            throw std::length_error ("A2FastModel: block size is too large: " + std::to_string (size));

        DSP::SetMaxBufferSize (size);
        const int n = std::max (size, 0);
        for (auto& layer : layers)
            layer.history.resize (C, n, layer.look_back);
        head_history.resize (C, n, kHeadLookBack);
    }

private:
    std::array<Layer, kNumLayers> layers;
    float rechannel_weight[C] {};
    float head_weight[kHeadTaps * C] {};
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    LayerHistory head_history;
    float head_prewarm_frame[C] {};
    int prewarm_samples = 0;
    bool prewarm_cached = false;
    const Kernels& kernels;
};

//==============================================================================
class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig (int numChannels) : channels (numChannels) {}

    std::unique_ptr<DSP> create (std::vector<float> weights, double sample_rate) override
    {
        return create_a2_fast_model (channels, std::move (weights), sample_rate, best_kernel_isa());
    }

    int channels;
};
} // namespace

//==============================================================================
bool is_a2_shape (const json& config, int* channels_out)
{
    const auto layersIt = config.find ("layers");
    if (layersIt == config.end() || ! layersIt->is_array() || layersIt->size() != 1)
        return false;
    if (! absentOrNull (config, "head") || ! absentOrNull (config, "condition_dsp"))
        return false;
    // Only the presence of a number is required: the scale the model applies is the last entry of
    // the weight list, not this value.
    const auto scaleIt = config.find ("head_scale");
    if (scaleIt == config.end() || ! scaleIt->is_number())
        return false;
    if (shapeInt (config, "in_channels", 1) != 1)
        return false;

    const json& a = (*layersIt)[0];
    // The fallback decides what a missing key means: 0 can never equal 1, so these two keys are
    // mandatory, whereas in_channels above falls back to the accepted value.
    if (shapeInt (a, "input_size", 0) != 1 || shapeInt (a, "condition_size", 0) != 1)
        return false;
    const auto channelsRead = shapeInt (a, "channels", 0);
    if (! channelsRead.has_value())
        return false;
    const int channels = *channelsRead;
    // The bottleneck must equal the channel count because the model has a single width C for both
    // its activations and its residual signal.
    if (shapeInt (a, "bottleneck", 0) != channels || (channels != 8 && channels != 3))
        return false;

    const auto kernelSizesIt = a.find ("kernel_sizes");
    if (kernelSizesIt == a.end() || ! integersEqual (*kernelSizesIt, kKernelSizes))
        return false;
    const auto dilationsIt = a.find ("dilations");
    if (dilationsIt == a.end() || ! integersEqual (*dilationsIt, kDilations))
        return false;

    const auto activationIt = a.find ("activation");
    if (activationIt == a.end() || ! activationIt->is_array() || activationIt->size() != (size_t) kNumLayers)
        return false;
    for (const auto& activation : *activationIt)
    {
        if (! activation.is_object() || activation.value ("type", std::string()) != "LeakyReLU")
            return false;
        // Read wide: a huge number must not be narrowed to float before it is compared.
        const double wideSlope = activation.value ("negative_slope", 0.0);
        if (! (std::fabs (wideSlope) < 1.0))
            return false;
        const float slope = (float) wideSlope;
        if (! (std::fabs (slope - 0.01f) <= 1e-7f))
            return false;
    }

    // Reading a const object with [] needs a key that exists, which absentOrNull has established
    // by then. The length test refuses an empty array, which all_none_strings accepts.
    if (! absentOrNull (a, "gating_mode")
        && ! (all_none_strings (a["gating_mode"]) && a["gating_mode"].size() == (size_t) kNumLayers))
        return false;
    if (const auto it = a.find ("gated"); it != a.end() && it->is_boolean() && it->get<bool>())
        return false;
    if (! absentOrNull (a, "secondary_activation")
        && ! (all_null (a["secondary_activation"]) && a["secondary_activation"].size() == (size_t) kNumLayers))
        return false;
    if (const auto it = a.find ("head1x1"); it != a.end() && it->is_object() && it->value ("active", false))
        return false;

    // Must be active and ungrouped, because the constructor reads a full C x C matrix and a bias
    // for every layer.
    const auto layer1x1It = a.find ("layer1x1");
    if (layer1x1It == a.end() || ! layer1x1It->is_object() || ! layer1x1It->value ("active", false)
        || shapeInt (*layer1x1It, "groups", 1) != 1)
        return false;

    // The bias is mandatory because the constructor always takes one from the list; without it,
    // the head scale would be read as the bias.
    const auto headIt = a.find ("head");
    if (headIt == a.end() || ! headIt->is_object() || shapeInt (*headIt, "out_channels", 0) != 1
        || shapeInt (*headIt, "kernel_size", 0) != kHeadTaps || shapeInt (*headIt, "head_dilation", 1) != 1
        || ! headIt->value ("bias", false))
        return false;

    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film",
                             "head1x1_post_film" })
        if (! film_inactive (a, key))
            return false;

    if (shapeInt (a, "groups_input", 1) != 1 || shapeInt (a, "groups_input_mixin", 1) != 1)
        return false;
    if (! absentOrNull (a, "slimmable"))
        return false;

    if (channels_out != nullptr)
        *channels_out = channels;
    return true;
}

std::unique_ptr<ModelConfig> create_a2_fast_config (const json& config, double)
{
    int channels = 0;
    if (! is_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig> (channels);
}

bool kernel_isa_available (cpu::Isa isa)
{
    return cpu::exactBuild (kernelBuilds(), isa) != nullptr;
}

cpu::Isa best_kernel_isa()
{
    // Worked out on the first call and kept; the language makes the initialisation of a local
    // static thread-safe.
    static const cpu::Isa best = cpu::widestBuild (kernelBuilds()).isa;
    return best;
}

std::unique_ptr<DSP> create_a2_fast_model (int channels, std::vector<float> weights, double sample_rate, cpu::Isa isa)
{
    // Looked up first, so an unavailable instruction set is reported even when the channel count
    // is unsupported too. The model copies the weights while it is built, so the local vector may
    // go afterwards.
    const Kernels& kernels = kernelsFor (isa);
    if (channels == 8)
        return std::make_unique<A2FastModel<8>> (weights, sample_rate, kernels);
    if (channels == 3)
        return std::make_unique<A2FastModel<3>> (weights, sample_rate, kernels);
    throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
}
} // namespace nam::wavenet::a2_fast
