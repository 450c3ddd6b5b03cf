// The runtime's vectorised loops, every instruction-set build this processor runs, against plain
// double-precision references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "nam/simd_kernels.h"
#include "support/Isas.h"
#include "support/ModelFixtures.h"

using testing_support::randomWeights;
using testing_support::supportedIsas;

namespace
{
// Distance in units in the last place between two finite floats of the same sign region.
double ulps (float a, double reference)
{
    const float r = (float) reference;
    const double spacing = std::nextafter (std::fabs (r), INFINITY) - std::fabs (r);
    return std::fabs ((double) a - reference) / (spacing > 0.0 ? spacing : 1e-45);
}
} // namespace

// The gate functions stay within a few ulp of the standard ones over the whole useful range and
// saturate cleanly far outside it.
TEST (SimdKernels, LstmActivationsAreAccurateToAFewUlp)
{
    const int h = 4096;
    std::vector<float> gates (4 * (size_t) h);
    for (int u = 0; u < h; ++u)
    {
        const float v = -40.0f + 80.0f * (float) u / (float) h;
        gates[(size_t) u] = v; // input gate
        gates[(size_t) (h + u)] = 0.5f * v; // forget gate
        gates[(size_t) (2 * h + u)] = 0.25f * v; // candidate
        gates[(size_t) (3 * h + u)] = -v; // output gate
    }
    gates[0] = 1000.0f;
    gates[1] = -1000.0f;

    for (auto isa : supportedIsas())
    {
        SCOPED_TRACE (cpu::name (isa));
        std::vector<float> cell (h, 0.3f), hidden (h);
        // The gate sums as the biases of a layer whose other weights are zero, a few tiles at a time.
        constexpr int units = 32, tile = nam::kLstmTileUnits, columns = 1 + 1 + units;
        for (int first = 0; first < h; first += units)
        {
            std::vector<float> packed ((size_t) (units / tile * columns * 4 * tile), 0.0f);
            for (int gate = 0; gate < 4; ++gate)
                for (int u = 0; u < units; ++u)
                    packed[(size_t) (((u / tile) * columns * 4 + gate) * tile + u % tile)] =
                        gates[(size_t) (gate * h + first + u)];
            const float x = 1.0f;
            std::vector<float> states (2 * units, 0.0f);
            nam::simd_kernels_for (isa).lstm_steps (packed.data(), 1, units, &x, 1, 1, states.data(), units,
                                                    cell.data() + first);
            std::copy (states.begin() + units, states.end(), hidden.begin() + first);
        }

        auto sig = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
        double worstCell = 0.0, worstHidden = 0.0;
        for (int u = 0; u < h; ++u)
        {
            const double i = sig ((double) gates[(size_t) u]), f = sig ((double) gates[(size_t) (h + u)]);
            const double g = std::tanh ((double) gates[(size_t) (2 * h + u)]), o = sig ((double) gates[(size_t) (3 * h + u)]);
            const double c = f * 0.3f + g * i;
            ASSERT_TRUE (std::isfinite (cell[(size_t) u]) && std::isfinite (hidden[(size_t) u])) << u;
            // Measured against the result of the exact functions, rounded; the products add their own
            // half ulp each.
            worstCell = std::max (worstCell, std::fabs (cell[(size_t) u] - c));
            worstHidden = std::max (worstHidden, ulps (hidden[(size_t) u], std::tanh ((double) cell[(size_t) u]) * o));
        }
        EXPECT_LE (worstCell, 4e-7);
        EXPECT_LE (worstHidden, 8.0);
    }
}

