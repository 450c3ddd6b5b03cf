// The general WaveNet against a straightforward double-precision reference built here from the same
// description, plus its weight accounting, size relations, prewarm cache and allocation behaviour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/wavenet/config.h"
#include "nam/wavenet/model.h"
#include "support/AllocationCounter.h"
#include "support/Blocks.h"
#include "support/ModelFixtures.h"
#include "support/Errors.h"

namespace
{
using testing_support::errorOf;
using json = nlohmann::json;
using Signal = std::vector<std::vector<double>>; // [channel][frame]

//==============================================================================
// A description of a model from which both the configuration document and the reference are made.
struct FiLMSpec
{
    // These match the values the reader assumes for an empty FiLM object, but toJson writes both
    // members out in any case.
    bool shift = true;
    int groups = 1;
};

// Describes one layer array, with defaults that already form a valid two-layer array. RefModel
// loops over the dilations and uses the same index for kernel_sizes and gating, so a case that
// changes the number of layers has to resize all three lists together.
struct ArraySpec
{
    int input_size = 1, condition_size = 1, channels = 3;
    // While unset, the member is left out of the document and B() falls back to channels. The
    // model's own default is thereby compared with the reference.
    std::optional<int> bottleneck;
    std::vector<int> kernel_sizes { 3, 3 };
    std::vector<int> dilations { 1, 2 };
    json activation = "Tanh";
    std::vector<std::string> gating { "none", "none" };
    // May be null for the default, one activation for all layers, or a list with one entry per
    // layer in which null again means the default.
    json secondary; // null: the default
    bool layer1x1 = true;
    int layer1x1_groups = 1;
    bool head1x1 = false;
    int head1x1_out = 1, head1x1_groups = 1;
    int head_size = 1, head_kernel = 1, head_dilation = 1;
    bool head_bias = true;
    // Writes head_size and head_bias in place of the head object. That form has no room for
    // head_kernel and head_dilation, so RefModel takes both as 1.
    bool legacy_head = false;
    int groups_input = 1, groups_input_mixin = 1;
    // Keyed by the member name used in the configuration. A key has to be one of kFiLMNames, as
    // the reference looks for no others.
    std::map<std::string, FiLMSpec> films;

    int B() const { return bottleneck.value_or (channels); }
};

// Describes the convolutions after the stack, with one stage for each entry of kernel_sizes.
// channels is the width between stages, so with a single stage it has no effect on the reference.
struct HeadSpec
{
    int channels = 3, out_channels = 1;
    std::vector<int> kernel_sizes { 2 };
    json activation = "ReLU";
};

struct ModelSpec
{
    int in_channels = 1;
    std::vector<ArraySpec> arrays { ArraySpec {} };
    std::optional<HeadSpec> head;
    // The pointer lets a ModelSpec hold another ModelSpec. Copies of a spec share the same
    // condition, so changing it through one copy changes it for the others.
    std::shared_ptr<ModelSpec> condition;
};

// The order matters: RefLayer draws the FiLM weights in this order, and the model must read them
// from the weight list in the same one. Walking the films map would give alphabetical order, with
// activation_post_film first.
const char* const kFiLMNames[] = { "conv_pre_film", "conv_post_film", "input_mixin_pre_film",
                                   "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                   "layer1x1_post_film", "head1x1_post_film" };

// Writes an array description as the configuration the model reads. Members such as head_dilation
// and the two groups settings appear only when they differ from 1, so that the reader's defaults
// are exercised as well.
json toJson (const ArraySpec& a)
{
    json j;
    j["input_size"] = a.input_size;
    j["condition_size"] = a.condition_size;
    j["channels"] = a.channels;
    if (a.bottleneck)
        j["bottleneck"] = *a.bottleneck;
    j["kernel_sizes"] = a.kernel_sizes;
    j["dilations"] = a.dilations;
    j["activation"] = a.activation;
    j["gating_mode"] = a.gating;
    if (! a.secondary.is_null())
        j["secondary_activation"] = a.secondary;
    j["layer1x1"] = { { "active", a.layer1x1 }, { "groups", a.layer1x1_groups } };
    j["head1x1"] = { { "active", a.head1x1 }, { "out_channels", a.head1x1_out }, { "groups", a.head1x1_groups } };
    if (a.legacy_head)
    {
        j["head_size"] = a.head_size;
        j["head_bias"] = a.head_bias;
    }
    else
    {
        j["head"] = { { "out_channels", a.head_size }, { "kernel_size", a.head_kernel }, { "bias", a.head_bias } };
        if (a.head_dilation != 1)
            j["head"]["head_dilation"] = a.head_dilation;
    }
    if (a.groups_input != 1)
        j["groups_input"] = a.groups_input;
    if (a.groups_input_mixin != 1)
        j["groups_input_mixin"] = a.groups_input_mixin;
    // No "active" member is written, because the presence of the object is what switches the FiLM
    // on.
    for (const auto& [name, film] : a.films)
        j[name] = { { "shift", film.shift }, { "groups", film.groups } };
    return j;
}

// Declared ahead because the next overload calls this one for the condition model, and its
// definition in turn calls that overload.
json toJson (const ModelSpec& m);

// The condition model is a full document inside this one and carries its own weights, which is why
// they are passed separately. The nested call passes none, so a condition inside a condition would
// be written with an empty list.
json toJson (const ModelSpec& m, const std::vector<float>& conditionWeights)
{
    json j;
    j["in_channels"] = m.in_channels;
    j["head_scale"] = 0.123; // the weight list's last value wins
    // j["layers"] starts out as null, and the first push_back turns it into an array.
    for (const auto& a : m.arrays)
        j["layers"].push_back (toJson (a));
    if (m.head)
        j["head"] = { { "channels", m.head->channels },
                      { "out_channels", m.head->out_channels },
                      { "kernel_sizes", m.head->kernel_sizes },
                      { "activation", m.head->activation } };
    if (m.condition)
        j["condition_dsp"] = testing_support::modelDocument ("WaveNet", toJson (*m.condition), conditionWeights);
    return j;
}

json toJson (const ModelSpec& m) { return toJson (m, {}); }

//==============================================================================
// The reference: plain loops in double over whole signals, silence before the first frame.

/** Makes weights in the documented order, scaled so the signal stays of order one. */
struct WeightSource
{
    explicit WeightSource (uint32_t seed) : rng (seed) {}

    // Rounds the number to float before storing and returning it. The model reads floats from the
    // document while the reference computes in double, and this way both work with exactly the
    // same value.
    double next (double scale)
    {
        const auto value = (float) std::uniform_real_distribution<double> (-scale, scale) (rng);
        list.push_back (value);
        return value;
    }

    std::mt19937 rng;
    // Grows in the order in which the reference is constructed. It becomes the weight list of the
    // document, so the construction order in RefConv, RefLayer and RefModel has to be the order in
    // which the model reads.
    std::vector<float> list;
};

// Turns an activation, given as a name or as an object with a "type", into a function on doubles.
// It covers the types used by the cases in this file, and a new case with another type needs a
// branch here.
std::function<double (double)> refActivation (const json& spec)
{
    const std::string type = spec.is_string() ? spec.get<std::string>() : spec.at ("type").get<std::string>();
    if (type == "Tanh")
        return [] (double x) { return std::tanh (x); };
    if (type == "Sigmoid")
        return [] (double x) { return 1.0 / (1.0 + std::exp (-x)); };
    if (type == "ReLU")
        return [] (double x) { return x > 0 ? x : 0.0; };
    if (type == "Softsign")
        return [] (double x) { return x / (std::abs (x) + 1.0); };
    if (type == "SiLU")
        return [] (double x) { return x / (1.0 + std::exp (-x)); };
    if (type == "LeakyReLU")
    {
        // The same slope of 0.01 is used for the plain name and for an object without
        // negative_slope.
        const double slope = spec.is_object() ? spec.value ("negative_slope", 0.01) : 0.01;
        return [slope] (double x) { return x > 0 ? x : slope * x; };
    }
    // Marks the test as failed but does not leave the function, so a usable function still has to
    // be returned.
    ADD_FAILURE() << "reference lacks activation " << type;
    return [] (double x) { return x; };
}

struct RefConv
{
    int in = 0, out = 0, K = 1, dilation = 1;
    // Held as a full matrix even with groups. Entries that link different groups stay zero, which
    // lets the convolution loop ignore groups altogether.
    std::vector<double> w; // (o * in + i) * K + k
    // Empty when the convolution has no bias.
    std::vector<double> b;

    RefConv() = default;
    // Draws the weights and then the biases from ws. The length of w is computed from in, out and
    // K, which works because those members are declared before w and so are already set.
    RefConv (int in_, int out_, int K_, int dilation_, int groups, bool bias, WeightSource& ws)
        : in (in_), out (out_), K (K_), dilation (dilation_), w ((size_t) (out * in * K), 0.0)
    {
        // groups has to divide both in and out, otherwise the integer division would drop
        // channels.
        const int ig = in / groups, og = out / groups;
        // The range shrinks with the number of inputs summed for each output. With 4 inputs in 2
        // groups and 3 taps, 2 x 3 = 6 values are summed and the range is 1 / sqrt (6), about
        // 0.41.
        const double scale = 1.0 / std::sqrt ((double) (ig * K));
        // The nesting of group, output, input and tap is the order of the weights in the document.
        // With 4 inputs, 4 outputs, 2 groups and 3 taps, the entry g = 1, o = 0, i = 1, k = 2 is
        // row 2, column 3, and lands at (2 x 4 + 3) x 3 + 2 = 35.
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < og; ++o)
                for (int i = 0; i < ig; ++i)
                    for (int k = 0; k < K; ++k)
                        w[(size_t) (((g * og + o) * in + g * ig + i) * K + k)] = ws.next (scale);
        if (bias)
            for (int o = 0; o < out; ++o)
                b.push_back (ws.next (0.3));
    }

    // Returns a signal of the same length as its input, where each frame depends on that frame and
    // earlier ones. The length is read from row 0, so the input needs at least one channel.
    Signal operator() (const Signal& x) const
    {
        const size_t T = x[0].size();
        Signal y ((size_t) out, std::vector<double> (T, 0.0));
        for (int o = 0; o < out; ++o)
            for (size_t t = 0; t < T; ++t)
            {
                double s = b.empty() ? 0.0 : b[(size_t) o];
                for (int i = 0; i < in; ++i)
                    for (int k = 0; k < K; ++k)
                    {
                        // The last tap is the current frame and the first one the oldest. With 3
                        // taps and dilation 4 the lags are 8, 4 and 0.
                        const size_t lag = (size_t) (dilation * (K - 1 - k));
                        // Frames before the start count as silence. The test is also needed
                        // because t - lag is unsigned and would wrap round to a huge index.
                        if (t >= lag)
                            s += w[(size_t) ((o * in + i) * K + k)] * x[(size_t) i][t - lag];
                    }
                y[(size_t) o][t] = s;
            }
        return y;
    }
};

struct RefFiLM
{
    // One tap, fed by the condition. It yields dim rows of scale, followed by dim rows of offset
    // when shift is set.
    RefConv conv;
    int dim = 0;
    bool shift = false;

