/*
 * Tests the fast path for one fixed WaveNet shape of 23 layers with 3 or 8 channels. It first pins
 * which JSON documents and weight counts are accepted, then compares the output with a slow
 * double-precision version of the network, with the portable kernels and, where its header exists,
 * with the generic WaveNet. Seeded weights and a repeatable signal go through runBlocks, and
 * expectClose judges the result unless bit equality is required. Models must be Reset for a block
 * size before they run, and prewarming is turned off first wherever the comparison starts from
 * zero history.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/wavenet/a2_fast.h"
#include "support/AllocationCounter.h"
#include "support/ModelFixtures.h"

#if __has_include("nam/wavenet/model.h")
#include "nam/get_dsp.h"
// Set only when the generic model's header can be found; without it the last test is left out.
#define KESTRUNE_HAVE_GENERIC_WAVENET 1
#endif

namespace
{
using json = nlohmann::json;
namespace a2 = nam::wavenet::a2_fast;

// Entry l of this list and of kDilations describe the same layer, so both need 23 entries. A layer
// looks back (kernel size - 1) x dilation frames.
const std::vector<int> kKernelSizes = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
const std::vector<int> kDilations = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };

// The baseline document that the shape test accepts. Tests copy it and change one thing, so a
// refusal can be traced to that change.
json a2Config (int channels)
{
    json activation = json::array();
    for (int i = 0; i < 23; ++i)
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });

    json layerArray = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_sizes", kKernelSizes },
        { "dilations", kDilations },
        { "activation", activation },
        { "gating_mode", std::vector<std::string> (23, "none") },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head1x1", { { "active", false }, { "out_channels", channels }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
    };
    // The value here does not set the loudness: the last entry of the weight stream does.
    return { { "layers", json::array ({ layerArray }) }, { "head", nullptr }, { "head_scale", 0.02 } };
}

size_t weightCount (int c)
{
    // The input weights (c), the 16-tap head (16c), and then the head bias and the output scale.
    size_t count = (size_t) c + 16 * (size_t) c + 2;
    // For each layer: the convolution, its bias, the input mixin, the 1x1 matrix and the 1x1 bias.
    for (int k : kKernelSizes)
        count += (size_t) (c * c * k + c + c + c * c + c);
    return count;
}

// Weights small enough that the residual stream and the output stay of order one; the last value
// is the output scale.
std::vector<float> modelWeights (int channels, uint32_t seed)
{
    // Eight channels get the smaller range because each of their sums runs over more terms.
    auto w = testing_support::randomWeights (weightCount (channels), seed, channels == 8 ? 0.15f : 0.3f);
    w.back() = 1.0f;
    return w;
}

std::vector<float> testSignal (size_t n)
{
    std::vector<float> x (n);
    // A fixed start makes the signal repeatable, and a shorter signal is a prefix of a longer one.
    // The unsigned multiplication wraps by definition.
    uint32_t state = 12345;
    for (size_t t = 0; t < n; ++t)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and give [-0.5, 0.5), so with the sine the signal
        // stays within 0.8 of zero.
        const float noise = (float) (state >> 8) / (float) (1u << 24) - 0.5f;
        x[t] = 0.6f * std::sin (0.013f * (float) t) + 0.4f * noise;
    }
    return x;
}

// The A2 network written out directly in double precision over the whole signal, from zero history.
std::vector<double> referenceOutput (int C, const std::vector<float>& w, const std::vector<float>& input)
{
    const size_t n = input.size();
    size_t p = 0;
    // Reads the stream strictly in order, so the order of the loops below defines the weight
    // layout. at() throws if the stream is too short.
    auto next = [&] { return (double) w.at (p++); };

    // Both arrays are stored by frame: channel c of frame t is at t * C + c. headSum collects the
    // activations of all the layers, and the head reads nothing else.
    std::vector<double> x (n * (size_t) C), headSum (n * (size_t) C, 0.0);
    std::vector<double> rechannel ((size_t) C);
    for (auto& r : rechannel)
        r = next();
    for (size_t t = 0; t < n; ++t)
        for (int c = 0; c < C; ++c)
            x[t * C + c] = rechannel[(size_t) c] * input[t];

    for (size_t l = 0; l < 23; ++l)
    {
        const int K = kKernelSizes[l], d = kDilations[l];
        std::vector<double> conv ((size_t) (K * C * C)), bias ((size_t) C), mixin ((size_t) C), w1 ((size_t) (C * C)),
            b1 ((size_t) C);
        // The stream runs over output, input, then tap, while `conv` is indexed by tap first. With
        // C = 3 and K = 6, output 1, input 2, tap 0 is the layer's weight 1 x 18 + 2 x 6 = 30 and
        // lands at (0 x 3 + 1) x 3 + 2 = 5.
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int k = 0; k < K; ++k)
                    conv[(size_t) ((k * C + o) * C + i)] = next();
        for (auto& v : bias)
            v = next();
        for (auto& v : mixin)
            v = next();
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                w1[(size_t) (o * C + i)] = next();
        for (auto& v : b1)
            v = next();

        // A separate buffer is needed because later frames still read this layer's older inputs;
        // writing in place would feed them values from the next layer.
        std::vector<double> nextInput (x.size()), a ((size_t) C);
        for (size_t t = 0; t < n; ++t)
        {
            for (int o = 0; o < C; ++o)
            {
                // The mixin takes the raw input sample in every layer, not the layer's own input.
                double z = bias[(size_t) o] + mixin[(size_t) o] * input[t];
                for (int k = 0; k < K; ++k)
                {
                    // The last tap reads the current frame and tap 0 the oldest one: with K = 6
                    // and d = 239 that is 5 x 239 = 1195 frames back.
                    const long lag = (long) (K - 1 - k) * d;
                    // Frames before the start count as zero, so their taps are skipped.
                    if ((long) t >= lag)
                        for (int i = 0; i < C; ++i)
                            z += conv[(size_t) ((k * C + o) * C + i)] * x[(t - (size_t) lag) * C + i];
                }
                a[(size_t) o] = z > 0 ? z : 0.01 * z;
                // The head gets the activation itself, before the 1x1 matrix is applied.
                headSum[t * C + o] += a[(size_t) o];
            }
            // A second loop, because each output of the 1x1 matrix needs the activations of all
            // the channels.
            for (int o = 0; o < C; ++o)
            {
                double r = x[t * C + o] + b1[(size_t) o];
                for (int i = 0; i < C; ++i)
                    r += w1[(size_t) (o * C + i)] * a[(size_t) i];
                nextInput[t * C + o] = r;
            }
        }
        // After the last layer this result is not used again, but that layer's 1x1 weights still
        // have to be read to keep the stream in step.
        x.swap (nextInput);
    }

    std::vector<double> headWeight ((size_t) (16 * C));
    // Here too the stream lists all 16 taps of one channel before the next, while the array is
    // stored by tap.
    for (int i = 0; i < C; ++i)
        for (int k = 0; k < 16; ++k)
            headWeight[(size_t) (k * C + i)] = next();
    const double headBias = next();
    const double scale = next();
    // Together with the checked reads, this proves that weightCount and the layout above agree
    // exactly.
    EXPECT_EQ (p, w.size());

    std::vector<double> y (n);
    for (size_t t = 0; t < n; ++t)
    {
        double s = headBias;
        // The head has no dilation: tap 15 is the current frame and tap 0 lies 15 frames back.
        for (int k = 0; k < 16; ++k)
            if ((long) t >= 15 - k)
                for (int i = 0; i < C; ++i)
                    s += headWeight[(size_t) (k * C + i)] * headSum[(t - (size_t) (15 - k)) * C + i];
        // The scale multiplies the head bias as well as the weighted sum.
        y[t] = s * scale;
    }
    return y;
}

// Without an explicit choice, the test runs the kernels that best_kernel_isa picks on this
// machine.
std::unique_ptr<nam::DSP> makeModel (int channels, const std::vector<float>& weights,
                                     cpu::Isa isa = a2::best_kernel_isa())
{
    return a2::create_a2_fast_model (channels, weights, 48000.0, isa);
}

// Runs the signal through the model in blocks whose sizes cycle through `sizes`.
std::vector<float> runBlocks (nam::DSP& model, const std::vector<float>& input, const std::vector<int>& sizes)
{
    // process takes pointers to non-const samples, so the input is copied. The output has its own
    // buffer; in-place use is tested separately.
    std::vector<float> in (input), out (input.size(), 0.0f);
    size_t done = 0;
    for (size_t b = 0; done < input.size(); ++b)
    {
        // The last block is cut to what is left: 300 samples with { 128 } run as 128, 128 and 44.
        // `sizes` must not be empty, and its entries should be positive, or the loop would not
        // advance.
        const int n = (int) std::min ((size_t) sizes[b % sizes.size()], input.size() - done);
        float* inPtr = in.data() + done;
        float* outPtr = out.data() + done;
        model.process (&inPtr, &outPtr, n);
        done += (size_t) n;
    }
    return out;
}

// `Expected` may hold floats or doubles; differences are taken in double either way.
template <typename Expected>
void expectClose (const std::vector<float>& actual, const Expected& expected, const std::string& what)
{
    // A fatal failure only leaves this helper, and the calling test goes on. It also keeps the
    // loop from reading past the end of `expected`.
    ASSERT_EQ (actual.size(), expected.size()) << what;
    double peak = 0.0, worst = 0.0;
    size_t worstAt = 0;
    for (size_t t = 0; t < actual.size(); ++t)
    {
        peak = std::max (peak, std::abs ((double) expected[t]));
        const double diff = std::abs ((double) actual[t] - (double) expected[t]);
        if (! (diff <= worst))
        {
            worst = diff;
            worstAt = t;
        }
    }
    // The limit is absolute for quiet signals and grows with loud ones: a peak of 0.1 allows
    // 1.1e-5 and a peak of 50 allows 5.1e-4.
    EXPECT_LE (worst, 1e-5 * (1.0 + peak)) << what << ": worst difference at frame " << worstAt << ", peak " << peak;
}

std::vector<cpu::Isa> availableKernels()
{
    std::vector<cpu::Isa> result;
    // Kernels this machine cannot run are left out, so how much the callers cover depends on the
    // processor.
    for (auto isa : { cpu::Isa::portable, cpu::Isa::avx2, cpu::Isa::avx512 })
        if (a2::kernel_isa_available (isa))
            result.push_back (isa);
    return result;
}

//==============================================================================
TEST (A2FastShape, AcceptsTheShapeAndRefusesEverythingElse)
{
    struct Case
    {
        const char* name;
        // Gets the whole document and a detached copy of its layer array; the loop below puts the
        // copy back afterwards.
        std::function<void (json& config, json& layerArray)> change;
        bool isA2;
    };
    // The rows fix JSON types as well as values: a kernel size of 6.0 is refused where the integer
    // 6 passes, and an unsigned 3 is accepted as a dilation. The two slope rows bracket the
    // tolerance: 9e-8 away from 0.01 still passes, 2e-7 does not. Null generally counts as absent
    // for the optional keys, while an empty object for a film or "slimmable" is refused.
    const Case cases[] = {
        { "unchanged", [] (json&, json&) {}, true },
        { "bottleneck missing", [] (json&, json& a) { a.erase ("bottleneck"); }, false },
        { "one kernel_size", [] (json&, json& a) { a.erase ("kernel_sizes"); a["kernel_size"] = 6; }, false },
        { "kernel size 6.0", [] (json&, json& a) { a["kernel_sizes"][0] = 6.0; }, false },
        { "22 dilations", [] (json&, json& a) { a["dilations"].erase (22); }, false },
        { "wrong dilation", [] (json&, json& a) { a["dilations"][3] = 18; }, false },
        { "activation string", [] (json&, json& a) { a["activation"] = "LeakyReLU"; }, false },
        { "slope 0.0100002", [] (json&, json& a) { a["activation"][5]["negative_slope"] = 0.0100002; }, false },
        { "slope missing", [] (json&, json& a) { a["activation"][0].erase ("negative_slope"); }, false },
        { "slope NaN", [] (json&, json& a) { a["activation"][0]["negative_slope"] = NAN; }, false },
        { "Tanh", [] (json&, json& a) { a["activation"][2] = { { "type", "Tanh" } }; }, false },
        { "gating_mode one string", [] (json&, json& a) { a["gating_mode"] = "none"; }, false },
        { "gating_mode 22 entries", [] (json&, json& a) { a["gating_mode"].erase (0); }, false },
        { "gated true", [] (json&, json& a) { a.erase ("gating_mode"); a["gated"] = true; }, false },
        { "layer1x1 missing", [] (json&, json& a) { a.erase ("layer1x1"); }, false },
        { "layer1x1 groups 2", [] (json&, json& a) { a["layer1x1"]["groups"] = 2; }, false },
        { "head1x1 active", [] (json&, json& a) { a["head1x1"]["active"] = true; }, false },
        { "legacy head_size", [] (json&, json& a) { a.erase ("head"); a["head_size"] = 1; a["head_bias"] = true; }, false },
        { "head kernel 8", [] (json&, json& a) { a["head"]["kernel_size"] = 8; }, false },
        { "head without bias", [] (json&, json& a) { a["head"]["bias"] = false; }, false },
        { "film {}", [] (json&, json& a) { a["activation_post_film"] = json::object(); }, false },
        { "film 1", [] (json&, json& a) { a["conv_pre_film"] = 1; }, false },
        { "film true", [] (json&, json& a) { a["head1x1_post_film"] = true; }, false },
        { "groups_input 2", [] (json&, json& a) { a["groups_input"] = 2; }, false },
        { "slimmable {}", [] (json&, json& a) { a["slimmable"] = json::object(); }, false },
        { "channels 4", [] (json&, json& a) { a["channels"] = 4; a["bottleneck"] = 4; }, false },
        { "bottleneck differs", [] (json&, json& a) { a["bottleneck"] = 5; }, false },
        { "condition_size 2", [] (json&, json& a) { a["condition_size"] = 2; }, false },
        { "two layer arrays", [] (json& c, json& a) { c["layers"].push_back (a); }, false },
        { "top-level head", [] (json& c, json&) { c["head"] = json::object(); }, false },
        { "condition_dsp", [] (json& c, json&) { c["condition_dsp"] = json::object(); }, false },
        { "head_scale missing", [] (json& c, json&) { c.erase ("head_scale"); }, false },
        { "head_scale string", [] (json& c, json&) { c["head_scale"] = "1"; }, false },
        { "in_channels 2", [] (json& c, json&) { c["in_channels"] = 2; }, false },
        // Tolerated: values the test does not examine, or that mean the same model.
        { "gated not a boolean", [] (json&, json& a) { a["gated"] = "yes"; }, true },
        { "gated false", [] (json&, json& a) { a["gated"] = false; }, true },
        { "head1x1 not an object", [] (json&, json& a) { a["head1x1"] = 7; }, true },
        { "gating_mode null", [] (json&, json& a) { a["gating_mode"] = nullptr; }, true },
        { "secondary_activation null", [] (json&, json& a) { a["secondary_activation"] = nullptr; }, true },
        { "secondary_activation 23 nulls", [] (json&, json& a) { a["secondary_activation"] = std::vector<std::nullptr_t> (23); }, true },
        { "film null", [] (json&, json& a) { a["conv_post_film"] = nullptr; }, true },
        { "film inactive", [] (json&, json& a) { a["layer1x1_post_film"] = { { "active", false } }; }, true },
        { "film false", [] (json&, json& a) { a["input_mixin_pre_film"] = false; }, true },
        { "extra keys", [] (json& c, json& a) { c["extra"] = 1; a["head_size"] = 9; a["head_bias"] = false; }, true },
        { "slope 0.01000009", [] (json&, json& a) { a["activation"][7]["negative_slope"] = 0.01000009; }, true },
        { "unsigned dilation", [] (json&, json& a) { a["dilations"][1] = 3u; }, true },
        { "slimmable null", [] (json&, json& a) { a["slimmable"] = nullptr; }, true },
    };

    for (int channels : { 8, 3 })
    {
        for (const auto& c : cases)
        {
            json config = a2Config (channels);
            // A copy rather than a reference, because the row that appends to "layers" could move
            // the elements and leave a reference dangling.
            json layerArray = config["layers"][0];
            c.change (config, layerArray);
            // Overwrites entry 0 only, so a second layer array added by a change stays in place.
            config["layers"][0] = layerArray;
            // The text form shows NaN as null, so documents that contain it can still be compared.
            const std::string before = config.dump(); // NaN is not equal to itself

            // -1 is no valid channel count, which shows below that a refusal leaves the output
            // argument alone.
            int found = -1;
            EXPECT_EQ (nam::wavenet::is_a2_shape (config, &found), c.isA2) << c.name << ", " << channels << " channels";
            EXPECT_EQ (found, c.isA2 ? channels : -1) << c.name;
            EXPECT_EQ (config.dump(), before) << c.name;

            // The builder must accept exactly the documents the shape test accepts, so each row is
            // run through both.
            if (c.isA2)
                EXPECT_NE (nam::wavenet::create_a2_fast_config (config, 48000.0), nullptr) << c.name;
            else
            {
                try
                {
                    nam::wavenet::create_a2_fast_config (config, 48000.0);
                    // Does not end the test, so the remaining rows are still reported.
                    ADD_FAILURE() << c.name << " was built";
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape") << c.name;
                }
            }
        }
    }
    // The channel count argument is optional.
    EXPECT_TRUE (nam::wavenet::is_a2_shape (a2Config (8)));
}

TEST (A2FastShape, JsonTypeErrorsPassThrough)
{
    // These documents have the wrong JSON type where the shape test has to read a value. It must
    // let the library's exception out rather than answer false, so a caller has to be ready for
    // both.
    std::vector<std::function<void (json&)>> changes = {
        [] (json& c) { c["layers"][0] = 5; },
        [] (json& c) { c["layers"][0]["channels"] = "8"; },
        [] (json& c) { c["layers"][0]["activation"][0]["type"] = 3; },
    };
    for (const auto& change : changes)
    {
        json config = a2Config (8);
        change (config);
        EXPECT_THROW (nam::wavenet::is_a2_shape (config), json::type_error);
    }
}

//==============================================================================
TEST (A2FastWeights, ExactCountLoadsAndOthersFailWithTheirMessage)
{
    // For 3 channels: 3 + 48 + 2 = 53 outside the layers, 9 x 156 = 1404 convolution weights, as
    // the kernel sizes add up to 156, and 23 x 18 = 414 for the rest of the layers. Together that
    // is 1871.
    EXPECT_EQ (weightCount (3), 1871u);
    EXPECT_EQ (weightCount (8), 12146u);

    struct Case
    {
        int extra;
        const char* message;
    };
    // `extra` counts floats but the message counts bytes, so 3 extra weights are reported as 12.
    // Removing weightCount (3) leaves an empty stream for 3 channels and 12146 - 1871 = 10275
    // weights for 8, which is still too few.
    const Case cases[] = { { 0, nullptr },
                           { -1, "A2FastModel: weight stream exhausted" },
                           { -(int) weightCount (3), "A2FastModel: weight stream exhausted" },
                           { 1, "A2FastModel: weight stream has 4 trailing bytes" },
                           { 3, "A2FastModel: weight stream has 12 trailing bytes" } };

    for (int channels : { 3, 8 })
    {
        // Shared by the failing rows, so create is also called again on a config whose earlier
        // create threw.
        auto config = nam::wavenet::create_a2_fast_config (a2Config (channels), 48000.0);
        for (const auto& c : cases)
        {
            auto weights = testing_support::randomWeights ((size_t) ((long) weightCount (channels) + c.extra), 7);
            if (c.message == nullptr)
            {
                auto model = nam::wavenet::create_a2_fast_config (a2Config (channels), 48000.0)->create (weights, 44100.0);
                ASSERT_NE (model, nullptr);
                EXPECT_EQ (model->GetNumInputChannels(), 1);
                EXPECT_EQ (model->GetNumOutputChannels(), 1);
                // The rate given to create wins over the 48000 given to the config.
                EXPECT_EQ (model->GetExpectedSampleRate(), 44100.0);
                // The number of frames one output depends on. The three runs of size-6 kernels
                // look back 3 x 5 x 409 = 6135 frames, the two size-15 layers 14 x (1 + 13) = 196
                // and the head 15; the current frame makes 6347. The channel count plays no part.
                EXPECT_EQ (model->GetPrewarmSamples(), 6347);
                continue;
            }
            try
            {
                config->create (weights, 48000.0);
                ADD_FAILURE() << channels << " channels, " << c.extra << " extra weights were accepted";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ (e.what(), c.message) << channels << " channels, " << c.extra;
            }
        }
    }

    try
    {
        // The weights are empty too, so the expected message shows that the channel count is
        // checked before the stream is read.
        a2::create_a2_fast_model (4, {}, 48000.0, cpu::Isa::portable);
        ADD_FAILURE() << "4 channels were built";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "A2FastConfig: unsupported channel count 4");
    }
}

TEST (A2FastWeights, LastWeightIsTheOutputScaleWhateverTheDocumentSays)
{
    auto weights = modelWeights (8, 3);
    auto input = testSignal (300);

    auto config = a2Config (8);
    // Far from the 1.0 in the stream: if the document's scale were used, both models would sound
    // alike and the doubling below would fail.
    config["head_scale"] = 100.0;
    auto once = nam::wavenet::create_a2_fast_config (config, 48000.0)->create (weights, 48000.0);
    weights.back() = 2.0f;
    auto twice = nam::wavenet::create_a2_fast_config (config, 48000.0)->create (weights, 48000.0);

    for (auto* model : { once.get(), twice.get() })
    {
        // Must come before Reset, so that both models start from zero history.
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, 128);
    }
    const auto y1 = runBlocks (*once, input, { 128 });
    const auto y2 = runBlocks (*twice, input, { 128 });
    double peak = 0.0;
    for (size_t t = 0; t < y1.size(); ++t)
    {
        // Doubling a binary float changes only its exponent, so exact equality can be asked for.
        EXPECT_EQ (y2[t], 2.0f * y1[t]) << t;
        peak = std::max (peak, (double) std::abs (y1[t]));
    }
    // Two silent outputs would pass the comparison above, so some signal is required.
    EXPECT_GT (peak, 0.01);
}

//==============================================================================
class A2FastAgainstReference : public ::testing::TestWithParam<int>
{
protected:
    int channels() const { return GetParam(); }
};

TEST_P (A2FastAgainstReference, EveryKernelMatchesForEveryBlockSizeAcrossRingWraps)
{
    const auto weights = modelWeights (channels(), 11);
    // As long as the longest run below, 20 blocks of 4096 frames.
    const auto input = testSignal (20 * 4096);
    // Computed once for the whole signal. The network looks only backwards, so the first n outputs
    // are also right for a run of n frames.
    const auto expected = referenceOutput (channels(), weights, input);

    double peak = 0.0;
    for (double y : expected)
        peak = std::max (peak, std::abs (y));
    // These bounds keep the comparison meaningful: the tolerance stays small against the signal,
    // and the network neither dies out nor blows up.
    EXPECT_GT (peak, 0.1);
    EXPECT_LT (peak, 50.0);

    for (auto isa : availableKernels())
    {
        for (int blockSize : { 1, 2, 3, 5, 64, 139, 4096 })
        {
            // At least 20 blocks and close to 3000 frames for small ones: size 1 runs 3000 frames,
            // size 64 runs 46 blocks or 2944 frames, and size 4096 runs 20 blocks or 81920 frames.
            const size_t frames = (size_t) blockSize * (size_t) std::max (20, 3000 / blockSize);
            const std::vector<float> part (input.begin(), input.begin() + (long) frames);

            auto model = makeModel (channels(), weights, isa);
            // The reference starts from zero history, so the model must not prewarm during the
            // Reset that follows.
            model->SetPrewarmOnReset (false);
            model->Reset (48000.0, blockSize);
            const auto actual = runBlocks (*model, part, { blockSize });
            expectClose (actual, std::vector<double> (expected.begin(), expected.begin() + (long) frames),
                         std::string (cpu::name (isa)) + " kernels, blocks of " + std::to_string (blockSize));
        }

        // One signal cut into blocks of changing sizes up to the prepared size; then the blocks a
        // 44.1 kHz host's 128 become at 48 kHz, prepared as the effect prepares them.
        struct Mixed
        {
            int prepared;
            std::vector<int> sizes;
        };
        // No block is larger than the prepared size, so the buffers need not grow here. In the
        // second row the blocks average 418 / 3 = 139.3 frames, which matches 128 x 48000 / 44100.
        const Mixed mixed[] = { { 512, { 1, 64, 3, 37, 512, 2, 5, 100, 31 } },
                                { 143, { 139, 139, 140 } } };
        for (const auto& m : mixed)
        {
            auto model = makeModel (channels(), weights, isa);
            model->SetPrewarmOnReset (false);
            model->Reset (48000.0, m.prepared);
            // 6000 frames go through the nine sizes of the first row almost eight times, since
            // they add up to 755.
            const std::vector<float> part (input.begin(), input.begin() + 6000);
            const auto actual = runBlocks (*model, part, m.sizes);
            expectClose (actual, std::vector<double> (expected.begin(), expected.begin() + 6000),
                         std::string (cpu::name (isa)) + " kernels, mixed blocks prepared for "
                             + std::to_string (m.prepared));
        }
    }
}

TEST_P (A2FastAgainstReference, PrewarmReachesTheSilentSteadyStateAndTheCacheRestoresIt)
{
    const auto weights = modelWeights (channels(), 5);
    const auto input = testSignal (640);

    // The state after any 6347 or more silent frames.
    std::vector<float> withSilence (7000, 0.0f);
    // 7000 silent frames exceed the 6347 that an output depends on, so the start of the reference
    // no longer matters where the signal begins. The biases still act in silence, which is why
    // this state differs from zero history.
    withSilence.insert (withSilence.end(), input.begin(), input.end());
    const auto reference = referenceOutput (channels(), weights, withSilence);
    const std::vector<double> expected (reference.begin() + 7000, reference.end());

    auto model = makeModel (channels(), weights);
    EXPECT_EQ (model->GetPrewarmSamples(), 6347);
    // Prewarming must leave the model as if it had just run the silence, so its first output lines
    // up with reference frame 7000.
    model->ResetAndPrewarm (48000.0, 64);
    const auto first = runBlocks (*model, input, { 64 });
    expectClose (first, expected, "after the first prewarm");

    model->ResetAndPrewarm (48000.0, 64);
    const auto second = runBlocks (*model, input, { 64 });
    // Bit equality, not closeness: the second prewarm has to restore the very same state as the
    // first.
    EXPECT_EQ (second, first);

    // A different block size keeps the cache: the histories are refilled at the new size.
    model->ResetAndPrewarm (48000.0, 100);
    // Only closeness is asked for here, as the model now runs blocks of 100 instead of 64.
    expectClose (runBlocks (*model, input, { 100 }), expected, "after a prewarm at another size");
}

// The suffix turns the values into test names such as 8Channels, because test names may contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Channels, A2FastAgainstReference, ::testing::Values (8, 3),
                          [] (const auto& info) { return std::to_string (info.param) + "Channels"; });

//==============================================================================
TEST (A2FastKernels, PortableAndDispatchedLoopsAgree)
{
    // Everything below is measured against the portable kernels, so the test stops if they are
    // missing.
    ASSERT_TRUE (a2::kernel_isa_available (cpu::Isa::portable));
    const auto input = testSignal (5000);
    for (int channels : { 8, 3 })
    {
        const auto weights = modelWeights (channels, 21);
        auto portable = makeModel (channels, weights, cpu::Isa::portable);
        // Prewarming keeps its default here and for the models below, so all of them start in the
        // same state.
        portable->Reset (48000.0, 64);
        const auto expected = runBlocks (*portable, input, { 64, 7, 1, 64, 33 });

        for (auto isa : availableKernels())
        {
            auto model = makeModel (channels, weights, isa);
            model->Reset (48000.0, 64);
            // The portable kernels come up in this loop as well, compared with a second model of
            // their own kind.
            expectClose (runBlocks (*model, input, { 64, 7, 1, 64, 33 }), expected,
                         std::string (cpu::name (isa)) + ", " + std::to_string (channels) + " channels");
        }
    }
}

//==============================================================================
TEST (A2FastModel, LongerBlockGrowsTheBuffersAndStartsFromClearedHistory)
{
    const auto weights = modelWeights (8, 9);
    const auto input = testSignal (1000);
    const std::vector<float> longBlock (input.begin() + 500, input.begin() + 800);

    auto model = makeModel (8, weights);
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 64);
    // Leaves 500 frames of history behind, which the longer block must discard.
    runBlocks (*model, std::vector<float> (input.begin(), input.begin() + 500), { 64 });
    // 300 frames are more than the 64 prepared, so process itself has to grow the buffers.
    const auto grown = runBlocks (*model, longBlock, { 300 });
    EXPECT_EQ (model->GetMaxBufferSize(), 300);

    auto fresh = makeModel (8, weights);
    fresh->SetPrewarmOnReset (false);
    fresh->Reset (48000.0, 300);
    // Bit equality with a model that never saw the first 500 frames shows that nothing of them is
    // left.
    EXPECT_EQ (grown, runBlocks (*fresh, longBlock, { 300 }));

    // And it keeps running correctly at the new size.
    EXPECT_EQ (runBlocks (*model, input, { 300 }), runBlocks (*fresh, input, { 300 }));
}

TEST (A2FastModel, InPlaceBuffersGiveTheSameOutput)
{
    const auto input = testSignal (700);
    for (int channels : { 3, 8 })
    {
        const auto w = modelWeights (channels, 4);
        auto separate = makeModel (channels, w);
        auto inPlace = makeModel (channels, w);
        separate->Reset (48000.0, 128);
        inPlace->Reset (48000.0, 128);

        const auto expected = runBlocks (*separate, input, { 128, 5 });
        std::vector<float> buffer (input);
        size_t done = 0;
        for (size_t b = 0; done < buffer.size(); ++b)
        {
            // Repeats the { 128, 5 } cycle of runBlocks, so both models get identical blocks and
            // the outputs can be compared bit for bit.
            const int n = (int) std::min<size_t> (b % 2 == 0 ? 128 : 5, buffer.size() - done);
            float* p = buffer.data() + done;
            // Input and output are the same memory. The layers mix in the raw input, so the model
            // must be done with it before it writes the output.
            inPlace->process (&p, &p, n);
            done += (size_t) n;
        }
        EXPECT_EQ (buffer, expected) << channels << " channels";
    }
}

TEST (A2FastModel, NonPositiveFrameCountsReturnAtOnce)
{
    const auto weights = modelWeights (8, 8);
    const auto input = testSignal (256);
    // Two equal models, of which only one gets the empty calls; any change to its history would
    // show in the comparison at the end.
    auto touched = makeModel (8, weights);
    auto untouched = makeModel (8, weights);
    touched->Reset (48000.0, 64);
    untouched->Reset (48000.0, 64);

    float in = 0.5f, out = 123.0f;
    float* inPtr = &in;
    float* outPtr = &out;
    touched->process (&inPtr, &outPtr, -5);
    touched->process (&inPtr, &outPtr, 0);
    // The marker value must survive: with no frames to process, nothing may be written to the
    // output.
    EXPECT_EQ (out, 123.0f);
    EXPECT_EQ (touched->GetMaxBufferSize(), 64);
    EXPECT_EQ (runBlocks (*touched, input, { 64 }), runBlocks (*untouched, input, { 64 }));
}

TEST (A2FastModel, AbsurdBlockSizeIsRefusedAndTheModelStaysUsable)
{
    const auto weights = modelWeights (3, 6);
    const auto input = testSignal (256);
    auto model = makeModel (3, weights);
    auto reference = makeModel (3, weights);
    model->Reset (48000.0, 64);
    reference->Reset (48000.0, 64);

    // The request must fail without side effects: the old size stays reported, and the next blocks
    // match those of a model that never got the request.
    EXPECT_THROW (model->SetMaxBufferSize (std::numeric_limits<int>::max()), std::length_error);
    EXPECT_EQ (model->GetMaxBufferSize(), 64);
    EXPECT_EQ (runBlocks (*model, input, { 64 }), runBlocks (*reference, input, { 64 }));
}

TEST (A2FastModel, ProcessAllocatesNothing)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    const auto input = testSignal (4096);
    for (int channels : { 8, 3 })
    {
        auto model = makeModel (channels, modelWeights (channels, 2));
        // Done before the counter exists, as are the vectors below, since preparing is allowed to
        // allocate.
        model->Reset (48000.0, 512);
        std::vector<float> in (input), out (input.size());
        testing_support::AllocationCounter counter;
        size_t done = 0;
        // The sizes add up to 1603, well within the 4096 samples. They include the full prepared
        // size, odd lengths and an empty block at the end.
        for (int n : { 512, 1, 64, 3, 511, 512, 0 })
        {
            float* inPtr = in.data() + done;
            float* outPtr = out.data() + done;
            model->process (&inPtr, &outPtr, n);
            done += (size_t) n;
        }
        EXPECT_EQ (counter.allocations(), 0u) << channels << " channels";
        EXPECT_EQ (counter.frees(), 0u) << channels << " channels";
    }
}

#ifdef KESTRUNE_HAVE_GENERIC_WAVENET
//==============================================================================
// The generic WaveNet reads "gating_mode" given as one string as the same model, but the shape test
// refuses it, so the same weights run through both paths.
TEST (A2FastGeneric, MatchesTheGenericWaveNetForTheSameWeights)
{
    const auto input = testSignal (20 * 4096);
    for (int channels : { 8, 3 })
    {
        const auto weights = modelWeights (channels, 31);
        json fastConfig = a2Config (channels);
        json genericConfig = fastConfig;
        // The only difference between the two documents.
        genericConfig["layers"][0]["gating_mode"] = "none";
        // Both assertions are needed for the comparison to mean anything: if the shape test gave
        // the same answer for both, one implementation could end up being compared with itself.
        ASSERT_TRUE (nam::wavenet::is_a2_shape (fastConfig));
        ASSERT_FALSE (nam::wavenet::is_a2_shape (genericConfig));

        for (int blockSize : { 1, 2, 3, 5, 64, 4096 })
        {
            // The same rule as in the reference test: at least 20 blocks, or about 3000 frames
            // when the blocks are small.
            const size_t frames = (size_t) blockSize * (size_t) std::max (20, 3000 / blockSize);
            const std::vector<float> part (input.begin(), input.begin() + (long) frames);

            auto fast = nam::get_dsp (testing_support::modelDocument ("WaveNet", fastConfig, weights));
            auto generic = nam::get_dsp (testing_support::modelDocument ("WaveNet", genericConfig, weights));
            // Both must ask for the same number of silent frames, so that swapping one for the
            // other does not change how a host prepares them.
            EXPECT_EQ (fast->GetPrewarmSamples(), generic->GetPrewarmSamples());
            for (auto* model : { fast.get(), generic.get() })
            {
                model->SetPrewarmOnReset (false);
                model->Reset (48000.0, blockSize);
            }
            // The generic output serves as the reference here, run with the same block size and
            // from the same zero history.
            const auto expected = runBlocks (*generic, part, { blockSize });
            expectClose (runBlocks (*fast, part, { blockSize }), expected,
                         std::to_string (channels) + " channels, blocks of " + std::to_string (blockSize));
        }
    }
}
#endif
} // namespace