// A time step of a layer on tile-packed weights, for sizes that take every path: a partly used tile
// (5), a pair of tiles (16), three tiles (24), a group of four and a tile on its own (40), and
// several inputs. Three steps in a row, each fed the hidden state of the one before and a frame of
// its own from inputs spaced wider than their count (the gap holds NaN, which must not be read);
// the same three frames as one block of steps give the same bits.
TEST (SimdKernels, LstmStepMatchesThePlainCellAcrossTileGroups)
{
    constexpr int tile = nam::kLstmTileUnits;
    for (const int inputs : { 1, 3 })
        for (const int hidden : { 5, 16, 24, 40 })
        {
            const int tiles = (hidden + tile - 1) / tile, columns = 1 + inputs + hidden;
            // The document's rows: 4 hidden gate rows (input, forget, candidate, output) of columns
            // (the bias first here), packed by tile, column, gate and unit.
            const auto rows = randomWeights ((size_t) (4 * hidden * columns), 5u, 0.5f);
            std::vector<float> packed ((size_t) (tiles * columns * 4 * tile), 0.0f);
            for (int r = 0; r < 4 * hidden; ++r)
                for (int c = 0; c < columns; ++c)
                {
                    const int gate = r / hidden, unit = r % hidden;
                    packed[(size_t) ((((unit / tile) * columns + c) * 4 + gate) * tile + unit % tile)] =
                        rows[(size_t) (r * columns + c)];
                }
            constexpr int frames = 3;
            const int xStride = inputs + 1;
            auto x = randomWeights ((size_t) (frames * xStride), 6u);
            for (int t = 0; t < frames; ++t)
                x[(size_t) (t * xStride + inputs)] = NAN;

            for (auto isa : supportedIsas())
            {
                SCOPED_TRACE (std::string (cpu::name (isa)) + ", inputs " + std::to_string (inputs) + ", hidden "
                              + std::to_string (hidden));
                const auto& kernels = nam::simd_kernels_for (isa);
                std::vector<float> h ((size_t) (tiles * tile), 0.0f), next (h.size(), 7.0f), cell (h.size(), 0.0f);
                std::vector<double> refH ((size_t) hidden, 0.0), refCell ((size_t) hidden, 0.0);
                for (int u = 0; u < hidden; ++u)
                    h[(size_t) u] = (float) (refH[(size_t) u] = 0.1 * (u % 7) - 0.3);
                // The block: row 0 holds the state before it, row t + 1 frame t's. One step alone
                // runs on two such rows.
                const int stride = (int) h.size();
                std::vector<float> states ((size_t) ((frames + 1) * stride), 7.0f), blockCell (cell);
                std::copy (h.begin(), h.end(), states.begin());
                kernels.lstm_steps (packed.data(), inputs, hidden, x.data(), xStride, frames, states.data(), stride,
                                    blockCell.data());
                for (int step = 0; step < frames; ++step)
                {
                    const float* const xt = x.data() + step * xStride;
                    std::vector<float> pair (h);
                    pair.insert (pair.end(), next.begin(), next.end());
                    kernels.lstm_steps (packed.data(), inputs, hidden, xt, xStride, 1, pair.data(), stride, cell.data());
                    next.assign (pair.begin() + stride, pair.end());
                    std::vector<double> gates ((size_t) (4 * hidden));
                    for (int r = 0; r < 4 * hidden; ++r)
                    {
                        double sum = rows[(size_t) (r * columns)];
                        for (int c = 0; c < inputs; ++c)
                            sum += (double) rows[(size_t) (r * columns + 1 + c)] * xt[c];
                        for (int c = 0; c < hidden; ++c)
                            sum += (double) rows[(size_t) (r * columns + 1 + inputs + c)] * refH[(size_t) c];
                        gates[(size_t) r] = sum;
                    }
                    auto sig = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
                    for (int u = 0; u < hidden; ++u)
                    {
                        refCell[(size_t) u] = sig (gates[(size_t) (hidden + u)]) * refCell[(size_t) u]
                                              + std::tanh (gates[(size_t) (2 * hidden + u)]) * sig (gates[(size_t) u]);
                        refH[(size_t) u] = std::tanh (refCell[(size_t) u]) * sig (gates[(size_t) (3 * hidden + u)]);
                    }
                    for (int u = 0; u < hidden; ++u)
                    {
                        ASSERT_NEAR (cell[(size_t) u], refCell[(size_t) u], 1e-5) << "step " << step << " unit " << u;
                        ASSERT_NEAR (next[(size_t) u], refH[(size_t) u], 1e-5) << "step " << step << " unit " << u;
                    }
                    for (size_t u = (size_t) hidden; u < next.size(); ++u)
                        ASSERT_EQ (next[u], 0.0f) << "padding unit " << u;
                    const auto row = states.begin() + (step + 1) * stride;
                    ASSERT_EQ (std::vector<float> (row, row + stride), next) << "block, step " << step;
                    std::swap (h, next);
                }
                EXPECT_EQ (blockCell, cell);
            }
        }
}