    Signal operator() (const Signal& x, const Signal& c) const
    {
        const auto m = conv (c);
        Signal y = x;
        // With dim 2 and shift, row 1 becomes x[1] times m[1] plus m[3], as the offsets begin at
        // row dim.
        for (int r = 0; r < dim; ++r)
            for (size_t t = 0; t < y[0].size(); ++t)
                y[(size_t) r][t] = x[(size_t) r][t] * m[(size_t) r][t] + (shift ? m[(size_t) (dim + r)][t] : 0.0);
        return y;
    }
};

// Takes a by value and returns the changed copy, leaving the caller's signal as it was. The loops
// follow the size of a, so b must have at least as many rows and frames.
Signal add (Signal a, const Signal& b)
{
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t t = 0; t < a[r].size(); ++t)
            a[r][t] += b[r][t];
    return a;
}

struct RefLayer
{
    // The convolutions produce B x g rows. g is 2 when gating or blending needs a second set of
    // rows for the secondary activation, and 1 otherwise.
    int B = 0, g = 1;
    std::string mode;
    std::function<double (double)> act, sec;
    RefConv conv, mixin;
    std::optional<RefConv> l1, h1;
    std::map<std::string, RefFiLM> films;

    // Draws the weights of one layer in the fixed order conv, mix-in, layer1x1, head1x1 and then
    // the FiLMs. Swapping two of these would give the model other weights than the reference,
    // while the total count stayed the same.
    RefLayer (const ArraySpec& a, int l, WeightSource& ws)
    {
        const int C = a.channels, Cc = a.condition_size;
        B = a.B();
        mode = a.gating[(size_t) l];
        g = mode == "none" ? 1 : 2;
        act = refActivation (a.activation);
        // Picks the entry for this layer from a list, or uses the one value for all layers. The
        // next line turns a null from either source into Sigmoid, the model's default.
        const json secondary = a.secondary.is_array() ? a.secondary[(size_t) l] : a.secondary;
        sec = refActivation (secondary.is_null() ? json ("Sigmoid") : secondary);

        conv = RefConv (C, B * g, a.kernel_sizes[(size_t) l], a.dilations[(size_t) l], a.groups_input, true, ws);
        // The mix-in has one tap and no bias, unlike the layer's convolution, so it draws weights
        // alone.
        mixin = RefConv (Cc, B * g, 1, 1, a.groups_input_mixin, false, ws);
        if (a.layer1x1)
            l1 = RefConv (B, C, 1, 1, a.layer1x1_groups, true, ws);
        if (a.head1x1)
            h1 = RefConv (B, a.head1x1_out, 1, 1, a.head1x1_groups, true, ws);

        // Each FiLM is as wide as the signal it acts on. For a gated layer with 4 channels and a
        // bottleneck of 2, conv_post_film has 4 rows, activation_post_film 2 and
        // layer1x1_post_film 4.
        const std::map<std::string, int> dims { { "conv_pre_film", C },
                                                { "conv_post_film", B * g },
                                                { "input_mixin_pre_film", Cc },
                                                { "input_mixin_post_film", B * g },
                                                { "activation_pre_film", B * g },
                                                { "activation_post_film", B },
                                                { "layer1x1_post_film", C },
                                                { "head1x1_post_film", a.head1x1_out } };
        for (const char* name : kFiLMNames)
        {
            const auto found = a.films.find (name);
            if (found == a.films.end())
                continue;
            const int dim = dims.at (name);
            RefFiLM film;
            film.dim = dim;
            film.shift = found->second.shift;
            // The condition rows are the inputs, and a bias is always present. The output is
            // doubled with shift, and the FiLM's groups setting must divide both sides.
            film.conv = RefConv (Cc, film.shift ? 2 * dim : dim, 1, 1, found->second.groups, true, ws);
            films[name] = film;
        }
    }

    // Returns the signal unchanged when the layer has no FiLM of that name, so the processing
    // below can name each modulation point without asking whether it is in use.
    Signal film (const char* name, const Signal& x, const Signal& c) const
    {
        const auto found = films.find (name);
        return found == films.end() ? x : found->second (x, c);
    }

