/*
 * Checks the LSTM model against an independent double-precision implementation and pins down its
 * limits: weight counts, refused configs, prewarm length, state kept across resets, zero layers
 * and allocation-free processing. lstmConfig and weightCount describe a model and the values it
 * reads, and build turns them into one, letting any exception through. Several tests then feed a
 * seeded signal through run and compare the channels it returns with the reference or with a
 * second model on the same weights. A model carries state from call to call, so two of them can be
 * compared only after the same history of prewarming and processing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "nam/lstm.h"
#include "support/AllocationCounter.h"
#include "support/Blocks.h"
#include "support/ModelFixtures.h"

using nlohmann::json;

namespace
{
json lstmConfig (int layers, int inputSize, int hidden, int inChannels, int outChannels)
{
    return { { "num_layers", layers }, { "input_size", inputSize }, { "hidden_size", hidden }, { "in_channels", inChannels }, { "out_channels", outChannels } };
}

// Each layer adds its 4h x (x + h) gate matrix, 4h biases and the h0 and c0 vectors; the head adds
// its matrix and bias. For 1, 1, 16, 1 that is 4 * 16 * 17 + 64 + 32 = 1184, plus 16 + 1 = 1201.
// The products are formed in int before the cast, so it is meant for small sizes.
size_t weightCount (int layers, int inputSize, int hidden, int outChannels)
{
    size_t n = 0;
    for (int l = 0; l < layers; ++l)
    {
        const int x = l == 0 ? inputSize : hidden;
        n += (size_t) (4 * hidden * (x + hidden) + 4 * hidden + 2 * hidden);
    }
    return n + (size_t) (outChannels * hidden + outChannels);
}

std::unique_ptr<nam::DSP> build (const json& config, const std::vector<float>& weights, double rate)
{
    return nam::lstm::create_config (config, rate)->create (weights, rate);
}

// A double-precision LSTM written straight from the weight layout: gates i, f, g, o; each layer's
// weights, bias, h0, c0; then the head.
struct ReferenceLstm
{
    struct Layer
    {
        int x, h;
        std::vector<std::vector<double>> w; // 4h rows of x + h
        std::vector<double> b, hidden, cell;
    };

    // Reads the flat list strictly front to back, so the order of these loops is the weight layout
    // itself. Swapping the hidden and cell loops, for example, would use up the same count but
    // exchange the two initial states. A list that is too short throws from at(); surplus values
    // stay unread.
    ReferenceLstm (int layers, int inputSize, int hidden, int outChannels, const std::vector<float>& weights)
        : inputSize (inputSize), outChannels (outChannels)
    {
        size_t at = 0;
        auto next = [&] { return (double) weights.at (at++); };
        for (int l = 0; l < layers; ++l)
        {
            Layer layer { l == 0 ? inputSize : hidden, hidden, {}, {}, {}, {} };
            layer.w.assign ((size_t) (4 * hidden), std::vector<double> ((size_t) (layer.x + hidden)));
            // All x + h columns of one row come before the next row. Rows 0 to h - 1 belong to
            // gate i, and f, g and o follow in blocks of h.
            for (auto& row : layer.w)
                for (auto& v : row)
                    v = next();
            for (int r = 0; r < 4 * hidden; ++r)
                layer.b.push_back (next());
            for (int u = 0; u < hidden; ++u)
                layer.hidden.push_back (next());
            for (int u = 0; u < hidden; ++u)
                layer.cell.push_back (next());
            stack.push_back (layer);
        }
        head.assign ((size_t) outChannels, std::vector<double> ((size_t) hidden));
        for (auto& row : head)
            for (auto& v : row)
                v = next();
        for (int k = 0; k < outChannels; ++k)
            headBias.push_back (next());
    }

    // Advances the whole stack by one frame and returns the head's outputs. It changes hidden and
    // cell in each layer, so frames must come in order, and a call whose result is dropped still
    // counts.
    std::vector<double> step (std::vector<double> x)
    {
        // Input columns beyond the channels supplied read as zero: with input_size 3 and two
        // channels, the third column adds nothing.
        x.resize ((size_t) inputSize, 0.0);
        auto sig = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
        for (auto& layer : stack)
        {
            // The hidden vector is copied before any unit is updated, so all the gate sums see the
            // previous frame's values.
            std::vector<double> joined = x;
            joined.insert (joined.end(), layer.hidden.begin(), layer.hidden.end());
            std::vector<double> z ((size_t) (4 * layer.h));
            for (size_t r = 0; r < z.size(); ++r)
            {
                double s = layer.b[r];
                for (size_t c = 0; c < joined.size(); ++c)
                    s += layer.w[r][c] * joined[c];
                z[r] = s;
            }
            const size_t h = (size_t) layer.h;
            // z holds the gates in blocks of h: with h = 4, unit 1 takes i from z[1], f from z[5],
            // g from z[9] and o from z[13]. The cell goes first because the hidden value is taken
            // from the new cell.
            for (size_t u = 0; u < h; ++u)
            {
                layer.cell[u] = sig (z[h + u]) * layer.cell[u] + std::tanh (z[2 * h + u]) * sig (z[u]);
                layer.hidden[u] = std::tanh (layer.cell[u]) * sig (z[3 * h + u]);
            }
            x = layer.hidden;
        }
        std::vector<double> y ((size_t) outChannels);
        for (size_t k = 0; k < y.size(); ++k)
        {
            y[k] = headBias[k];
            for (size_t u = 0; u < x.size(); ++u)
                y[k] += head[k][u] * x[u];
        }
        return y;
    }

    int inputSize, outChannels;
    std::vector<Layer> stack;
    std::vector<std::vector<double>> head;
    std::vector<double> headBias;
};

std::vector<std::vector<float>> testSignal (int channels, int frames, uint32_t seed)
{
    std::vector<std::vector<float>> x;
    for (int c = 0; c < channels; ++c)
        x.push_back (testing_support::randomWeights ((size_t) frames, seed + (uint32_t) c, 0.8f));
    return x;
}

// Runs the model over the whole signal in blocks of the given lengths (cycled).
std::vector<std::vector<float>> run (nam::DSP& model, const std::vector<std::vector<float>>& x,
                                     const std::vector<int>& blocks)
{
    // The closure advances b on each request, so { 10, 77 } yields 10, 77, 10, 77 and so on. Each
    // call of run starts again at the first length, while the model keeps its state.
    size_t b = 0;
    return testing_support::processInBlocks (model, x, [&] { return blocks[b++ % blocks.size()]; });
}
} // namespace

TEST (Lstm, MatchesDoublePrecisionReferenceAfterItsPrewarm)
{
    struct Case
    {
        int layers, inputSize, hidden, in, out;
    };
    // 100 Hz gives a prewarm of exactly 50 frames, five blocks of 10. Hidden sizes of 24 and 40
    // (three tiles of eight units; a group of four tiles and one on its own) and 5 (one tile, partly
    // used, and an odd number of hidden columns to share between a sum's chains) reach every path
    // of the vectorised step. Blocks of 10 and 77 frames: the longer one runs in several pieces of
    // its own, so each layer's steps and the head start mid-block too.
    for (const Case& c : { Case { 1, 1, 16, 1, 1 }, Case { 2, 2, 5, 2, 3 }, Case { 3, 3, 4, 2, 1 }, Case { 1, 1, 24, 1, 1 },
                           Case { 2, 1, 40, 1, 1 } })
    {
        SCOPED_TRACE ("layers " + std::to_string (c.layers) + ", input " + std::to_string (c.inputSize) + ", hidden "
                      + std::to_string (c.hidden));
        const auto weights = testing_support::randomWeights (weightCount (c.layers, c.inputSize, c.hidden, c.out), 7, 0.6f);
        auto model = build (lstmConfig (c.layers, c.inputSize, c.hidden, c.in, c.out), weights, 100.0);
        // Asserted rather than expected, because the reference is stepped a fixed 50 times below
        // and any other count would leave the two states out of step.
        ASSERT_EQ (model->GetPrewarmSamples(), 50);
        model->ResetAndPrewarm (100.0, 10);

        ReferenceLstm reference (c.layers, c.inputSize, c.hidden, c.out, weights);
        for (int t = 0; t < 50; ++t)
            reference.step (std::vector<double> ((size_t) c.in, 0.0));

        const auto x = testSignal (c.in, 300, 11);
        const auto y = run (*model, x, { 10, 77 });
        for (int t = 0; t < 300; ++t)
        {
            std::vector<double> frame;
            for (int j = 0; j < c.in; ++j)
                frame.push_back (x[(size_t) j][(size_t) t]);
            const auto expected = reference.step (frame);
            for (int k = 0; k < c.out; ++k)
                ASSERT_NEAR (y[(size_t) k][(size_t) t], expected[(size_t) k], 2e-5) << "frame " << t << " out " << k;
        }
    }
}

// With the process-wide fast tanh switched on, the cell runs its own scalar step on the same
// packed weights: it stays within the approximation's error of the standard functions, for a
// stack whose layers have more than one tile of units.
TEST (Lstm, FastTanhSwitchKeepsTheSameWeights)
{
    const auto weights = testing_support::randomWeights (weightCount (2, 1, 12, 1), 13, 0.5f);
    const auto x = testSignal (1, 2000, 6);
    auto standard = build (lstmConfig (2, 1, 12, 1, 1), weights, 48000.0);
    const auto expected = run (*standard, x, { 64 });

    // The flag is global to the process, so a guard object clears it in its destructor, even if
    // the test leaves early. The standard model has already finished its run by now and is not
    // affected.
    struct Switch
    {
        Switch() { nam::activations::Activation::using_fast_tanh = true; }
        ~Switch() { nam::activations::Activation::using_fast_tanh = false; }
    } fastTanh;
    auto fast = build (lstmConfig (2, 1, 12, 1, 1), weights, 48000.0);
    const auto y = run (*fast, x, { 64 });
    double worst = 0.0;
    for (size_t t = 0; t < y[0].size(); ++t)
        worst = std::max (worst, (double) std::abs (y[0][t] - expected[0][t]));
    // A difference of exactly zero would mean that the switch had no effect on the second model.
    EXPECT_GT (worst, 0.0);
    EXPECT_LT (worst, 5e-3);
}

TEST (Lstm, WeightCountAndSurplus)
{
    // The standard 1 x 16 model needs 1201 values; surplus values are ignored.
    ASSERT_EQ (weightCount (1, 1, 16, 1), 1201u);
    auto weights = testing_support::randomWeights (1201, 9, 0.4f);
    const auto x = testSignal (1, 200, 1);
    auto exact = build (json { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 16 } }, weights, 48000.0);
    EXPECT_EQ (exact->GetNumInputChannels(), 1);
    EXPECT_EQ (exact->GetNumOutputChannels(), 1);
    const auto expected = run (*exact, x, { 64 });

    weights.insert (weights.end(), { 1.0f, 2.0f, 3.0f, 4.0f });
    // The list now has 1205 values and goes in through nam::get_dsp. The outputs must be equal,
    // not just close, so the four extra values must not shift where any weight is read.
    auto surplus = nam::get_dsp (testing_support::modelDocument ("LSTM", lstmConfig (1, 1, 16, 1, 1), weights));
    EXPECT_EQ (run (*surplus, x, { 64 }), expected);
}

TEST (Lstm, RefusesBadDocuments)
{
    struct Case
    {
        const char* name;
        json config;
        size_t weights;
    };
    // Where the config is at fault, the list is long enough not to be: one layer of 4 units with
    // one input and one output needs 109 values, and 200 are given. The cases about the weights
    // themselves have a sound config and too few values, 1200 being one below the 1201 needed.
    const std::vector<Case> cases {
        { "missing num_layers", { { "input_size", 1 }, { "hidden_size", 4 } }, 200 },
        { "missing input_size", { { "num_layers", 1 }, { "hidden_size", 4 } }, 200 },
        { "missing hidden_size", { { "num_layers", 1 }, { "input_size", 1 } }, 200 },
        { "config not an object", json::array(), 200 },
        { "num_layers as text", { { "num_layers", "1" }, { "input_size", 1 }, { "hidden_size", 4 } }, 200 },
        { "one weight short", lstmConfig (1, 1, 16, 1, 1), 1200 },
        { "no weights", lstmConfig (2, 1, 8, 1, 1), 0 },
        { "hidden_size 0", lstmConfig (1, 1, 0, 1, 1), 200 },
        { "input_size 0", lstmConfig (1, 0, 4, 1, 1), 200 },
        { "negative hidden_size", lstmConfig (1, 1, -4, 1, 1), 200 },
        { "negative num_layers", lstmConfig (-1, 1, 4, 1, 1), 200 },
        { "more inputs than input_size", lstmConfig (1, 1, 4, 2, 1), 200 },
        { "absurd sizes", lstmConfig (2000000000, 2000000000, 2000000000, 1, 1), 200 },
        { "no outputs", lstmConfig (1, 1, 4, 1, 0), 200 },
    };
    for (const auto& c : cases)
    {
        EXPECT_ANY_THROW (build (c.config, testing_support::randomWeights (c.weights, 1), 48000.0)) << c.name;
    }

    // The loop above already demands that this config throws; here the wording is checked too. An
    // exception of another type is not caught and fails the test.
    try
    {
        build (lstmConfig (1, 1, 4, 1, 0), testing_support::randomWeights (200, 1), 48000.0);
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Channel counts must be positive");
    }
}

TEST (Lstm, PrewarmCountIsHalfASecondButAtLeastOne)
{
    // Half of 3.0 is 1.5 and must give 1, so the count is cut down, not rounded up. A rate of -1
    // gets the minimum of one frame.
    for (auto [rate, expected] : { std::pair { 48000.0, 24000L }, { 44100.0, 22050L }, { 3.0, 1L }, { -1.0, 1L } })
    {
        auto model = build (lstmConfig (1, 1, 2, 1, 1), testing_support::randomWeights (weightCount (1, 1, 2, 1), 2), rate);
        EXPECT_EQ (model->GetPrewarmSamples(), expected) << rate;
    }
}

TEST (Lstm, StateCarriesOnAcrossResets)
{
    // A second prewarm continues from where the first (and any processing) left the state: it
    // equals one prewarm followed by as many frames of silence, not a fresh start from h0 and c0.
    const auto weights = testing_support::randomWeights (weightCount (1, 1, 6, 1), 21, 0.9f);
    const auto x = testSignal (1, 100, 4);

    // At 100 Hz a prewarm is 50 frames, so this model has been through 100 frames of silence when
    // the signal starts, and so has the next one.
    auto twice = build (lstmConfig (1, 1, 6, 1, 1), weights, 100.0);
    twice->ResetAndPrewarm (100.0, 10);
    twice->ResetAndPrewarm (100.0, 10);

    auto once = build (lstmConfig (1, 1, 6, 1, 1), weights, 100.0);
    once->ResetAndPrewarm (100.0, 10);
    run (*once, { std::vector<float> (50, 0.0f) }, { 10 });

    // This one gets only 50 silent frames. The inequality at the end shows that the state has not
    // settled by then, which gives the equality its meaning.
    auto fresh = build (lstmConfig (1, 1, 6, 1, 1), weights, 100.0);
    fresh->ResetAndPrewarm (100.0, 10);

    const auto expected = run (*once, x, { 10 });
    EXPECT_EQ (run (*twice, x, { 10 }), expected);
    EXPECT_NE (run (*fresh, x, { 10 }), expected);
}

TEST (Lstm, NoLayersPassesTheInputThrough)
{
    const auto x = testSignal (1, 64, 8);
    // The list still holds the head's 3 + 1 values, but random as they are, they leave no trace in
    // the output.
    auto mono = build (lstmConfig (0, 1, 3, 1, 1), testing_support::randomWeights (weightCount (0, 1, 3, 1), 1), 48000.0);
    EXPECT_EQ (run (*mono, x, { 16 }), x);

    auto wide = build (lstmConfig (0, 1, 3, 1, 2), testing_support::randomWeights (weightCount (0, 1, 3, 2), 1), 48000.0);
    const auto y = run (*wide, x, { 16 });
    EXPECT_EQ (y[0], x[0]);
    EXPECT_EQ (y[1], std::vector<float> (64, 0.0f));
}

TEST (Lstm, ProcessDoesNotAllocate)
{
    SKIP_WITHOUT_ALLOCATION_COUNTING();
    auto model = build (lstmConfig (2, 2, 24, 2, 2), testing_support::randomWeights (weightCount (2, 2, 24, 2), 5), -1.0);
    model->ResetAndPrewarm (48000.0, 256);
    auto x = testSignal (2, 256, 2);
    std::vector<std::vector<float>> y (2, std::vector<float> (256));
    float* in[] = { x[0].data(), x[1].data() };
    float* out[] = { y[0].data(), y[1].data() };
    // Created last, after the prewarm for blocks of up to 256 frames and after the buffers exist,
    // so that it measures just the two process calls: a full block, then a single frame.
    testing_support::AllocationCounter counter;
    model->process (in, out, 256);
    model->process (in, out, 1);
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (Lstm, CraftedSizesNeverCrash)
{
    // Every combination of awkward sizes and weight-list lengths either builds a model that runs
    // or is refused with an exception.
    const int values[] = { -1, 0, 1, 3, 1 << 20, 2147483647 };
    // Seven values cover the six of a model with no layers, one hidden unit and three outputs (3 *
    // 1 + 3), and 200 cover small stacks, such as the 78 of one layer with one input and three
    // units. The large sizes above strain the arithmetic instead: adding 1 to 2147483647 overflows
    // an int.
    const size_t lengths[] = { 0, 7, 200 };
    std::vector<float> x (32, 0.5f), y0 (32), y1 (32), y2 (32);
    for (int layers : { -1, 0, 1, 2 })
        for (int inputSize : values)
            for (int hidden : values)
                for (int inChannels : { 0, 1, 2 })
                    for (size_t length : lengths)
                    {
                        std::unique_ptr<nam::DSP> model;
                        try
                        {
                            model = build (lstmConfig (layers, inputSize, hidden, inChannels, 3),
                                           testing_support::randomWeights (length, 1), -1.0);
                        }
                        catch (const std::exception&)
                        {
                            // A refusal is a valid outcome, but only as a std::exception; any
                            // other type escapes and fails the test.
                            continue;
                        }
                        float* in[] = { x.data(), x.data() };
                        float* out[] = { y0.data(), y1.data(), y2.data() };
                        model->ResetAndPrewarm (48000.0, 32);
                        model->process (in, out, 32);
                    }
}
