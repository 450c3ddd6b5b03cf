// A 48000-tap response (one second of a long cabinet at 48 kHz) through the direct path and the
// partitioned-FFT engine at host blocks of 64 and 512 frames. "rtf" is seconds of audio per second
// of processing on one core; LinearFFTToDirect runs both paths in turn and reports the speed ratio.
// Target: the engine at least 100x real time at blocks of 64.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "nam/linear.h"

namespace
{
constexpr int kTaps = 48000;
constexpr double kRate = 48000.0;

std::unique_ptr<nam::Linear> makeModel (nam::LinearImplementation implementation, int block)
{
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> taps (kTaps);
    for (int i = 0; i < kTaps; ++i)
        taps[(size_t) i] = dist (rng) * std::exp (-6.0f * (float) i / kTaps);
    auto model = std::make_unique<nam::Linear> (1, 1, kTaps, false, taps, kRate, implementation);
    model->ResetAndPrewarm (kRate, block);
    return model;
}

struct Signal
{
    explicit Signal (int block) : in ((size_t) block), out ((size_t) block)
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (auto& x : in)
            x = dist (rng);
        ins[0] = in.data();
        outs[0] = out.data();
    }
    std::vector<float> in, out;
    float* ins[1];
    float* outs[1];
};

// Seconds of processing for `frames` frames in blocks of `block`.
double timeFrames (nam::Linear& model, Signal& signal, int block, long frames)
{
    const auto start = std::chrono::steady_clock::now();
    for (long done = 0; done < frames; done += block)
    {
        model.process (signal.ins, signal.outs, block);
        benchmark::DoNotOptimize (signal.out.data());
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void runPath (benchmark::State& state, nam::LinearImplementation implementation)
{
    const int block = (int) state.range (0);
    auto model = makeModel (implementation, block);
    Signal signal (block);
    for (auto _ : state)
    {
        model->process (signal.ins, signal.outs, block);
        benchmark::DoNotOptimize (signal.out.data());
    }
    state.counters["rtf"] = benchmark::Counter ((double) state.iterations() * block / kRate, benchmark::Counter::kIsRate);
}

void LinearFFT48k (benchmark::State& state) { runPath (state, nam::LinearImplementation::PartitionedFFT); }
void LinearDirect48k (benchmark::State& state) { runPath (state, nam::LinearImplementation::Direct); }

void LinearFFTToDirect (benchmark::State& state)
{
    const int block = (int) state.range (0);
    auto fft = makeModel (nam::LinearImplementation::PartitionedFFT, block);
    auto direct = makeModel (nam::LinearImplementation::Direct, block);
    Signal signal (block);
    const long frames = 12000; // a quarter of a second per path and iteration
    double fftSeconds = 0.0, directSeconds = 0.0;
    for (auto _ : state)
    {
        fftSeconds += timeFrames (*fft, signal, block, frames);
        directSeconds += timeFrames (*direct, signal, block, frames);
    }
    const double audio = (double) state.iterations() * frames / kRate;
    state.counters["fft_rtf"] = audio / fftSeconds;
    state.counters["direct_rtf"] = audio / directSeconds;
    state.counters["fft_over_direct"] = directSeconds / fftSeconds;
}
} // namespace

BENCHMARK (LinearFFT48k)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (LinearDirect48k)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (LinearFFTToDirect)->Arg (64)->Arg (512)->Iterations (4)->Unit (benchmark::kMillisecond);
