#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "nam/linear.h"
#include "nam/fft.h"
#include "support/AllocationCounter.h"
#include "support/ModelFixtures.h"
#include "support/ReferenceFft.h"

using testing_support::randomWeights;

namespace
{
using Channels = std::vector<std::vector<float>>;

std::unique_ptr<nam::Linear> fftModel (const std::vector<float>& taps, int in = 1, int out = 1, bool bias = false)
{
    const int responses = in == out ? 1 : std::max (in, out);
    auto weights = taps;
    for (int r = 1; r < responses; ++r)
    {
        auto more = randomWeights (taps.size(), 100u + (uint32_t) r);
        weights.insert (weights.end(), more.begin(), more.end());
    }
    if (bias)
        for (int o = 0; o < ((in == out || out == 1) ? 1 : out); ++o)
            weights.push_back (0.25f * (float) (o + 1));
    return std::make_unique<nam::Linear> (in, out, (int) taps.size(), bias, weights, -1.0,
                                          nam::LinearImplementation::PartitionedFFT);
}

// Runs the whole input through the model in blocks whose sizes cycle through `blocks`.
Channels run (nam::DSP& model, const Channels& input, const std::vector<int>& blocks)
{
    const size_t frames = input[0].size();
    Channels output ((size_t) model.GetNumOutputChannels(), std::vector<float> (frames));
    std::vector<float*> ins (input.size()), outs (output.size());
    size_t position = 0, which = 0;
    while (position < frames)
    {
        const size_t n = std::min<size_t> ((size_t) blocks[which++ % blocks.size()], frames - position);
        for (size_t c = 0; c < ins.size(); ++c)
            ins[c] = const_cast<float*> (input[c].data()) + position;
        for (size_t c = 0; c < outs.size(); ++c)
            outs[c] = output[c].data() + position;
        model.process (ins.data(), outs.data(), (int) n);
        position += n;
    }
    return output;
}

std::vector<double> referenceConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    size_t size = 1;
    while (size < x.size() + h.size())
        size <<= 1;
    std::vector<std::complex<double>> a (size), b (size);
    std::copy (x.begin(), x.end(), a.begin());
    std::copy (h.begin(), h.end(), b.begin());
    testing_support::referenceFft (a, false);
    testing_support::referenceFft (b, false);
    for (size_t i = 0; i < size; ++i)
        a[i] *= b[i];
    testing_support::referenceFft (a, true);
    std::vector<double> y (x.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = a[i].real();
    return y;
}

struct TierShape
{
    int start, block, partitions;
    bool spread = false;
};

void expectLayout (int length, int head, int ring, const std::vector<TierShape>& tiers)
{
    auto model = fftModel (randomWeights ((size_t) length, 1));
    const auto* state = model->GetFFTState();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->head_length, head) << length;
    EXPECT_EQ (state->ring_length, ring) << length;
    ASSERT_EQ (state->tiers.size(), tiers.size()) << length;
    for (size_t i = 0; i < tiers.size(); ++i)
    {
        EXPECT_EQ (state->tiers[i].start, tiers[i].start) << length << " tier " << i;
        EXPECT_EQ (state->tiers[i].block_size, tiers[i].block) << length << " tier " << i;
        EXPECT_EQ (state->tiers[i].partitions, tiers[i].partitions) << length << " tier " << i;
        EXPECT_EQ (state->tiers[i].spread, tiers[i].spread) << length << " tier " << i;
        EXPECT_EQ (state->tiers[i].first, i == 0);
    }
}
} // namespace

