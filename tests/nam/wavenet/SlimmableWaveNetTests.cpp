/*
 * Tests a WaveNet whose channel counts can be reduced at run time, mainly by comparing its output
 * with that of an ordinary model built at the reduced shape. An ArraySpec describes one layer
 * array, and configFor and weightsFor turn a list of them into the matching JSON and flat weight
 * list that load hands to get_dsp. The usual path is load, ResetAndPrewarm, SetSlimmableSize, then
 * run, which feeds audio through process in blocks. A requested size is staged first and taken
 * over during processing, so the later tests look at that hand-over: cancelled requests,
 * allocations on the audio thread and concurrent resizing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nam/get_dsp.h"
#include "nam/wavenet/slimmable.h"
#include "support/AllocationCounter.h"
#include "support/BackgroundAudio.h"
#include "support/ModelFixtures.h"
#include "support/Errors.h"

using nlohmann::json;

namespace
{
using testing_support::errorOf;
// One layer array of a test model. The weights of every block are a fixed function of the block,
// the row, the column and the tap, so the weights of a slimmed model can be written down directly
// from its own (smaller) shape: leading rows and columns keep their indices.
struct ArraySpec
{
    int input = 1, condition = 1, channels = 8, bottleneck = 8, headSize = 1;
    bool headBias = true;
    int headKernel = 1;
    // The dilations, kernels and gating lists run in parallel, one entry per layer. weightsFor
    // indexes all three by the dilation index, so a spec that changes the length of one must
    // change the others too.
    std::vector<int> dilations { 1, 2 }, kernels { 3, 2 };
    std::vector<std::string> gating { "none", "none" };
    bool layer1x1 = true, head1x1 = false;
    // Written into the configuration even when head1x1 is off, but it shapes weights only when
    // head1x1 is on. Slimming leaves it alone, so the head input width stays the same at every
    // size.
    int head1x1Out = 2;
    bool convPostFilm = false; // with shift
    bool activationPostFilm = false; // without shift
    // Shared by both FiLM blocks. Each FiLM row holds condition / filmGroups weights, so condition
    // has to be a multiple of it.
    int filmGroups = 1;
    json slimmable; // null: not slimmable
};

// Depends on nothing but the four indices, never on the block's dimensions. That is what lets a
// small reference model and a sliced large one hold equal weights without copying any between
// them.
float weightAt (int block, int row, int column, int tap)
{
    // The column is shifted by 2 so that the bias, passed as column -1, contributes 1 and stays
    // apart from column 0, which contributes 2. The sum is formed in int before the cast, so
    // indices must stay small enough not to overflow.
    const uint32_t h = (uint32_t) (block * 7919 + row * 104729 + (column + 2) * 1299709 + tap * 15485863);
    const uint32_t mixed = (h ^ (h >> 13)) * 2654435761u;
    // The remainder 0 to 2000 maps to -1 to 1 and is then scaled, so weights lie between about
    // -0.35 and 0.35.
    return ((float) (mixed % 2001) / 1000.0f - 1.0f) * 0.35f;
}

// Writes weights with the tap varying fastest, then the column, then the row. The biases follow as
// a separate run, one per row, after all the weights of the block.
void appendBlock (std::vector<float>& w, int id, int rows, int columns, int taps, bool bias)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            for (int k = 0; k < taps; ++k)
                w.push_back (weightAt (id, r, c, k));
    if (bias)
        for (int r = 0; r < rows; ++r)
            w.push_back (weightAt (id, r, -1, 0));
}

// The weight list of a WaveNet made of these arrays, in the model's reading order.
std::vector<float> weightsFor (const std::vector<ArraySpec>& arrays, float headScale)
{
    std::vector<float> w;
    for (size_t a = 0; a < arrays.size(); ++a)
    {
        const auto& s = arrays[a];
        // Ids are spaced so that blocks do not share weights: 1000 per array, 10 per layer, with
        // offsets 0 to 5 inside a layer and 999 for the head. Layer 1 of array 1 gets 1020 to
        // 1025. This holds while an array has fewer than 100 layers.
        const int base = (int) a * 1000;
        appendBlock (w, base, s.channels, s.input, 1, false);
        for (size_t l = 0; l < s.dilations.size(); ++l)
        {
            const int id = base + 10 * ((int) l + 1);
            // Both "gated" and "blended" layers need twice the rows. A reference cut from
            // bottleneck 8 to 2 therefore holds rows 0 to 3 of the original 16, not rows 0-1 and
            // 8-9, and the slimming code is held to that same choice of leading rows.
            const int g = s.gating[l] == "none" ? 1 : 2;
            appendBlock (w, id + 0, s.bottleneck * g, s.channels, s.kernels[l], true);
            appendBlock (w, id + 1, s.bottleneck * g, s.condition, 1, false);
            if (s.layer1x1)
                appendBlock (w, id + 2, s.channels, s.bottleneck, 1, true);
            if (s.head1x1)
                appendBlock (w, id + 3, s.head1x1Out, s.bottleneck, 1, true);
            // A FiLM block with shift has two rows per modulated channel, and those channels are
            // already doubled by gating. With bottleneck 8 and gating that is 32 rows; slimmed to
            // bottleneck 2 it is the first 8.
            if (s.convPostFilm)
                appendBlock (w, id + 4, 2 * s.bottleneck * g, s.condition / s.filmGroups, 1, true);
            if (s.activationPostFilm)
                appendBlock (w, id + 5, s.bottleneck, s.condition / s.filmGroups, 1, true);
        }
        appendBlock (w, base + 999, s.headSize, s.head1x1 ? s.head1x1Out : s.bottleneck, s.headKernel, s.headBias);
    }
    w.push_back (headScale);
    return w;
}

// With withSlimmable false the "slimmable" key is left out altogether, which gives a plain model
// of the same shape and weights to compare against.
json configFor (const std::vector<ArraySpec>& arrays, bool withSlimmable)
{
    json layers = json::array();
    for (const auto& s : arrays)
    {
        json a { { "input_size", s.input },
                 { "condition_size", s.condition },
                 { "channels", s.channels },
                 { "bottleneck", s.bottleneck },
                 { "head", { { "out_channels", s.headSize }, { "kernel_size", s.headKernel }, { "bias", s.headBias } } },
                 { "dilations", s.dilations },
                 { "kernel_sizes", s.kernels },
                 { "activation", "Tanh" },
                 { "gating_mode", s.gating },
                 { "layer1x1", { { "active", s.layer1x1 }, { "groups", 1 } } },
                 { "head1x1", { { "active", s.head1x1 }, { "out_channels", s.head1x1Out }, { "groups", 1 } } } };
        if (s.convPostFilm)
            a["conv_post_film"] = { { "shift", true }, { "groups", s.filmGroups } };
        if (s.activationPostFilm)
            a["activation_post_film"] = { { "shift", false }, { "groups", s.filmGroups } };
        if (withSlimmable && ! s.slimmable.is_null())
            a["slimmable"] = s.slimmable;
        layers.push_back (a);
    }
    return { { "layers", layers }, { "head_scale", 0.5 }, { "in_channels", arrays.front().input } };
}

// The argument may be any JSON value, not just a list, so the refusal tests can pass null, a bare
// number or an object through here.
json slimmableWith (const json& allowed)
{
    return { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", allowed } } } };
}

// The arrays as they are after slimming to these channel counts, written out by hand.
std::vector<ArraySpec> slimmed (std::vector<ArraySpec> arrays, const std::vector<int>& channels)
{
    // The untouched copy is needed because s.channels is overwritten before the bottleneck is
    // worked out, and the ratio must use the original widths.
    const auto full = arrays;
    for (size_t a = 0; a < arrays.size(); ++a)
    {
        auto& s = arrays[a];
        s.channels = channels[a];
        // The bottleneck shrinks in proportion, rounded down but never below 1: 4 * 8 / 16 gives
        // 2, while 4 * 1 / 16 gives 0 and is raised to 1. Without a layer1x1 it simply equals the
        // channel count.
        s.bottleneck = full[a].layer1x1 ? std::max (1, channels[a] * full[a].bottleneck / full[a].channels) : channels[a];
        // Neighbouring arrays must still fit together: an array reads as many channels as the one
        // before it now has, and its head produces as many as the next one now has. The first
        // input and the last head size keep their values.
        if (a > 0)
            s.input = channels[a - 1];
        if (a + 1 < arrays.size())
            s.headSize = channels[a + 1];
        s.slimmable = nullptr;
    }
    return arrays;
}

// The final weight is 0.75 while the configuration says head_scale 0.5. Slimmable and reference
// models both get this same pair, so comparisons between them are on equal terms.
std::unique_ptr<nam::DSP> load (const std::vector<ArraySpec>& arrays, bool withSlimmable)
{
    return nam::get_dsp (testing_support::modelDocument ("WaveNet", configFor (arrays, withSlimmable),
                                                         weightsFor (arrays, 0.75f)));
}

// Feeds x to every input channel; returns output channel 0.
std::vector<float> run (nam::DSP& model, const std::vector<float>& x, int block)
{
    std::vector<float> in = x, out (x.size());
    for (size_t done = 0; done < x.size();)
    {
        const int n = (int) std::min<size_t> ((size_t) block, x.size() - done);
        std::vector<float*> ip ((size_t) model.GetNumInputChannels(), in.data() + done);
        float* op[] = { out.data() + done };
        model.process (ip.data(), op, n);
        done += (size_t) n;
    }
    return out;
}

// Casting to a reference makes a wrong model type throw std::bad_cast rather than yield a null
// pointer.
nam::slimmable_wavenet::SlimmableWavenet& slim (nam::DSP& model)
{
    return dynamic_cast<nam::slimmable_wavenet::SlimmableWavenet&> (model);
}

// One array with a gated and an ungated layer and a bottleneck of half the channels, so slicing
// has to handle doubled rows and a bottleneck that differs from the channel count.
ArraySpec gatedArray()
{
    ArraySpec s;
    s.channels = 16;
    s.bottleneck = 8;
    s.gating = { "gated", "none" };
    s.convPostFilm = true;
    s.slimmable = slimmableWith ({ 4, 8, 16 });
    return s;
}

// The two arrays must agree where they meet: second.input equals first.channels (8), and
// first.headSize equals second.channels (6). Their allowed lists differ in length, so one size
// value can move one array and not the other.
std::vector<ArraySpec> twoArrays()
{
    ArraySpec first;
    first.channels = 8;
    first.bottleneck = 8;
    first.head1x1 = true;
    first.head1x1Out = 3;
    first.headSize = 6;
    first.dilations = { 2 };
    first.kernels = { 3 };
    first.gating = { "blended" };
    first.slimmable = slimmableWith ({ 4, 8 });

    ArraySpec second;
    second.input = 8;
    second.channels = 6;
    second.bottleneck = 6;
    // With layer1x1 off the bottleneck has to follow the channel count when slimmed, which is the
    // other branch in slimmed().
    second.layer1x1 = false;
    second.activationPostFilm = true;
    second.gating = { "none", "gated" };
    second.slimmable = slimmableWith ({ 2, 4, 6 });
    return { first, second };
}
} // namespace

TEST (SlimmableWaveNet, SlimmedModelEqualsTheModelOfTheSlicedConfiguration)
{
    ArraySpec narrowBottleneck;
    narrowBottleneck.channels = 16;
    narrowBottleneck.bottleneck = 1;
    narrowBottleneck.slimmable = slimmableWith ({ 4, 16 });

    struct Case
    {
        const char* name;
        std::vector<ArraySpec> arrays;
        double size;
        std::vector<int> channels;
    };
    const std::vector<Case> cases {
        { "gated rows, shifted modulation, bottleneck 8 of 16 to 2 of 4", { gatedArray() }, 0.0, { 4 } },
        { "gated, middle size", { gatedArray() }, 0.5, { 8 } },
        { "bottleneck 1 of 16 stays 1", { narrowBottleneck }, 0.2, { 4 } },
        { "two arrays, head1x1, blended", twoArrays(), 0.4, { 4, 4 } },
        { "two arrays, smallest", twoArrays(), 0.0, { 4, 2 } },
    };
    const auto x = testing_support::randomWeights (700, 3, 0.8f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto model = load (c.arrays, true);
        model->ResetAndPrewarm (48000.0, 64);
        // The size is set after the reset, so the outputs agree only if the slimmed model starts
        // in the same state as a reference that was freshly reset and prewarmed. The request is
        // visible in GetRequestedChannels at once, before any processing.
        slim (*model).SetSlimmableSize (c.size);
        ASSERT_EQ (slim (*model).GetRequestedChannels(), c.channels);

        auto reference = load (slimmed (c.arrays, c.channels), false);
        reference->ResetAndPrewarm (48000.0, 64);

        const auto expected = run (*reference, x, 64);
        const auto y = run (*model, x, 64);
        for (size_t t = 0; t < x.size(); ++t)
            ASSERT_NEAR (y[t], expected[t], 1e-6) << t;
        EXPECT_GT (std::fabs (expected[500]), 1e-6); // the comparison is not between silences
    }
}

TEST (SlimmableWaveNet, FullSizeReadsTheFullWeightListUnchanged)
{
    const auto arrays = twoArrays();
    auto model = load (arrays, true);
    auto reference = load (arrays, false);
    EXPECT_EQ (model->GetNumInputChannels(), 1);
    EXPECT_EQ (model->GetNumOutputChannels(), 1);
    EXPECT_EQ (model->GetPrewarmSamples(), 0);
    model->ResetAndPrewarm (48000.0, 32);
    reference->ResetAndPrewarm (48000.0, 32);
    const auto x = testing_support::randomWeights (300, 5, 0.8f);
    EXPECT_EQ (run (*model, x, 32), run (*reference, x, 32));

    // Slimmed, then back to full size: a fresh full model, identical to a freshly loaded one.
    slim (*model).SetSlimmableSize (0.0);
    // Processing here makes the small model actually take over. Without it the next request would
    // only cancel a staged model, and the return to full size would not be exercised.
    run (*model, x, 32);
    slim (*model).SetSlimmableSize (1.0);
    auto fresh = load (arrays, false);
    fresh->ResetAndPrewarm (48000.0, 32);
    // The model has already played other audio while the fresh one has not, so exact equality
    // shows that no earlier signal history survives the change.
    EXPECT_EQ (run (*model, x, 32), run (*fresh, x, 32));
}

TEST (SlimmableWaveNet, SizesChooseFromTheAllowedLists)
{
    ArraySpec sixteen;
    sixteen.channels = 16;
    sixteen.bottleneck = 16;
    // With no allowed_channels given, every width from 1 to 16 is allowed. That gives 15
    // breakpoints at i / 16, and size 0.5 lands on entry 8 counted from 0, which is width 9.
    sixteen.slimmable = { { "method", "slice_channels_uniform" } };
    auto model = load ({ sixteen }, true);
    std::vector<double> sixteenths;
    for (int i = 1; i < 16; ++i)
        sixteenths.push_back (i / 16.0);
    EXPECT_EQ (slim (*model).GetSlimmableSizeBreakpoints(), sixteenths);
    EXPECT_EQ (slim (*model).ChannelsForSize (0.5), std::vector<int> { 9 });

    auto arrays = twoArrays();
    arrays[1].slimmable = slimmableWith ({ 2, 4, 6 });
    arrays[0].slimmable = slimmableWith ({ 4, 8 });
    auto two = load (arrays, true);
    // A list of n entries changes at i / n, so two entries give 1/2 and three give 1/3 and 2/3.
    // The result is the sorted union over the arrays.
    EXPECT_EQ (slim (*two).GetSlimmableSizeBreakpoints(), (std::vector<double> { 1.0 / 3, 0.5, 2.0 / 3 }));
    // The rows fit an entry index of size * n rounded down and clamped to the list. At 0.34 the
    // first array has 0.68, entry 0, width 4, and the second has 1.02, entry 1, width 4. Values
    // outside 0 to 1 clamp to the nearest end, and NaN selects the smallest widths.
    const std::vector<std::pair<double, std::vector<int>>> table {
        { 0.0, { 4, 2 } },
        { 0.34, { 4, 4 } },
        { 0.5, { 8, 4 } },
        { 0.7, { 8, 6 } },
        { 1.0, { 8, 6 } },
        { 1e300, { 8, 6 } },
        { -2.0, { 4, 2 } },
        { NAN, { 4, 2 } },
        { INFINITY, { 8, 6 } },
    };
    for (const auto& [size, channels] : table)
        EXPECT_EQ (slim (*two).ChannelsForSize (size), channels) << size;

    // An array without a list always keeps its full width.
    arrays[1].slimmable = nullptr;
    auto one = load (arrays, true);
    EXPECT_EQ (slim (*one).ChannelsForSize (0.0), (std::vector<int> { 4, 6 }));
    // Only the array that has a list contributes breakpoints, so the 1/3 and 2/3 of the second
    // array disappear.
    EXPECT_EQ (slim (*one).GetSlimmableSizeBreakpoints(), std::vector<double> { 0.5 });
}

TEST (SlimmableWaveNet, RefusesBadConfigurations)
{
    auto withAllowed = [] (json allowed) {
        ArraySpec s;
        s.slimmable = slimmableWith (allowed);
        return configFor ({ s }, true);
    };
    // One weight list serves the single-array cases because they alter only the slimming options
    // or top-level keys, never the shape of the 8-channel array.
    const auto weights = weightsFor ({ ArraySpec() }, 1.0f);
    auto errorFor = [&] (const json& config) {
        return errorOf ([&] { nam::get_dsp (testing_support::modelDocument ("WaveNet", config, weights)); });
    };

    EXPECT_EQ (errorFor (withAllowed ({ 8, 4 })), "SlimmableWavenet: allowed_channels must be sorted ascending");
    // Equal neighbours are refused with the same message, so the order must be strictly ascending.
    EXPECT_EQ (errorFor (withAllowed ({ 4, 4, 8 })), "SlimmableWavenet: allowed_channels must be sorted ascending");
    EXPECT_EQ (errorFor (withAllowed ({ 4, 6 })),
               "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    EXPECT_EQ (errorFor (withAllowed (nullptr)), "SlimmableWavenet: at least one layer array must have allowed_channels");
    // For these entries only the refusal itself is required; the wording of the message is left
    // open.
    EXPECT_NE (errorFor (withAllowed ({ 0, 8 })), "(no error)");
    EXPECT_NE (errorFor (withAllowed ({ -3, 8 })), "(no error)");
    EXPECT_NE (errorFor (withAllowed ({ 1e12, 8 })), "(no error)");
    EXPECT_NE (errorFor (withAllowed ({ "4", 8 })).find ("type must be number, but is string"), std::string::npos);
    EXPECT_NO_THROW (nam::get_dsp (testing_support::modelDocument ("WaveNet", withAllowed (8), weights)));
    // A JSON object is accepted too. nlohmann::json keeps its keys sorted, so the values are met
    // as a = 2, then b = 8, which is ascending although they are written the other way round.
    EXPECT_NO_THROW (nam::get_dsp (testing_support::modelDocument ("WaveNet", withAllowed ({ { "b", 8 }, { "a", 2 } }), weights)));

    json config = withAllowed ({ 4, 8 });
    config["layers"][0]["slimmable"]["method"] = "Slice_Channels_Uniform";
    EXPECT_EQ (errorFor (config), "SlimmableWavenet: unsupported slimmable method 'Slice_Channels_Uniform'");

    // An empty method is skipped by the dispatch but refused once the model is slimmable.
    ArraySpec plain, sliced;
    plain.slimmable = { { "method", "" } };
    sliced.input = 1;
    sliced.slimmable = slimmableWith ({ 4, 8 });
    plain.headSize = 8;
    // The second array is given 8 inputs to match the 8 channels of the plain one, and
    // plain.headSize is 8 to match its channels. The shapes therefore fit, and the empty method is
    // what gets reported.
    const std::vector<ArraySpec> mixed { plain, [&] { auto s = sliced; s.input = 8; return s; }() };
    EXPECT_EQ (errorOf ([&] { nam::get_dsp (testing_support::modelDocument ("WaveNet", configFor (mixed, true), weightsFor (mixed, 1.0f))); }),
               "SlimmableWavenet: unsupported slimmable method ''");

    config = withAllowed ({ 4, 8 });
    config["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
    EXPECT_EQ (errorFor (config), "SlimmableWavenet: post-stack head is not supported");

    // The general reader's own checks run too.
    config = withAllowed ({ 4, 8 });
    config.erase ("head_scale");
    EXPECT_NE (errorFor (config), "(no error)");
}

// Both specs load and run at full width and are refused only when a smaller size is requested. The
// exception must leave the requested channels and the running model untouched.
TEST (SlimmableWaveNet, FailedSlimmingLeavesTheModelAsItWas)
{
    ArraySpec wideHead;
    wideHead.headKernel = 2;
    wideHead.slimmable = slimmableWith ({ 4, 8 });
    ArraySpec groupedFilm;
    groupedFilm.input = 2;
    groupedFilm.condition = 2;
    groupedFilm.convPostFilm = true;
    groupedFilm.filmGroups = 2;
    groupedFilm.slimmable = slimmableWith ({ 4, 8 });

    const auto x = testing_support::randomWeights (200, 2);
    for (const auto& spec : { wideHead, groupedFilm })
    {
        auto model = load ({ spec }, true);
        auto reference = load ({ spec }, false);
        model->ResetAndPrewarm (48000.0, 16);
        reference->ResetAndPrewarm (48000.0, 16);
        // Size 0.0 asks for 4 of 8 channels, so weights really would have to be sliced. Full size
        // would not reach the unsupported case.
        const auto message = errorOf ([&] { slim (*model).SetSlimmableSize (0.0); });
        EXPECT_NE (message, "(no error)");
        if (spec.headKernel == 2)
            EXPECT_EQ (message, "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 "
                                "is not implemented)");
        else
            EXPECT_NE (message.find ("FiLM groups"), std::string::npos) << message;
        EXPECT_EQ (slim (*model).GetRequestedChannels(), std::vector<int> { 8 });
        EXPECT_EQ (run (*model, x, 16), run (*reference, x, 16));
    }
}

// Nothing is processed between the two requests, so the 4-channel model is still only staged when
// full size is asked for again. It must never be heard.
TEST (SlimmableWaveNet, RequestingTheRunningSizeDropsAStagedModel)
{
    auto model = load ({ gatedArray() }, true);
    auto reference = load ({ gatedArray() }, false);
    model->ResetAndPrewarm (48000.0, 32);
    reference->ResetAndPrewarm (48000.0, 32);

    slim (*model).SetSlimmableSize (0.0);
    EXPECT_EQ (slim (*model).GetRequestedChannels(), std::vector<int> { 4 });
    slim (*model).SetSlimmableSize (1.0);
    EXPECT_EQ (slim (*model).GetRequestedChannels(), std::vector<int> { 16 });

    const auto x = testing_support::randomWeights (200, 6);
    EXPECT_EQ (run (*model, x, 32), run (*reference, x, 32));
}

TEST (SlimmableWaveNet, SetMaxBufferSizeReachesTheInnerModels)
{
    auto model = load ({ gatedArray() }, true);
    auto reference = load ({ gatedArray() }, false);
    // Neither model gets ResetAndPrewarm here, so the buffer size can only come from this call.
    // The two size changes follow it, and the audio then runs in blocks of the full 128 samples.
    model->SetMaxBufferSize (128);
    reference->SetMaxBufferSize (128);
    slim (*model).SetSlimmableSize (0.5);
    slim (*model).SetSlimmableSize (1.0);
    const auto x = testing_support::randomWeights (512, 7);
    EXPECT_EQ (run (*model, x, 128), run (*reference, x, 128));
}

TEST (SlimmableWaveNet, HandOverNeitherAllocatesNorFreesOnTheAudioThread)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    auto model = load ({ gatedArray() }, true);
    model->ResetAndPrewarm (48000.0, 64);
    std::vector<float> x = testing_support::randomWeights (64, 1), y (64);
    float* in[] = { x.data() };
    float* out[] = { y.data() };
    model->process (in, out, 64);

    // Starting from 16 channels, the sizes give 4, 8 and 16, so each pass involves a real change
    // of model.
    for (double size : { 0.0, 0.5, 1.0 })
    {
        slim (*model).SetSlimmableSize (size);
        // Counting starts after SetSlimmableSize, which may allocate as it likes. The second
        // process call also catches work put off past the first block, such as freeing the
        // replaced model.
        testing_support::AllocationCounter counter;
        model->process (in, out, 64);
        model->process (in, out, 64);
        EXPECT_EQ (counter.allocations(), 0u) << size;
        EXPECT_EQ (counter.frees(), 0u) << size;
    }
}

TEST (SlimmableWaveNet, ResizingWhileProcessingIsClean)
{
    // Run under ThreadSanitizer: a control thread changes the size over and over, back and forth,
    // while the audio thread processes without pause.
    auto model = load ({ gatedArray() }, true);
    model->ResetAndPrewarm (48000.0, 64);
    auto& slimmable = slim (*model);

    testing_support::BackgroundAudio audio (*model);
    const double sizes[] = { 0.0, 0.5, 1.0, 0.2, 0.9, 0.0, 0.0, 0.7 };
    for (int round = 0; round < 3; ++round)
        for (double size : sizes)
        {
            slimmable.SetSlimmableSize (size);
            // Rounds 0 and 2 let the audio thread run between requests, while round 1 issues them
            // back to back so that a new request can arrive before the last one is taken over.
            if (round % 2 == 0)
                audio.waitForBlocks (2);
        }
    // With the list 4, 8, 16, size 0.4 gives 1.2, entry 1, so 8 channels are expected at the end
    // whatever the interleaving before it.
    slimmable.SetSlimmableSize (0.4);
    audio.waitForBlocks (3);

    EXPECT_TRUE (audio.stop());
    EXPECT_EQ (slimmable.GetRequestedChannels(), std::vector<int> { 8 });
}