    /** Returns {next input, head contribution}. */
    std::pair<Signal, Signal> operator() (const Signal& x, const Signal& c) const
    {
        // Each FiLM is steered by the condition c, whichever signal it scales. On the next line c
        // takes both roles, being the signal that is scaled and the one that sets the scale.
        const auto convOut = film ("conv_post_film", conv (film ("conv_pre_film", x, c)), c);
        const auto mixinOut = film ("input_mixin_post_film", mixin (film ("input_mixin_pre_film", c, c)), c);
        const auto z = film ("activation_pre_film", add (convOut, mixinOut), c);

        const size_t T = x[0].size();
        // Has B rows even when z has twice as many. The lower half of z is used up here as input
        // to the secondary activation.
        Signal a ((size_t) B, std::vector<double> (T));
        for (int r = 0; r < B; ++r)
            for (size_t t = 0; t < T; ++t)
            {
                const double top = z[(size_t) r][t];
                if (mode == "none")
                    a[(size_t) r][t] = act (top);
                else if (mode == "gated")
                    a[(size_t) r][t] = act (top) * sec (z[(size_t) (B + r)][t]);
                else
                {
                    // Blending mixes the activated and the raw value. With alpha 0.25, tanh and a
                    // top value of 2, the result is 0.25 x 0.964 + 0.75 x 2, about 1.74.
                    const double alpha = sec (z[(size_t) (B + r)][t]);
                    a[(size_t) r][t] = alpha * act (top) + (1.0 - alpha) * top;
                }
            }
        a = film ("activation_post_film", a, c);

        // Without a layer1x1 the input passes on unchanged, and the layer acts on the output
        // through its head contribution alone.
        Signal next = x;
        // The layer1x1 brings the bottleneck rows back to the channel count, so its result can be
        // added to the layer's input.
        if (l1)
            next = add (x, film ("layer1x1_post_film", (*l1) (a), c));
        // Without a head1x1 the contribution has B rows, otherwise head1x1_out rows. RefModel uses
        // the same rule for headIn.
        Signal head = h1 ? film ("head1x1_post_film", (*h1) (a), c) : a;
        return { next, head };
    }
};

struct RefModel
{
    struct Array
    {
        RefConv rechannel, headConv;
        std::vector<RefLayer> layers;
        // Number of rows in the head sum of this array. For a later array it must equal the
        // head_size of the one before, whose output starts the sum.
        int headIn = 0;
    };

    std::vector<Array> arrays;
    std::vector<RefConv> headStages;
    std::function<double (double)> headActivation;
    std::unique_ptr<RefModel> condition;
    // Kept apart from the main list because these weights belong in the nested document. toJson
    // puts them there.
    std::vector<float> conditionWeights;
    double headScale = 1.0;
    // Counts the frames that can influence one output frame, starting from that frame itself. A
    // convolution adds dilation x (K - 1). The default array gives 1 + 1 x 2 + 2 x 2 = 7.
    long prewarmSamples = 1;

    // Builds the network and draws its weights along the way: the arrays in order, the stages of
    // the head, and last the head scale. A condition model draws from a source of its own, so it
    // does not disturb this order.
    RefModel (const ModelSpec& m, uint32_t seed, WeightSource& ws)
    {
        if (m.condition)
        {
            WeightSource cws (seed + 1000);
            condition = std::make_unique<RefModel> (*m.condition, seed + 1000, cws);
            conditionWeights = cws.list;
            // The condition's output is itself an input to the layers, so its reach comes on top.
            // A default condition model with a count of 7 brings a default model from 7 to 13.
            prewarmSamples = condition->prewarmSamples;
        }

        for (const auto& a : m.arrays)
        {
            Array array;
            array.headIn = a.head1x1 ? a.head1x1_out : a.B();
            array.rechannel = RefConv (a.input_size, a.channels, 1, 1, 1, false, ws);
            for (size_t l = 0; l < a.dilations.size(); ++l)
            {
                array.layers.emplace_back (a, (int) l, ws);
                prewarmSamples += a.dilations[l] * (a.kernel_sizes[l] - 1);
            }
            // The older head form always has one tap and dilation 1, whatever the description
            // says.
            const int headKernel = a.legacy_head ? 1 : a.head_kernel;
            const int headDilation = a.legacy_head ? 1 : a.head_dilation;
            array.headConv = RefConv (array.headIn, a.head_size, headKernel, headDilation, 1, a.head_bias, ws);
            prewarmSamples += headDilation * (headKernel - 1);
            arrays.push_back (std::move (array));
        }

        if (m.head)
        {
            headActivation = refActivation (m.head->activation);
            const int count = (int) m.head->kernel_sizes.size();
            for (int s = 0; s < count; ++s)
            {
                // The first stage reads the head output of the last array and the last stage
                // produces out_channels. With head_size 3, channels 4, out_channels 2 and three
                // kernels, the stages go from 3 to 4, 4 to 4 and 4 to 2. A single stage is both
                // first and last.
                const int in = s == 0 ? m.arrays.back().head_size : m.head->channels;
                const int out = s + 1 == count ? m.head->out_channels : m.head->channels;
                headStages.emplace_back (in, out, m.head->kernel_sizes[(size_t) s], 1, 1, true, ws);
                prewarmSamples += m.head->kernel_sizes[(size_t) s] - 1;
            }
        }

        // This draw takes the last place in the list. The value is then moved to a size between
        // 0.5 and 1.5 and written back into the same place.
        headScale = ws.next (1.0);
        headScale = 0.5 + std::abs (headScale); // keep the output clearly away from zero
        ws.list.back() = (float) headScale;
        // Read back from the list so that the reference uses the value rounded to float, as the
        // model does.
        headScale = ws.list.back();
    }

    // Runs the whole signal through the arrays. Two signals go from one array to the next: x, the
    // output of the last layer, and headSum, the sum of the head contributions after the array's
    // head convolution.
    Signal operator() (const Signal& input) const
    {
        // The condition model hears the raw input. Without one, the input itself is the condition,
        // and both serve all arrays unchanged.
        const Signal c = condition ? (*condition) (input) : input;
        Signal x = input;
        Signal headSum;
        for (size_t a = 0; a < arrays.size(); ++a)
        {
            const auto& array = arrays[a];
            // The first array starts its head sum from silence. A later one starts from the head
            // output of the array before, so the row counts have to agree.
            Signal h = a == 0 ? Signal ((size_t) array.headIn, std::vector<double> (input[0].size(), 0.0)) : headSum;
            Signal r = array.rechannel (x);
            for (const auto& layer : array.layers)
            {
                auto [next, contribution] = layer (r, c);
                h = add (h, contribution);
                r = next;
            }
            headSum = array.headConv (h);
            x = r;
        }

        // The scale is applied before the stages of the post-stack head, not to the final output.
        // Their activations are not linear, so moving it would change the result.
        for (auto& row : headSum)
            for (auto& v : row)
                v *= headScale;

        for (const auto& stage : headStages)
        {
            // The activation comes before each convolution, so the last convolution's output
            // leaves the model without one.
            for (auto& row : headSum)
                for (auto& v : row)
                    v = headActivation (v);
            headSum = stage (headSum);
        }
        return headSum;
    }
};

//==============================================================================
Signal randomSignal (int channels, size_t frames, uint32_t seed)
{
    // A fixed seed makes the signal the same on each run. Samples are rounded to float so that the
    // model and the double-precision reference hear identical input.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    Signal s ((size_t) channels, std::vector<double> (frames));
    for (auto& row : s)
        for (auto& v : row)
            v = (float) dist (rng);
    return s;
}