// The engine's transform against a double-precision one, every size a tier can use and the
// smallest; the inverse is unscaled and ignores the imaginary parts of the first and last bin.
TEST (PartitionedConvolution, RealTransformMatchesAndInverts)
{
    for (int size = 2; size <= 16384; size *= 2)
    {
        nam::RealFft fft (size);
        const auto x = randomWeights ((size_t) size, (uint32_t) size);
        nam::AlignedFloats input (x.begin(), x.end()), spectrum (2 * (size_t) fft.bins()), back ((size_t) size);
        std::vector<std::complex<double>> reference (x.begin(), x.end());
        testing_support::referenceFft (reference, false);

        fft.forward (input.data(), spectrum.data());
        double worst = 0.0;
        for (int k = 0; k < fft.bins(); ++k)
            worst = std::max (worst, std::abs (std::complex<double> (spectrum[2 * (size_t) k], spectrum[2 * (size_t) k + 1])
                                               - reference[(size_t) k]));
        EXPECT_LE (worst, 1e-6 * std::sqrt ((double) size) * std::log2 ((double) size + 1)) << size;
        EXPECT_TRUE (std::equal (input.begin(), input.end(), x.begin())) << "forward keeps its input, " << size;

        spectrum[1] = 5.0f;
        spectrum[2 * (size_t) size / 2 + 1] = -5.0f;
        {
            // The transforms run on the audio thread: the library must not take scratch space there.
            testing_support::AllocationCounter counter;
            fft.inverse (spectrum.data(), back.data());
            fft.forward (back.data(), spectrum.data());
            if (testing_support::allocationCountingAvailable())
                EXPECT_EQ (counter.allocations() + counter.frees(), 0u) << size;
        }
        fft.forward (input.data(), spectrum.data());
        spectrum[1] = 5.0f;
        spectrum[2 * (size_t) size / 2 + 1] = -5.0f;
        fft.inverse (spectrum.data(), back.data());
        for (int i = 0; i < size; ++i)
            ASSERT_NEAR (back[(size_t) i] / (float) size, x[(size_t) i], 1e-6) << size << " sample " << i;
    }
    for (int size : { 0, 1, 12, -4 })
        EXPECT_THROW (nam::RealFft { size }, std::invalid_argument) << size;
}

// The layout follows from the response's length alone: up to 2048 taps one tier of 128 after a
// 128-tap head; up to 8192 a tier of 512 after seven partitions of 64; beyond, a tier of 1024 after
// fifteen of 64, then the row's cap, whose jobs are spread and which starts at twice its block.
TEST (PartitionedConvolution, TierLayout)
{
    expectLayout (100, 100, 400, {});
    expectLayout (1025, 128, 512, { { 128, 128, 8 } });
    expectLayout (2048, 128, 512, { { 128, 128, 15 } });
    expectLayout (2049, 64, 2048, { { 64, 64, 7 }, { 512, 512, 4 } });
    expectLayout (8192, 64, 2048, { { 64, 64, 7 }, { 512, 512, 15 } });
    expectLayout (12000, 64, 4096, { { 64, 64, 15 }, { 1024, 1024, 11 } });
    expectLayout (48000, 64, 16384, { { 64, 64, 15 }, { 1024, 1024, 7 }, { 8192, 4096, 10, true } });
    // Past 48000 taps the cap is 8192 and the last tier takes every remaining tap.
    expectLayout (48001, 64, 32768, { { 64, 64, 15 }, { 1024, 1024, 15 }, { 16384, 8192, 4, true } });
}

// An impulse reproduces the response from frame 0 on, nothing early and nothing late, wherever the
// impulse falls relative to the tiers' block phases.
TEST (PartitionedConvolution, ImpulseReproducesTheResponse)
{
    for (int length : { 1, 100, 129, 1025, 5000 })
    {
        const auto taps = randomWeights ((size_t) length, (uint32_t) length);
        for (int at : { 0, 777 })
        {
            auto model = fftModel (taps);
            Channels input { std::vector<float> ((size_t) (at + length + 9000), 0.0f) };
            input[0][(size_t) at] = 1.0f;
            const auto output = run (*model, input, { 64 })[0];
            for (size_t t = 0; t < output.size(); ++t)
            {
                const long k = (long) t - at;
                const float expected = k >= 0 && k < length ? taps[(size_t) k] : 0.0f;
                ASSERT_NEAR (output[t], expected, 2e-6) << "length " << length << " impulse " << at << " frame " << t;
            }
        }
    }
}