// The head over a block of hidden states: each frame's dot product with each row plus its bias,
// written at the offset and nowhere else, for one tile, partly used tiles, and several outputs.
// The rows' padding is zero and the states' is not, as after a block of steps it might not be.
TEST (SimdKernels, LstmHeadIsEachFramesDotProductWithEachRow)
{
    constexpr int tile = nam::kLstmTileUnits, frames = 5, offset = 2;
    for (const int hidden : { 8, 5, 16, 21, 40 })
        for (const int outputs : { 1, 3 })
        {
            const int stride = (hidden + tile - 1) / tile * tile;
            const auto w = randomWeights ((size_t) (outputs * hidden), 8u, 0.5f);
            const auto bias = randomWeights ((size_t) outputs, 9u);
            const auto s = randomWeights ((size_t) (frames * stride), 10u);
            std::vector<float> weights ((size_t) (outputs * stride), 0.0f), states (s);
            for (int k = 0; k < outputs; ++k)
                for (int u = 0; u < hidden; ++u)
                    weights[(size_t) (k * stride + u)] = w[(size_t) (k * hidden + u)];
            for (int t = 0; t < frames; ++t)
                for (int u = hidden; u < stride; ++u)
                    states[(size_t) (t * stride + u)] = 100.0f;

            for (auto isa : supportedIsas())
            {
                SCOPED_TRACE (std::string (cpu::name (isa)) + ", hidden " + std::to_string (hidden) + ", outputs "
                              + std::to_string (outputs));
                std::vector<std::vector<float>> out ((size_t) outputs, std::vector<float> (offset + frames + 2, 7.0f));
                std::vector<float*> pointers;
                for (auto& channel : out)
                    pointers.push_back (channel.data());
                nam::simd_kernels_for (isa).lstm_head (weights.data(), bias.data(), outputs, states.data(), stride,
                                                       frames, pointers.data(), offset);
                for (int k = 0; k < outputs; ++k)
                    for (int i = 0; i < (int) out[(size_t) k].size(); ++i)
                    {
                        const int t = i - offset;
                        if (t < 0 || t >= frames)
                        {
                            ASSERT_EQ (out[(size_t) k][(size_t) i], 7.0f) << "out " << k << " outside, at " << i;
                            continue;
                        }
                        double sum = bias[(size_t) k];
                        for (int u = 0; u < hidden; ++u)
                            sum += (double) w[(size_t) (k * hidden + u)] * s[(size_t) (t * stride + u)];
                        ASSERT_NEAR (out[(size_t) k][(size_t) i], sum, 1e-5) << "out " << k << " frame " << t;
                    }
            }
        }
}

// Every tile width rounds alike: one frame at a time gives the same bits as a whole block, and
// both agree with a double-precision sum.
TEST (SimdKernels, ConvolutionFramesDoNotDependOnTheBlock)
{
    const auto kernel = randomWeights (300, 1u);
    const auto x = randomWeights (300 + 100, 2u);
    for (auto isa : supportedIsas())
    {
        SCOPED_TRACE (cpu::name (isa));
        const auto& kernels = nam::simd_kernels_for (isa);
        std::vector<float> whole (100, 1.0f), single (100, 1.0f);
        kernels.fir_frames (kernel.data(), 300, x.data(), whole.data(), 100, true);
        for (int t = 0; t < 100; ++t)
            kernels.fir_frames (kernel.data(), 300, x.data() + t, single.data() + t, 1, true);
        EXPECT_EQ (whole, single);
        for (int t = 0; t < 100; ++t)
        {
            double sum = 1.0;
            for (int k = 0; k < 300; ++k)
                sum += (double) kernel[(size_t) k] * x[(size_t) (t + k)];
            ASSERT_NEAR (whole[(size_t) t], sum, 1e-4) << t;
        }
    }
}

