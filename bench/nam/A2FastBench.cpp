// Speed of the A2 fast path on one core: real-time factor at 48 kHz for 8 and 3 channels at blocks
// of 64, 139 and 512, the same document on the generic WaveNet path, the fast-to-generic ratio, the
// share of the core's measured peak multiply-add rate that the fast path reaches, and two captures
// run the way the effect runs them, with a cabinet's worth of other data streaming between them.
//
// Counters: "x_realtime" is seconds of 48 kHz audio per second of one core; "peak_share" is the
// fast path's multiply-adds per second over the measured peak of the instruction set its loops are
// built for (the label names it: AVX2 loops against the AVX2 peak, AVX-512 loops against the
// AVX-512 peak); "GMAC/s" is billions of multiply-adds per second. Rates count the thread's
// processor time: run pinned (taskset -c N) and take the best of repetitions on a loaded machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/wavenet/a2_fast.h"
#include "support/ModelFixtures.h"

namespace
{
using json = nlohmann::json;
namespace a2 = nam::wavenet::a2_fast;

constexpr double kRate = 48000.0;

json a2Config (int channels, bool generic)
{
    auto config = testing_support::standardCaptureConfig (channels);
    // The generic reader takes one "none" for every layer; the shape test does not, so this
    // document runs the same network on the generic path.
    if (generic)
        config["layers"][0]["gating_mode"] = "none";
    return config;
}

long weightCount (int c) { return (long) testing_support::standardCaptureWeightCount (c); }

long macsPerSample (int c) { return c + c * c * (21L * 6 + 2L * 15) + 23L * (c + c * c) + 16L * c; }

std::vector<float> modelWeights (int channels)
{
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (-0.15f, 0.15f);
    std::vector<float> weights ((size_t) weightCount (channels));
    for (auto& w : weights)
        w = dist (rng);
    weights.back() = 1.0f;
    return weights;
}

std::unique_ptr<nam::DSP> loadModel (int channels, bool generic)
{
    const auto weights = modelWeights (channels);
    json doc = { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", a2Config (channels, generic) }, { "weights", weights }, { "sample_rate", kRate } };
    return nam::get_dsp (doc);
}

//==============================================================================
// Peak multiply-add rate of one core: many independent fused multiply-add chains, so the units
// never wait on a result.
#if defined(__x86_64__) || defined(__i386__)
__attribute__ ((target ("avx512f,fma"))) double peakMacsAvx512 (long rounds)
{
    __m512 acc[16];
    for (int i = 0; i < 16; ++i)
        acc[i] = _mm512_set1_ps ((float) i * 0.001f);
    const __m512 a = _mm512_set1_ps (0.999999f), b = _mm512_set1_ps (1e-7f);
    for (long r = 0; r < rounds; ++r)
        for (int i = 0; i < 16; ++i)
            acc[i] = _mm512_fmadd_ps (acc[i], a, b);
    __m512 sum = acc[0];
    for (int i = 1; i < 16; ++i)
        sum = _mm512_add_ps (sum, acc[i]);
    return (double) _mm512_reduce_add_ps (sum);
}

__attribute__ ((target ("avx2,fma"))) double peakMacsAvx2 (long rounds)
{
    __m256 acc[12];
    for (int i = 0; i < 12; ++i)
        acc[i] = _mm256_set1_ps ((float) i * 0.001f);
    const __m256 a = _mm256_set1_ps (0.999999f), b = _mm256_set1_ps (1e-7f);
    for (long r = 0; r < rounds; ++r)
        for (int i = 0; i < 12; ++i)
            acc[i] = _mm256_fmadd_ps (acc[i], a, b);
    __m256 sum = acc[0];
    for (int i = 1; i < 12; ++i)
        sum = _mm256_add_ps (sum, acc[i]);
    float lanes[8];
    _mm256_storeu_ps (lanes, sum);
    return (double) lanes[0];
}
#endif

// Processor seconds of the calling thread: on a loaded machine a time slice given to another
// thread on the same core is not counted, as the benchmarks' own rates count processor time.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// Multiply-adds per second of one instruction set's vectors (0 where the processor cannot run them
// or the set has no fused multiply-add): the best of a few short runs, measured once.
double peakMacsPerSecond (cpu::Isa isa)
{
#if defined(__x86_64__) || defined(__i386__)
    auto measure = [] (bool wide) {
        const long rounds = 20'000'000;
        double best = 0.0;
        for (int attempt = 0; attempt < 7; ++attempt)
        {
            const double start = threadSeconds();
            const double sink = wide ? peakMacsAvx512 (rounds) : peakMacsAvx2 (rounds);
            const double seconds = threadSeconds() - start;
            benchmark::DoNotOptimize (sink);
            best = std::max (best, (wide ? 16.0 * 16.0 : 12.0 * 8.0) * (double) rounds / seconds);
        }
        return best;
    };
    static const double avx2 = cpu::runs (cpu::Isa::avx2) ? measure (false) : 0.0;
    static const double avx512 = cpu::runs (cpu::Isa::avx512) ? measure (true) : 0.0;
    switch (isa)
    {
        case cpu::Isa::avx2: return avx2;
        case cpu::Isa::avx512: return avx512;
        case cpu::Isa::portable: break;
    }
#else
    (void) isa;
#endif
    return 0.0;
}

void BM_PeakFma (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (peakMacsPerSecond (cpu::Isa::avx2));
    for (auto isa : { cpu::Isa::avx2, cpu::Isa::avx512 })
        if (peakMacsPerSecond (isa) > 0)
            state.counters[std::string (cpu::name (isa)) + "_GMAC/s"] = peakMacsPerSecond (isa) * 1e-9;
}
BENCHMARK (BM_PeakFma)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
std::vector<float> benchInput (int n)
{
    std::vector<float> x ((size_t) n);
    for (int t = 0; t < n; ++t)
        x[(size_t) t] = 0.5f * std::sin (0.01f * (float) t);
    return x;
}

// peakIsa: the instruction set whose peak the multiply-adds are compared with (portable: none).
void reportRate (benchmark::State& state, long frames, int channels, cpu::Isa peakIsa)
{
    state.counters["x_realtime"] = benchmark::Counter ((double) frames / kRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (frames);
    if (const double peak = peakMacsPerSecond (peakIsa); peak > 0)
        state.counters["peak_share"] = benchmark::Counter ((double) frames * (double) macsPerSample (channels) / peak,
                                                           benchmark::Counter::kIsRate);
}

// A 44.1 kHz host's blocks of 128 arrive at the model rate as 139 or 140 frames, and the effect
// prepares its captures for up to 143.
int preparedBlock (int block) { return block == 139 ? 143 : block; }

// Args: channels, block size, path: 0 = fast path with the run-time dispatched loops, 1 = generic
// path, 2 = fast path with the portable loops, 3 = fast path with the AVX2 loops (skipped where the
// processor has no AVX2).
void BM_A2 (benchmark::State& state)
{
    const int channels = (int) state.range (0), block = (int) state.range (1), path = (int) state.range (2);
    std::unique_ptr<nam::DSP> model;
    if (path >= 2)
    {
        const auto isa = path == 2 ? cpu::Isa::portable : cpu::Isa::avx2;
        if (! a2::kernel_isa_available (isa))
        {
            state.SkipWithError ("the processor cannot run these loops");
            return;
        }
        model = a2::create_a2_fast_model (channels, modelWeights (channels), kRate, isa);
    }
    else
        model = loadModel (channels, path == 1);
    model->ResetAndPrewarm (kRate, preparedBlock (block));

    auto input = benchInput (block);
    std::vector<float> output ((size_t) block);
    float* in = input.data();
    float* out = output.data();
    for (auto _ : state)
    {
        model->process (&in, &out, block);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    // The dispatched loops are compared with the peak of the set they run, the portable ones (no
    // fused multiply-add) and the generic path with none.
    const auto peakIsa = path == 0 ? a2::best_kernel_isa() : path == 3 ? cpu::Isa::avx2
                                                                       : cpu::Isa::portable;
    reportRate (state, (long) state.iterations() * block, channels, peakIsa);
    static const char* names[] = { "fast ", "generic", "fast ", "fast " };
    state.SetLabel (std::string (names[path]) + (path == 1 ? "" : cpu::name (path == 0 ? a2::best_kernel_isa() : peakIsa)));
}
BENCHMARK (BM_A2)
    ->ArgNames ({ "channels", "block", "path" })
    ->ArgsProduct ({ { 8, 3 }, { 64, 139, 512 }, { 0, 1, 2, 3 } })
    ->Unit (benchmark::kMicrosecond);

// Fast and generic paths timed block by block in the same run, so that the ratio sees the same
// machine load; the benchmark's own time is the fast path's.
void BM_A2FastOverGeneric (benchmark::State& state)
{
    const int channels = (int) state.range (0), block = (int) state.range (1);
    auto fast = loadModel (channels, false);
    auto generic = loadModel (channels, true);
    fast->ResetAndPrewarm (kRate, block);
    generic->ResetAndPrewarm (kRate, block);

    auto input = benchInput (block);
    std::vector<float> output ((size_t) block);
    float* in = input.data();
    float* out = output.data();
    double fastSeconds = 0, genericSeconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        fast->process (&in, &out, block);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        generic->process (&in, &out, block);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        const double f = std::chrono::duration<double> (t1 - t0).count();
        fastSeconds += f;
        genericSeconds += std::chrono::duration<double> (t2 - t1).count();
        state.SetIterationTime (f);
    }
    const double seconds = (double) state.iterations() * block / kRate;
    state.counters["fast_x_realtime"] = seconds / fastSeconds;
    state.counters["generic_x_realtime"] = seconds / genericSeconds;
    state.counters["fast_over_generic"] = genericSeconds / fastSeconds;
}
BENCHMARK (BM_A2FastOverGeneric)
    ->ArgNames ({ "channels", "block" })
    ->ArgsProduct ({ { 8, 3 }, { 64, 512 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

//==============================================================================
// Two 8-channel captures on blocks of 139 and 140 frames (prepared for 143), as the effect runs
// them for a 44.1 kHz host at block 128. With traffic on, about 0.9 MB of other data is read and
// written between the captures, as a one-second cabinet's partitions are, so the captures' own
// storage competes with it for the core's cache. Only the captures are timed. Arg: traffic 0 or 1.
void BM_A2TwoCapturesInChain (benchmark::State& state)
{
    const bool traffic = state.range (0) != 0;
    auto first = loadModel (8, false);
    auto second = loadModel (8, false);
    first->ResetAndPrewarm (kRate, 143);
    second->ResetAndPrewarm (kRate, 143);

    std::vector<float> other ((size_t) (900 * 1024 / sizeof (float)), 0.25f);
    auto stream = [&] {
        if (traffic)
            for (size_t i = 0; i < other.size(); i += 16)
                other[i] = other[i] * 0.5f + 0.125f;
        benchmark::DoNotOptimize (other.data());
        benchmark::ClobberMemory();
    };

    auto input = benchInput (140);
    std::vector<float> output (140);
    float* in = input.data();
    float* out = output.data();
    long frames = 0;
    int blockIndex = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const int n = (++blockIndex % 3 == 0) ? 140 : 139;
        const auto t0 = std::chrono::steady_clock::now();
        first->process (&in, &out, n);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        stream();
        const auto t2 = std::chrono::steady_clock::now();
        second->process (&in, &out, n);
        benchmark::ClobberMemory();
        const auto t3 = std::chrono::steady_clock::now();
        stream();
        const double s = std::chrono::duration<double> ((t1 - t0) + (t3 - t2)).count();
        seconds += s;
        state.SetIterationTime (s);
        frames += n;
    }
    state.counters["x_realtime"] = (double) frames / kRate / seconds;
    state.SetLabel (traffic ? "with cabinet-sized traffic" : "captures only");
}
BENCHMARK (BM_A2TwoCapturesInChain)
    ->ArgName ("traffic")
    ->Arg (0)
    ->Arg (1)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
} // namespace