// Random input against a double-precision convolution, for lengths on both sides of every tier
// boundary and table row, long enough that every tier's delay line wraps.
TEST (PartitionedConvolution, MatchesDirectConvolutionAroundEveryBoundary)
{
    const std::vector<int> lengths { 1, 2, 63, 64, 65, 127, 128, 129, 255, 256, 257,
                                     511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096,
                                     4097, 8191, 8192, 8193, 16385, 32768, 47999, 48000, 48001, 100000, 240001 };
    for (int length : lengths)
    {
        const auto taps = randomWeights ((size_t) length, (uint32_t) length + 7u);
        const size_t frames = (size_t) length + 20000;
        Channels input { randomWeights (frames, 99u) };

        auto model = fftModel (taps);
        const auto output = run (*model, input, { 512 })[0];
        const auto reference = referenceConvolution (input[0], taps);

        double peak = 0.0, worst = 0.0;
        for (size_t t = 0; t < frames; ++t)
        {
            peak = std::max (peak, std::abs (reference[t]));
            worst = std::max (worst, std::abs ((double) output[t] - reference[t]));
        }
        EXPECT_LE (worst, 2e-6 * peak) << "length " << length << " peak " << peak;
    }
}

// The engine works per sample, so how the host cuts the stream into blocks never changes a bit,
// also with several lanes, a bias and blocks larger than the size the model was prepared for.
TEST (PartitionedConvolution, BlockSizesGiveIdenticalOutput)
{
    for (auto implementation : { nam::LinearImplementation::PartitionedFFT, nam::LinearImplementation::Direct })
    {
        const int length = implementation == nam::LinearImplementation::Direct ? 300 : 5000;
        auto weights = randomWeights ((size_t) (2 * length), 5u);
        weights.push_back (0.5f);
        weights.push_back (-0.25f);
        const Channels input { randomWeights ((size_t) length + 14000, 6u) };

        Channels expected;
        for (const auto& blocks : std::vector<std::vector<int>> { { 1 }, { 4096 }, { 64 }, { 7, 1, 333, 4096, 64, 2 } })
        {
            nam::Linear model (1, 2, length, true, weights, 48000.0, implementation);
            model.Reset (48000.0, 256);
            const auto output = run (model, input, blocks);
            if (expected.empty())
                expected = output;
            else
                EXPECT_TRUE (output == expected) << "blocks starting " << blocks[0];
        }
    }
}

TEST (PartitionedConvolution, PrewarmClearsTheEngine)
{
    const auto taps = randomWeights (3000, 11u);
    Channels impulse { std::vector<float> (4000, 0.0f) };
    impulse[0][0] = 1.0f;

    auto fresh = fftModel (taps);
    const auto expected = run (*fresh, impulse, { 128 });

    auto model = fftModel (taps);
    run (*model, Channels { randomWeights (10000, 12u) }, { 100 });
    model->prewarm();

    const auto silence = run (*model, Channels { std::vector<float> (5000, 0.0f) }, { 128 });
    EXPECT_TRUE (std::all_of (silence[0].begin(), silence[0].end(), [] (float v) { return v == 0.0f; }));

    model->prewarm();
    EXPECT_TRUE (run (*model, impulse, { 128 }) == expected);
}

// Whatever block size the model is prepared for, run in its own blocks and in ragged ones, it
// matches a double-precision convolution.
TEST (PartitionedConvolution, EveryPreparedBlockMatchesDirectConvolution)
{
    for (int length : { 2048, 4096, 48000 })
    {
        const auto taps = randomWeights ((size_t) length, (uint32_t) length + 3u);
        const Channels input { randomWeights ((size_t) length + 9000, 17u) };
        const auto reference = referenceConvolution (input[0], taps);
        double peak = 0.0;
        for (double v : reference)
            peak = std::max (peak, std::abs (v));

        for (int prepared : { 32, 64, 128, 512, 2048 })
        {
            nam::Linear model (1, 1, length, false, taps, -1.0, nam::LinearImplementation::PartitionedFFT);
            model.Reset (48000.0, prepared);
            for (const auto& blocks : std::vector<std::vector<int>> { { prepared }, { 5, prepared, 1 } })
            {
                model.prewarm();
                const auto output = run (model, input, blocks)[0];
                double worst = 0.0;
                for (size_t t = 0; t < output.size(); ++t)
                    worst = std::max (worst, std::abs ((double) output[t] - reference[t]));
                EXPECT_LE (worst, 2e-6 * peak) << "length " << length << " prepared " << prepared << " blocks "
                                               << blocks[0];
            }
        }
    }
}