/** Runs the model over the signal in blocks of the given size. */
Signal runModel (nam::DSP& model, const Signal& input, int block)
{
    // The length comes from row 0, and the other rows are expected to be as long.
    const size_t T = input[0].size();
    std::vector<std::vector<float>> in (input.size(), std::vector<float> (T));
    for (size_t c = 0; c < input.size(); ++c)
        for (size_t t = 0; t < T; ++t)
            in[c][t] = (float) input[c][t];
    const auto out = testing_support::processInBlocks (model, in, [block] { return block; });

    Signal result (out.size(), std::vector<double> (T));
    for (size_t c = 0; c < out.size(); ++c)
        for (size_t t = 0; t < T; ++t)
            result[c][t] = out[c][t];
    return result;
}

// Compares two signals by their largest difference. A wrong channel count ends this function
// early, before the rows are indexed, but the calling test goes on.
void expectClose (const Signal& expected, const Signal& actual, const std::string& what)
{
    ASSERT_EQ (expected.size(), actual.size()) << what;
    double peak = 0.0, worst = 0.0;
    for (size_t c = 0; c < expected.size(); ++c)
        for (size_t t = 0; t < expected[c].size(); ++t)
        {
            peak = std::max (peak, std::abs (expected[c][t]));
            worst = std::max (worst, std::abs (expected[c][t] - actual[c][t]));
        }
    // Two silent signals would agree however wrong the model was, so a nearly silent reference
    // counts as a failure.
    EXPECT_GT (peak, 1e-3) << what << ": the reference output is (nearly) silent, the case proves little";
    // The tolerance grows with loud signals but not below a peak of 1. A peak of 5 allows 5e-5,
    // while a peak of 0.1 still allows 1e-5.
    EXPECT_LE (worst, 1e-5 * std::max (1.0, peak)) << what << " (peak " << peak << ")";
}

struct Built
{
    json document;
    std::unique_ptr<RefModel> reference;
};

// The reference has to be built first, because its constructor fills both ws.list and
// conditionWeights. The document made afterwards carries those same numbers.
Built build (const ModelSpec& spec, uint32_t seed)
{
    WeightSource ws (seed);
    auto reference = std::make_unique<RefModel> (spec, seed, ws);
    auto document = testing_support::modelDocument ("WaveNet", toJson (spec, reference->conditionWeights), ws.list);
    return { document, std::move (reference) };
}

//==============================================================================
struct Case
{
    // Also becomes part of the test's name, with characters other than letters and digits turned
    // into underscores. Two names must still differ after that.
    std::string name;
    ModelSpec spec;
};

// Starts each case from the default model and turns on one feature or a small group of them, so a
// failing name points to the part of the network at fault.
std::vector<Case> referenceCases()
{
    std::vector<Case> cases;

    cases.push_back ({ "plain", ModelSpec {} });

    {
        ModelSpec m;
        m.arrays[0].channels = 4;
        m.arrays[0].head_size = 3;
        m.arrays[0].dilations = { 1, 2, 4 };
        m.arrays[0].kernel_sizes = { 3, 2, 3 };
        m.arrays[0].gating = { "none", "none", "none" };
        ArraySpec second;
        second.input_size = 4;
        // Two links have to fit between the arrays. The second array's input_size of 4 is the
        // first one's channels, and its 3 channels are the rows of its head sum, which must equal
        // the first one's head_size of 3.
        second.channels = 3;
        second.head_size = 1;
        second.kernel_sizes = { 2, 2 };
        second.dilations = { 1, 3 };
        second.head_kernel = 2;
        second.head_dilation = 2;
        second.activation = json { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } };
        m.arrays.push_back (second);
        cases.push_back ({ "two arrays", m });
    }

    {
        ModelSpec m;
        m.arrays[0].gating = { "gated", "gated" };
        cases.push_back ({ "gated", m });
    }

    {
        ModelSpec m;
        m.arrays[0].gating = { "blended", "none", "gated" };
        m.arrays[0].dilations = { 1, 2, 1 };
        m.arrays[0].kernel_sizes = { 2, 2, 3 };
        // The null goes with the layer whose gating is "none". The other two layers check that
        // each secondary activation reaches its own layer.
        m.arrays[0].secondary = json::array ({ "Tanh", nullptr, "Softsign" });
        cases.push_back ({ "blended and mixed gating", m });
    }

    {
        ModelSpec m;
        m.arrays[0].channels = 4;
        m.arrays[0].bottleneck = 2;
        m.arrays[0].head1x1 = true;
        m.arrays[0].head1x1_out = 2;
        m.arrays[0].head_size = 2;
        m.arrays[0].head_kernel = 3;
        // With a bottleneck of 2, the first layer's convolution has 4 output rows and the second
        // one's has 2, so layers of different widths share one array.
        m.arrays[0].gating = { "gated", "none" };
        cases.push_back ({ "head1x1 and bottleneck", m });
    }

    {
        ModelSpec m;
        // The bottleneck stays unset and so equals channels, which the model demands when there is
        // no layer1x1.
        m.arrays[0].layer1x1 = false;
        m.arrays[0].legacy_head = true;
        m.arrays[0].activation = "SiLU";
        cases.push_back ({ "no layer1x1, legacy head", m });
    }

    for (const char* name : kFiLMNames)
        for (bool shift : { true, false })
        {
            // A base wide enough for each FiLM point in turn. The width at each of the eight
            // points is 2 or 4, and the condition has 2 rows, so 2 groups fit everywhere, with or
            // without shift.
            ModelSpec m;
            m.in_channels = 2;
            m.arrays[0].input_size = 2;
            m.arrays[0].condition_size = 2;
            m.arrays[0].channels = 4;
            m.arrays[0].bottleneck = 2;
            m.arrays[0].gating = { "gated", "blended" };
            m.arrays[0].head1x1 = true;
            m.arrays[0].head1x1_out = 2;
            m.arrays[0].films[name] = FiLMSpec { shift, 2 };
            cases.push_back ({ std::string (name) + (shift ? " with shift" : " without shift"), m });
        }

    {
        ModelSpec m;
        m.in_channels = 2;
        auto& a = m.arrays[0];
        a.input_size = 2;
        a.condition_size = 2;
        a.channels = 4;
        // Channels, condition rows and head1x1 outputs are all even, as each grouped convolution
        // needs 2 to divide its inputs and outputs.
        a.groups_input = 2;
        a.groups_input_mixin = 2;
        a.layer1x1_groups = 2;
        a.head1x1 = true;
        a.head1x1_out = 2;
        a.head1x1_groups = 2;
        a.head_size = 2;
        cases.push_back ({ "groups", m });
    }

    {
        ModelSpec m;
        m.arrays[0].channels = 4;
        m.arrays[0].groups_input = 4; // depthwise dilated convolution
        m.arrays[0].kernel_sizes = { 3, 3 };
        cases.push_back ({ "depthwise", m });
    }

    {
        ModelSpec m;
        m.arrays[0].head_size = 3;
        // Three stages with different kernel sizes, one of them a single tap, take the 3 head rows
        // to 2 output channels.
        m.head = HeadSpec { 4, 2, { 2, 1, 3 }, "Tanh" };
        cases.push_back ({ "post-stack head", m });
    }

    {
        ModelSpec m;
        m.in_channels = 2;
        m.arrays[0].input_size = 2;
        m.arrays[0].condition_size = 2;
        m.arrays[0].head_size = 2;
        cases.push_back ({ "two input channels", m });
    }

    {
        ModelSpec m;
        auto condition = std::make_shared<ModelSpec>();
        // The condition model's two outputs are the two condition rows set below. The FiLM then
        // brings them in at a second point besides the mix-in.
        condition->arrays[0].head_size = 2;
        condition->arrays[0].activation = "Softsign";
        m.condition = condition;
        m.arrays[0].condition_size = 2;
        m.arrays[0].gating = { "none", "gated" };
        m.arrays[0].films["activation_post_film"] = FiLMSpec {};
        cases.push_back ({ "condition model", m });
    }

    return cases;
}