// The wide convolution tile rounds exactly as the plain loop one frame at a time, for block sizes on
// both sides of its tile and kernels short and long.
TEST (SimdKernels, WideConvolutionMatchesThePlainLoopToTheBit)
{
    for (auto isa : supportedIsas())
    {
        SCOPED_TRACE (cpu::name (isa));
        const auto& kernels = nam::simd_kernels_for (isa);
        for (int length : { 1, 7, 64, 300 })
            for (int n : { 1, 63, 64, 65, 200 })
                for (bool accumulate : { false, true })
                {
                    const auto kernel = randomWeights ((size_t) length, (uint32_t) length);
                    const auto x = randomWeights ((size_t) (length + n), (uint32_t) n + 50u);
                    std::vector<float> plain ((size_t) n, 0.5f), wide ((size_t) n, 0.5f);
                    for (int t = 0; t < n; ++t)
                        kernels.fir_frames (kernel.data(), length, x.data() + t, plain.data() + t, 1, accumulate);
                    kernels.fir_frames (kernel.data(), length, x.data(), wide.data(), n, accumulate);
                    EXPECT_EQ (plain, wide) << "length " << length << " n " << n << " accumulate " << accumulate;
                }
    }
}

// The complex multiply-add over interleaved spectra: the product summed over the delay line, newest
// slot first and wrapping, the same bits however the range is split, and padding left at zero.
TEST (SimdKernels, ComplexMultiplyAddSumsTheDelayLine)
{
    const int bins = 40, stride = 96, partitions = 3;
    std::vector<float> coef ((size_t) partitions * stride, 0.0f), x (coef.size(), 0.0f);
    const auto c = randomWeights ((size_t) partitions * 2 * bins, 3u), s = randomWeights (c.size(), 4u);
    for (int p = 0; p < partitions; ++p)
        for (int j = 0; j < 2 * bins; ++j)
        {
            coef[(size_t) (p * stride + j)] = c[(size_t) (p * 2 * bins + j)];
            x[(size_t) (p * stride + j)] = s[(size_t) (p * 2 * bins + j)];
        }

    for (auto isa : supportedIsas())
        for (int newest = 0; newest < partitions; ++newest)
        {
            SCOPED_TRACE (cpu::name (isa));
            const auto& kernels = nam::simd_kernels_for (isa);
            std::vector<float> whole (stride, 9.0f), split (stride, 9.0f);
            kernels.complex_mac (whole.data(), coef.data(), x.data(), stride, partitions, newest, 0, stride);
            kernels.complex_mac (split.data(), coef.data(), x.data(), stride, partitions, newest, 0, 32);
            kernels.complex_mac (split.data(), coef.data(), x.data(), stride, partitions, newest, 32, stride);
            EXPECT_EQ (whole, split);
            for (int k = 0; k < stride / 2; ++k)
            {
                std::complex<double> sum;
                for (int p = 0; p < partitions && k < bins; ++p)
                {
                    const size_t a = (size_t) (p * stride + 2 * k);
                    const size_t b = (size_t) (((newest - p + partitions) % partitions) * stride + 2 * k);
                    sum += std::complex<double> (coef[a], coef[a + 1]) * std::complex<double> (x[b], x[b + 1]);
                }
                ASSERT_NEAR (whole[2 * (size_t) k], sum.real(), 1e-5) << "newest " << newest << " bin " << k;
                ASSERT_NEAR (whole[2 * (size_t) k + 1], sum.imag(), 1e-5) << "newest " << newest << " bin " << k;
            }
        }
}
