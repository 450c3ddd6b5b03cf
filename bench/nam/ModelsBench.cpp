// The recurrent and convolutional captures at 48 kHz in host blocks of 64 and 512 frames: a 1 x 16
// LSTM, a 2 x 24 LSTM and the standard ConvNet (16 channels, dilations 1 .. 512 twice, batch
// norm, Tanh). "rtf" is seconds of audio per second of processing on one core.
// Target: each at least 10x real time at blocks of 64 on one core of the build machine.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "nam/convnet.h"
#include "nam/lstm.h"

namespace
{
constexpr double kRate = 48000.0;

std::vector<float> randomWeights (size_t count, float scale)
{
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> w (count);
    for (auto& x : w)
        x = dist (rng);
    return w;
}

std::unique_ptr<nam::DSP> makeLstm (int layers, int hidden)
{
    const auto count = (size_t) nam::lstm::LSTM::NumWeights (layers, 1, hidden, 1);
    return std::make_unique<nam::lstm::LSTM> (1, 1, layers, 1, hidden, randomWeights (count, 0.3f), kRate);
}

std::unique_ptr<nam::DSP> makeConvNet()
{
    std::vector<int> dilations;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back (d);
    const int channels = 16;
    size_t count = 0;
    for (size_t b = 0; b < dilations.size(); ++b)
        count += (size_t) (2 * channels * (b == 0 ? 1 : channels)) + 4 * channels + 1;
    count += channels + 1;

    auto weights = randomWeights (count, 0.2f);
    // Variances must stay positive: the batch-norm sections sit right after each convolution.
    size_t at = 0;
    for (size_t b = 0; b < dilations.size(); ++b)
    {
        at += (size_t) (2 * channels * (b == 0 ? 1 : channels)) + channels;
        for (int c = 0; c < channels; ++c)
            weights[at + (size_t) c] = 1.0f;
        at += 3 * channels + 1;
    }
    return std::make_unique<nam::convnet::ConvNet> (1, 1, channels, dilations, true,
                                                    nam::activations::ActivationConfig::simple (
                                                        nam::activations::ActivationType::Tanh),
                                                    weights, kRate);
}

void run (benchmark::State& state, nam::DSP& model)
{
    const int block = (int) state.range (0);
    model.SetPrewarmOnReset (false);
    model.Reset (kRate, block);
    auto in = randomWeights ((size_t) block, 0.5f);
    std::vector<float> out ((size_t) block);
    float* ins[] = { in.data() };
    float* outs[] = { out.data() };
    for (auto _ : state)
    {
        model.process (ins, outs, block);
        benchmark::DoNotOptimize (out.data());
    }
    const double frames = (double) state.iterations() * block;
    state.counters["rtf"] = benchmark::Counter (frames / kRate, benchmark::Counter::kIsRate);
}

void Lstm1x16 (benchmark::State& state)
{
    auto model = makeLstm (1, 16);
    run (state, *model);
}

void Lstm2x24 (benchmark::State& state)
{
    auto model = makeLstm (2, 24);
    run (state, *model);
}

void ConvNetStandard (benchmark::State& state)
{
    auto model = makeConvNet();
    run (state, *model);
}
} // namespace

BENCHMARK (Lstm1x16)->Arg (64)->Arg (512);
BENCHMARK (Lstm2x24)->Arg (64)->Arg (512);
BENCHMARK (ConvNetStandard)->Arg (64)->Arg (512);