class WaveNetReference : public testing::TestWithParam<Case>
{
};

// Compares the model with the reference from a cold start and after prewarming, in blocks of three
// sizes. The expected signal is computed once over the whole input, so a model whose result
// depended on the block size would fail.
TEST_P (WaveNetReference, MatchesReferenceAtEveryBlockSizeWithAndWithoutPrewarm)
{
    const auto& spec = GetParam().spec;
    const auto built = build (spec, 7);
    const auto input = randomSignal (spec.in_channels, 300, 11);
    const int maxBlock = 64;

    for (bool prewarm : { false, true })
    {
        // Prewarming runs exactly the prewarm count of silent frames.
        const long p = built.reference->prewarmSamples;
        // The reference has no prewarm of its own. It gets the silent frames in front of its input
        // instead, and the same number of frames is cut from its output afterwards.
        const size_t silence = prewarm ? (size_t) p : 0;
        Signal padded = input;
        for (auto& row : padded)
            row.insert (row.begin(), silence, 0.0);
        Signal expected = (*built.reference) (padded);
        for (auto& row : expected)
            row.erase (row.begin(), row.begin() + (long) silence);

        // A size of 1 needs stored history at each frame, 7 does not divide 300 and leaves a last
        // block of 6, and 64 is the largest size that was prepared.
        for (int block : { 1, 7, 64 })
        {
            // A new model for each block size, so that no history is left over from the previous
            // run.
            auto model = nam::get_dsp (built.document);
            ASSERT_EQ (model->GetPrewarmSamples(), p);
            if (prewarm)
            {
                model->ResetAndPrewarm (48000.0, maxBlock);
            }
            else
            {
                // Has to be set before Reset. Otherwise Reset could prewarm the model, and the
                // reference starts from plain silence here.
                model->SetPrewarmOnReset (false);
                model->Reset (48000.0, maxBlock);
            }
            expectClose (expected, runModel (*model, input, block),
                         GetParam().name + (prewarm ? ", prewarmed" : "") + ", block " + std::to_string (block));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Configurations, WaveNetReference, testing::ValuesIn (referenceCases()),
                          [] (const testing::TestParamInfo<Case>& info) {
                              // Test names may hold only letters, digits and underscores, so
                              // spaces and commas in the case names are replaced.
                              std::string name;
                              for (char c : info.param.name)
                                  name += std::isalnum ((unsigned char) c) ? c : '_';
                              return name;
                          });

//==============================================================================
TEST (WaveNetBlocks, FiLMGatingAndBlending)
{
    using nam::activations::Activation;
    using nam::activations::ActivationConfig;
    using nam::activations::ActivationType;
    const auto tanh = Activation::get_activation (ActivationConfig::simple (ActivationType::Tanh));
    const auto sigmoid = Activation::get_activation (ActivationConfig::simple (ActivationType::Sigmoid));

    Eigen::MatrixXf x = Eigen::MatrixXf::Random (3, 5);
    const Eigen::MatrixXf c = Eigen::MatrixXf::Random (2, 5);

    // Zero weights and unit scale bias (zero offset bias) leave the signal as it is; the weight
    // count is (rows of the convolution) x (condition rows + 1).
    for (bool shift : { false, true })
    {
        // Two condition rows and three signal rows in a single group. With shift the convolution
        // has 6 rows, which makes 12 weights and 6 biases.
        nam::FiLM film (2, 3, shift, 1);
        const int rows = shift ? 6 : 3;
        std::vector<float> weights ((size_t) (rows * 2), 0.0f);
        // The biases follow the weights. The first three rows are scales, set to 1, and rows 3 to
        // 5 are offsets, set to 0.
        for (int r = 0; r < rows; ++r)
            weights.push_back (r < 3 ? 1.0f : 0.0f);
        // A marker behind the FiLM's own weights. set_weights_ moves the iterator forward, and it
        // must stop exactly here, because the next part of a model goes on reading from that
        // place.
        weights.push_back (42.0f); // not the film's
        auto it = weights.begin();
        film.set_weights_ (it, weights.end());
        EXPECT_EQ (*it, 42.0f);
        film.SetMaxBufferSize (8);
        film.Process (x, c, 5);
        // The buffer was prepared for 8 frames, so only the first 5 columns are compared.
        EXPECT_TRUE (film.GetOutput().leftCols (5).isApprox (x));

        Eigen::MatrixXf y = x;
        // With zero frames the in-place form must not touch its argument, hence the exact
        // comparison.
        film.Process_ (y, c, 0); // nothing to do
        EXPECT_EQ (y, x);
    }

    // Gating: tanh(top) x sigmoid(0) = tanh(top) / 2, written over the top half of its own input.
    Eigen::MatrixXf z (6, 2);
    z.topRows (3) = x.leftCols (2);
    z.bottomRows (3).setZero();
    nam::gating_activations::GatingActivation gating (tanh, sigmoid, 3);
    // The output is the top half of the input itself. Values must therefore be read before their
    // place is overwritten.
    gating.apply (z, z.topRows (3));
    EXPECT_TRUE (z.topRows (3).isApprox (x.leftCols (2).array().tanh().matrix() * 0.5f));

    // Blending: alpha 1 gives the activated top half, alpha 0 the raw one.
    Eigen::MatrixXf b (6, 2);
    b.topRows (3) = x.leftCols (2);
    // The sigmoid of 100 is 1 in float, and that of -100 is practically 0. Column 0 thus shows the
    // activated values and column 1 the raw ones.
    b.bottomRows (3).col (0).setConstant (100.0f);
    b.bottomRows (3).col (1).setConstant (-100.0f);
    nam::gating_activations::BlendingActivation blending (tanh, sigmoid, 3);
    blending.apply (b, b.topRows (3));
    EXPECT_TRUE (b.topRows (3).col (0).isApprox (x.col (0).array().tanh().matrix()));
    EXPECT_TRUE (b.topRows (3).col (1).isApprox (x.col (1)));

    EXPECT_EQ (errorOf ([&] { nam::gating_activations::GatingActivation (tanh, sigmoid, 0); }),
               "GatingActivation: number of input channels must be positive");
    EXPECT_EQ (errorOf ([&] { nam::gating_activations::BlendingActivation (tanh, sigmoid, -1); }),
               "BlendingActivation: number of input channels must be positive");
}

//==============================================================================
TEST (WaveNet, BlocksLongerThanPreparedAreSplitNotOverrun)
{
    ModelSpec spec;
    // The long dilation makes the convolution reach back 16 frames, as far as the smaller prepared
    // block is long, so history has to carry over between the parts of the split call.
    spec.arrays[0].dilations = { 1, 8 };
    const auto built = build (spec, 3);
    const auto input = randomSignal (1, 1000, 5);
    const auto expected = (*built.reference) (input);

    // The same call of 1000 frames is made with buffers for 16 frames and on a model that was
    // never reset. Both must match the reference, which starts from silence.
    for (int prepared : { 16, 0 }) // 0: never reset at all
    {
        auto model = nam::get_dsp (built.document);
        if (prepared > 0)
        {
            model->SetPrewarmOnReset (false);
            model->Reset (48000.0, prepared);
        }
        expectClose (expected, runModel (*model, input, 1000), "one block of 1000 frames, prepared " + std::to_string (prepared));
    }
}

TEST (WaveNet, OutputMayOverwriteTheInput)
{
    ModelSpec spec;
    spec.arrays[0].head_size = 1;
    const auto built = build (spec, 4);
    const auto input = randomSignal (1, 200, 6);
    const auto expected = (*built.reference) (input);

    auto model = nam::get_dsp (built.document);
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 64);
    std::vector<float> buffer (200);
    for (size_t t = 0; t < 200; ++t)
        buffer[t] = (float) input[0][t];
    // Blocks of 50 frames stay below the prepared 64, so this test is about shared buffers and not
    // about splitting.
    for (size_t start = 0; start < 200; start += 50)
    {
        // One pointer array serves as both input and output, so the model writes over the samples
        // it has just read.
        float* p = buffer.data() + start;
        model->process (&p, &p, 50);
    }
    Signal actual (1, std::vector<double> (buffer.begin(), buffer.end()));
    expectClose (expected, actual, "in place");
}

//==============================================================================
nam::wavenet::WaveNetConfig parse (const json& config) { return nam::wavenet::parse_config_json (config, 48000.0); }

// Covers reading the configuration as well as building the model, so an error from either step is
// returned as text.
std::string creationError (const json& config, std::vector<float> weights)
{
    return errorOf ([&] { parse (config).create (std::move (weights), 48000.0); });
}

// The A2 capture shape, built here through the general model.
json a2Config (int channels)
{
    // This goes through parse_config_json, which returns the general configuration directly,
    // whereas create_config would first choose a family.
    json layer;
    layer["input_size"] = 1;
    layer["condition_size"] = 1;
    layer["channels"] = channels;
    layer["bottleneck"] = channels;
    layer["kernel_sizes"] = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    layer["dilations"] = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    layer["activation"] = { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } };
    layer["layer1x1"] = { { "active", true }, { "groups", 1 } };
    layer["head"] = { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } };
    return { { "layers", { layer } }, { "head_scale", 1.0 } };
}

TEST (WaveNet, WeightCountsPrewarmCountsAndTheLastWeightIsHeadScale)
{
    // For 3 channels the kernel sizes add up to 156. The convolutions hold 9 x 156 + 69 = 1473
    // numbers, the mix-ins 69, the layer1x1s 276, the rechannel 3, the head 49 and the scale 1,
    // which makes 1871.
    for (auto [channels, count] : { std::pair { 8, 12146 }, std::pair { 3, 1871 } })
    {
        auto parsed = parse (a2Config (channels));
        auto model = parsed.create (testing_support::randomWeights ((size_t) count, 1), 48000.0);
        // One run of the seven dilations adds up to 409. Three runs with 5 earlier taps give 6135,
        // the two kernels of 15 give 14 x (1 + 13) = 196, the head gives 15, and the frame itself
        // makes 6347.
        EXPECT_EQ (model->GetPrewarmSamples(), 6347);

        // The two directions have different texts. With too many weights the model can say how
        // many it used, while with too few it only reports that the list ran out.
        EXPECT_EQ (creationError (a2Config (channels), std::vector<float> ((size_t) count + 1)),
                   "Weight mismatch: assigned " + std::to_string (count) + " weights, but " + std::to_string (count + 1)
                       + " were provided.");
        EXPECT_EQ (creationError (a2Config (channels), std::vector<float> ((size_t) count - 1)),
                   "Weight mismatch: provided " + std::to_string (count - 1) + " weights, but the model expects more.");
        EXPECT_EQ (creationError (a2Config (channels), {}), "Weight mismatch: provided 0 weights, but the model expects more.");
    }

    // One layer of one tap and a one-tap head: nothing to warm up but the single frame.
    json tiny = { { "layers",
                    { { { "input_size", 1 },
                        { "condition_size", 1 },
                        { "channels", 1 },
                        { "kernel_size", 1 },
                        { "dilations", { 1 } },
                        { "activation", "ReLU" },
                        { "head_size", 1 },
                        { "head_bias", false } } } },
                  { "head_scale", 1.0 } };
    // rechannel 1, conv 1 + 1, mixin 1, layer1x1 1 + 1, head 1, head_scale.
    std::vector<float> weights { 1, 1, 0, 0, 0, 0, 1, 2.0f };
    // The rechannel, convolution and head weights are 1 while the biases, the mix-in and the
    // layer1x1 are 0, so relu (x) reaches the scale unchanged. The scale is the last weight, 2,
    // and not the 1.0 in the configuration.
    auto model = parse (tiny).create (weights, 48000.0);
    EXPECT_EQ (model->GetPrewarmSamples(), 1);
    EXPECT_FLOAT_EQ (static_cast<nam::wavenet::WaveNet&> (*model).GetHeadScale(), 2.0f);

    // relu(x) * 2 for a positive input, silence for a negative one.
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 4);
    float in[4] = { 0.5f, -1.0f, 0.25f, 2.0f }, out[4] = {};
    float* ip = in;
    float* op = out;
    model->process (&ip, &op, 4);
    EXPECT_FLOAT_EQ (out[0], 1.0f);
    EXPECT_FLOAT_EQ (out[1], 0.0f);
    EXPECT_FLOAT_EQ (out[2], 0.5f);
    EXPECT_FLOAT_EQ (out[3], 4.0f);
}

TEST (WaveNet, InconsistentSizesAreRefusedAtConstruction)
{
    // Builds an array of one layer with two taps from the four sizes that have to fit between
    // neighbours and the model.
    auto array = [] (int input, int condition, int channels, int head) {
        return json {
            { "input_size", input },
            { "condition_size", condition },
            { "channels", channels },
            { "kernel_size", 2 },
            { "dilations", { 1 } },
            { "activation", "Tanh" },
            { "head_size", head },
            { "head_bias", true },
        };
    };
    auto config = [] (json layers, int inChannels = 1) { return json { { "layers", std::move (layers) }, { "head_scale", 1.0 }, { "in_channels", inChannels } }; };

    // Each entry breaks one link between neighbours or with the model's input. In the first, head
    // rows of 2 meet a second array with 3. The 1000 weights fit none of these models, so the
    // expected texts also show that sizes are checked before the weight count.
    const std::vector<std::pair<json, std::string>> table {
        { config ({ array (1, 1, 3, 2), array (3, 1, 3, 1) }),
          "channels of layer 1 (3) doesn't match head_size of preceding layer (2!\n" },
        { config ({ array (1, 1, 3, 3), array (2, 1, 3, 1) }),
          "input_size of layer 1 (2) doesn't match channels of preceding layer (3)" },
        { config ({ array (2, 1, 3, 1) }), "input_size of layer 0 (2) doesn't match input channels of WaveNet (1)" },
        { config ({ array (1, 2, 3, 1) }),
          "condition_size of layer 0 (2) doesn't match input channels of WaveNet (1) and there is no condition DSP" },
    };
    for (const auto& [c, message] : table)
        EXPECT_EQ (creationError (c, testing_support::randomWeights (1000, 2)), message) << c.dump();

    // The second array's head sum starts from the first array's head output: their sizes must agree
    // even where channels alone would let it through.
    auto withHead1x1 = array (3, 1, 3, 1);
    // The head1x1 narrows the second array's head input to 2 rows. Its 3 channels still equal the
    // first array's head_size, so the check on channels passes and the one on head input has to
    // answer.
    withHead1x1["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
    EXPECT_EQ (creationError (config ({ array (1, 1, 3, 3), withHead1x1 }), testing_support::randomWeights (1000, 2)),
               "head input size of layer 1 (2) doesn't match head_size of preceding layer (3)");

    // Head and array settings that only a direct construction can get wrong.
    auto parsed = parse (config ({ array (1, 1, 3, 2) }));
    // Calls the constructor without the reader, which would refuse a wrong in_channels or an empty
    // kernel list with messages of its own.
    auto direct = [&parsed] (std::vector<nam::wavenet::LayerArrayParams> arrays,
                             std::optional<nam::wavenet::HeadParams> head) {
        return errorOf ([&] {
            nam::wavenet::WaveNet (1, arrays, 1.0f, head, std::vector<float> (1000), nullptr, 48000.0);
        });
    };
    nam::wavenet::HeadParams head { 2, 2, 1, { 1 }, {} };
    EXPECT_EQ (direct ({}, std::nullopt), "WaveNet requires at least one layer array");
    head.in_channels = 3;
    EXPECT_EQ (direct (parsed.layer_array_params, head),
               "WaveNet head in_channels (3) must match last layer array head_size (2)");
    // Put back to a valid value, so that the next two cases are wrong in their kernel sizes alone.
    head.in_channels = 2;
    head.kernel_sizes = { 1, 0 };
    EXPECT_EQ (direct (parsed.layer_array_params, head), "WaveNet Head: kernel_sizes entries must be >= 1");
    head.kernel_sizes = {};
    EXPECT_EQ (direct (parsed.layer_array_params, head), "WaveNet Head: kernel_sizes must be non-empty");

    // Absurd sizes are refused before anything is allocated.
    EXPECT_EQ (creationError (config ({ array (1, 1, 1 << 20, 1) }), {}),
               "WaveNet: the model is too large to build (sizes, kernel sizes or dilations out of range)");
    auto wide = array (1, 1, 2, 1);
    // A single layer with few channels is still refused when its dilation would call for about
    // 2^30 frames of history. The weight list is empty, yet the message concerns size, so this
    // check comes before the weights are read.
    wide["dilations"] = { 1 << 30 };
    EXPECT_EQ (creationError (config ({ wide }), {}),
               "WaveNet: the model is too large to build (sizes, kernel sizes or dilations out of range)");
}

TEST (WaveNet, ConditionModelChannelsMustFit)
{
    ModelSpec conditionSpec;
    conditionSpec.arrays[0].head_size = 2;
    WeightSource ws (1);
    // Built for its side effect: the constructor fills ws.list with the right number of weights
    // for the condition model. The reference itself is not run.
    RefModel conditionReference (conditionSpec, 1, ws);
    const auto conditionDocument = testing_support::modelDocument ("WaveNet", toJson (conditionSpec), ws.list);

    ModelSpec spec; // condition_size 1 against two condition rows
    auto config = toJson (spec);
    config["condition_dsp"] = conditionDocument;
    EXPECT_EQ (creationError (config, testing_support::randomWeights (1000, 1)),
               "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n");

    auto twoInputs = config;
    // With two input channels the layer sizes no longer fit either. The expected text shows that
    // the input of the condition model is checked before them.
    twoInputs["in_channels"] = 2;
    EXPECT_EQ (creationError (twoInputs, testing_support::randomWeights (1000, 1)),
               "input channels of WaveNet (2) don't match input channels of condition DSP (1!\n");
}

TEST (WaveNet, MalformedSizesAreRefusedOrRunCleanly)
{
    // Every size of a rich configuration set in turn to odd values: each document either fails
    // with an exception or builds a model that runs. Under AddressSanitizer this also shows that
    // nothing reads or writes outside its buffers.
    ModelSpec spec;
    spec.in_channels = 2;
    auto& a = spec.arrays[0];
    a.input_size = a.condition_size = 2;
    a.channels = 4;
    a.bottleneck = 2;
    // Both layers need the doubled rows, so the sweep also reaches gating and blending with odd
    // sizes.
    a.gating = { "gated", "blended" };
    a.head1x1 = true;
    a.head1x1_out = 2;
    a.head_size = 2;
    a.head_kernel = 2;
    a.films["conv_pre_film"] = FiLMSpec {};
    a.films["head1x1_post_film"] = FiLMSpec { false, 2 };
    spec.head = HeadSpec { 3, 1, { 2, 2 }, "Tanh" };
    const json base = toJson (spec);

    // "L" stands for the first layer array, and a number written as text is a position in a list.
    // Other steps are member names.
    const std::vector<std::vector<std::string>> paths {
        { "in_channels" },
        { "L", "input_size" },
        { "L", "condition_size" },
        { "L", "channels" },
        { "L", "bottleneck" },
        { "L", "kernel_sizes", "0" },
        { "L", "dilations", "1" },
        { "L", "head", "out_channels" },
        { "L", "head", "kernel_size" },
        { "L", "groups_input" },
        { "L", "groups_input_mixin" },
        { "L", "layer1x1", "groups" },
        { "L", "head1x1", "out_channels" },
        { "L", "head1x1", "groups" },
        { "L", "conv_pre_film", "groups" },
        { "head", "channels" },
        { "head", "out_channels" },
        { "head", "kernel_sizes", "1" },
    };
    // Negative values, zero, small sizes that may or may not fit, sizes too large to build, the
    // largest int, and two numbers meant to test the edge of the int range or beyond it. With 18
    // paths this makes 162 documents.
    const std::vector<json> values { -1, 0, 1, 3, 8, 1 << 16, 2147483647, 1e12, -2147483648.0 };

    int built = 0;
    for (const auto& path : paths)
        for (const auto& value : values)
        {
            json config = base;
            json* node = &config;
            // Follows the path with a pointer and lands on the value to replace. A member that
            // toJson left out, such as groups_input, is created on the way by operator[].
            for (const auto& key : path)
            {
                if (key == "L")
                    node = &(*node)["layers"][0];
                else if (node->is_array())
                    node = &(*node)[(size_t) std::stoi (key)];
                else
                    node = &(*node)[key];
            }
            *node = value;

            // Ask for a generous list first; the mismatch message says how many the model needs.
            std::unique_ptr<nam::DSP> model;
            std::string error;
            try
            {
                // A model that needs more than these 20000 weights is refused with another message
                // and counts as an error, which keeps the sweep to models of moderate size.
                model = nam::wavenet::parse_config_json (config, 48000.0).create (std::vector<float> (20000, 0.1f), 48000.0);
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
            const std::string prefix = "Weight mismatch: assigned ";
            // rfind with position 0 matches only at the start, so this asks whether the message
            // begins with the prefix.
            if (error.rfind (prefix, 0) == 0)
            {
                // Reads the number that follows the prefix and stops at the space after it.
                // "assigned 80 weights" gives 80.
                const auto needed = (size_t) std::stoul (error.substr (prefix.size()));
                // With exactly the number of weights the model asked for, building it a second
                // time has no reason left to fail.
                EXPECT_NO_THROW (model = nam::wavenet::parse_config_json (config, 48000.0)
                                             .create (testing_support::randomWeights (needed, 3, 0.3f), 48000.0));
            }
            if (model == nullptr)
                continue;

            ++built;
            // Prepared for 16 frames and then run in blocks of 40, so odd sizes also meet the
            // splitting of long blocks.
            model->ResetAndPrewarm (48000.0, 16);
            const auto input = randomSignal (model->GetNumInputChannels(), 100, 1);
            const auto output = runModel (*model, input, 40); // longer than prepared
            for (const auto& row : output)
                for (double v : row)
                    ASSERT_TRUE (std::isfinite (v)) << config.dump();
        }
    EXPECT_GT (built, 10); // the sweep reaches the processing path, not only the errors
}

//==============================================================================
// Counts the model's own blocks, to see whether prewarming ran any.
class CountingWaveNet : public nam::wavenet::WaveNet
{
public:
    using WaveNet::WaveNet;
    // Counts the call and then hands on to the base class. The qualified name is needed, as a
    // plain call to process would come back here.
    void process (float** input, float** output, int n) override
    {
        ++calls;
        WaveNet::process (input, output, n);
    }
    int calls = 0;
};

// The first prewarm has to run the network over silence. The second, with the same rate and block
// size, must bring back the stored result without a single process call.
TEST (WaveNet, SecondPrewarmRestoresTheCachedStateWithoutProcessing)
{
    ModelSpec spec;
    spec.arrays[0].dilations = { 1, 4 };
    spec.arrays[0].head_kernel = 3;
    spec.head = HeadSpec {};
    auto built = build (spec, 9);
    auto parsed = parse (built.document["config"]);
    // Constructed directly, as create would return the plain class without the counter.
    CountingWaveNet model (parsed.in_channels, parsed.layer_array_params, parsed.head_scale, parsed.head_params,
                           built.document["weights"].get<std::vector<float>>(), nullptr, 48000.0);

    const auto input = randomSignal (1, 100, 3);
    model.ResetAndPrewarm (48000.0, 32);
    const int firstCalls = model.calls;
    // This model reaches back 14 frames: 2 + 8 for the layers, 2 for the head convolution, 1 for
    // the post-stack head and the frame itself. The blocks run must cover at least that many.
    EXPECT_GE (firstCalls * 32, model.GetPrewarmSamples());
    const auto first = runModel (model, input, 32);

    model.calls = 0;
    model.ResetAndPrewarm (48000.0, 32);
    EXPECT_EQ (model.calls, 0);
    // The run above left its own history in the model. Equal outputs show that the restored state
    // replaced all of it.
    const auto second = runModel (model, input, 32);
    expectClose (first, second, "after restoring the cached state");
}

TEST (WaveNet, PrewarmOnResetReachesTheConditionModel)
{
    ModelSpec spec;
    spec.condition = std::make_shared<ModelSpec>();
    auto built = build (spec, 2);
    auto parsed = parse (built.document["config"]);
    ASSERT_NE (parsed.condition_dsp, nullptr);

    // The plain pointer is taken before create and does not own the model. It lets the test look
    // at the condition model after it has been put to use.
    nam::DSP* condition = parsed.condition_dsp.get();
    auto wavenet = parsed.create (built.document["weights"].get<std::vector<float>>(), 48000.0);
    // Both directions are tried, so the result does not depend on the setting the condition model
    // starts with.
    wavenet->SetPrewarmOnReset (false);
    EXPECT_FALSE (condition->GetPrewarmOnReset());
    wavenet->SetPrewarmOnReset (true);
    EXPECT_TRUE (condition->GetPrewarmOnReset());
}

//==============================================================================
TEST (WaveNet, ProcessAllocatesNothing)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();

    // A standard-size capture (two arrays of ten layers, 16 then 8 channels), and the same with
    // gating, blending, head1x1s, every FiLM point, a post-stack head and a condition model, at the
    // sizes a host uses and well beyond.
    ModelSpec standard;
    standard.arrays.clear();
    ArraySpec first;
    first.channels = 16;
    first.head_size = 8;
    first.dilations = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    first.kernel_sizes.assign (10, 3);
    first.gating.assign (10, "none");
    ArraySpec second = first;
    // The second array reads the first one's 16 channels, and its 8 channels match the first one's
    // head_size of 8.
    second.input_size = 16;
    second.channels = 8;
    second.head_size = 1;
    second.head_bias = true;
    standard.arrays = { first, second };

    ModelSpec fancy = standard;
    fancy.arrays[0].gating.assign (10, "gated");
    fancy.arrays[1].gating.assign (10, "blended");
    fancy.arrays[0].head1x1 = true;
    fancy.arrays[0].head1x1_out = 8;
    // The bottleneck of 4 would leave 4 head rows where the first array delivers 8. The head1x1
    // with 8 outputs set below restores the match.
    fancy.arrays[1].bottleneck = 4;
    // The two FiLMs whose names begin with c, before and after the convolution, go without shift
    // and the others with it, so both kinds run in one model.
    for (const char* name : kFiLMNames)
        fancy.arrays[1].films[name] = FiLMSpec { name[0] != 'c', 1 };
    fancy.arrays[1].head1x1 = true;
    fancy.arrays[1].head1x1_out = 8;
    fancy.head = HeadSpec { 4, 1, { 3 }, "Tanh" };
    fancy.condition = std::make_shared<ModelSpec>();
    fancy.condition->arrays[0].gating = { "gated", "gated" };

    // Wide layers: the products' inputs are large enough that long blocks would need heap packing.
    ModelSpec wide;
    // With gating, the 64 channels become 128 rows at the output of each convolution.
    wide.arrays[0].channels = 64;
    wide.arrays[0].dilations = { 1, 2, 4 };
    wide.arrays[0].kernel_sizes = { 3, 3, 3 };
    wide.arrays[0].gating = { "gated", "gated", "gated" };

    for (const auto* spec : { &standard, &fancy, &wide })
    {
        const auto built = build (*spec, 1);
        auto model = nam::get_dsp (built.document);
        model->ResetAndPrewarm (48000.0, 4096);

        std::vector<float> in (8192), out (8192);
        for (size_t t = 0; t < in.size(); ++t)
            in[t] = std::sin (0.01f * (float) t);
        float* ip = in.data();
        float* op = out.data();
        model->process (&ip, &op, 64); // first call outside the counter: nothing lazily set up counts

        // Starts counting after the model is ready and the buffers exist, so that what it records
        // comes from the process calls below.
        testing_support::AllocationCounter counter;
        // The block size varies from call to call, as a buffer resized to fit each block would
        // show up as an allocation.
        for (int n : { 1, 7, 64, 512, 4096 })
            model->process (&ip, &op, n);
        model->process (&ip, &op, 8192); // longer than prepared: split, still nothing allocated
        EXPECT_EQ (counter.allocations(), 0u);
        // Frees are counted too, since releasing memory takes as unpredictable a time as
        // allocating it.
        EXPECT_EQ (counter.frees(), 0u);
    }
}

//==============================================================================
TEST (WaveNet, CommandLineToolRunsAWaveNetDocument)
{
    ModelSpec spec;
    spec.arrays[0].gating = { "gated", "none" };
    const auto built = build (spec, 21);
    testing_support::TempFolder folder;
    // The document goes to disk as plain JSON text, so this test also covers loading a model from
    // a file.
    testing_support::writeText (folder / "model.nam", built.document.dump());

    const auto input = randomSignal (1, 500, 8);
    std::vector<float> samples (input[0].begin(), input[0].end());
    testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ samples }, 48000, 32, true));

    // The paths are quoted because a temporary folder may have spaces in its name. Blocks of 37
    // leave a last one of 19 out of 500 frames, and prewarming is off because the reference starts
    // from silence.
    const std::string command = std::string (KESTRUNE_MODEL_TOOL) + " run \"" + (folder / "model.nam").string()
                                + "\" \"" + (folder / "in.wav").string() + "\" \"" + (folder / "out.wav").string()
                                + "\" --block 37 --no-prewarm";
    // A non-zero exit ends the test here, as there would be no reliable output file to read.
    ASSERT_EQ (std::system (command.c_str()), 0) << command;

    const auto output = testing_support::readWav (folder / "out.wav");
    ASSERT_EQ (output.size(), 1u);
    Signal actual (1, std::vector<double> (output[0].begin(), output[0].end()));
    expectClose ((*built.reference) (input), actual, "kestrune-model run");
}
} // namespace
