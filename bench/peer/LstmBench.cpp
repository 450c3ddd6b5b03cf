// The LSTM against today's cell (Eigen's product with the standard library's scalar exp and tanh
// per gate element), same weights, same input, outputs checked within 1e-6 first. Counters:
// ours_rtf, today_rtf, speedup = today's time / ours (target at least 2 at hidden 16, 24, 32).
//
// Configured with -DKESTRUNE_RTNEURAL_DIR=<an RTNeural source tree>, also against RTNeural's
// compile-time LSTM and dense head (Eigen back end), built for baseline x86-64 and with -mavx2
// -mfma: same weights (h0 and c0 zero, where RTNeural starts), outputs checked within 1e-5 first.
// Counters: ours_rtf, rtneural_rtf (the AVX2 build), rtneural_base_rtf, vs_rtneural = the AVX2
// build's time / ours and vs_rtneural_base (above 1: ours is faster; target at least 1 against the
// AVX2 build at hidden 16, 24 and 32). The label names the instruction set of our loops.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <string>

#include "PeerBenchSupport.h"
#include "nam/lstm.h"

#if KESTRUNE_WITH_RTNEURAL
#include "rtneural/RtneuralLstm.h"
#endif

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

// Our model on one block of kBlock frames, one channel in and one out.
void runOurs (nam::lstm::LSTM& model, const float* in, float* out)
{
    float* i[1] = { const_cast<float*> (in) };
    float* o[1] = { out };
    model.process (i, o, kBlock);
}

// One layer, input 1, one output: the cell as it ran before its activations were vectorised.
struct TodayLstm
{
    TodayLstm (int hidden, const std::vector<float>& w) : h (hidden)
    {
        auto it = w.begin();
        weight.resize (4 * h, 1 + h);
        for (int r = 0; r < 4 * h; ++r)
            for (int c = 0; c < 1 + h; ++c)
                weight (r, c) = *it++;
        bias.resize (4 * h);
        for (int r = 0; r < 4 * h; ++r)
            bias (r) = *it++;
        joined = Eigen::VectorXf::Zero (1 + h);
        for (int u = 0; u < h; ++u)
            joined (1 + u) = *it++;
        cell.resize (h);
        for (int u = 0; u < h; ++u)
            cell (u) = *it++;
        headWeight.resize (h);
        for (int u = 0; u < h; ++u)
            headWeight (u) = *it++;
        headBias = *it++;
        gates = Eigen::VectorXf::Zero (4 * h);
    }

    static float sigmoid (float x) { return 1.0f / (std::exp (-x) + 1.0f); }

    void process (const float* in, float* out, int n)
    {
        for (int t = 0; t < n; ++t)
        {
            joined (0) = in[t];
            gates.noalias() = weight * joined;
            gates += bias;
            for (int u = 0; u < h; ++u)
                cell (u) = sigmoid (gates (h + u)) * cell (u) + std::tanh (gates (2 * h + u)) * sigmoid (gates (u));
            for (int u = 0; u < h; ++u)
                joined (1 + u) = std::tanh (cell (u)) * sigmoid (gates (3 * h + u));
            float sum = 0.0f;
            for (int u = 0; u < h; ++u)
                sum += headWeight (u) * joined (1 + u);
            out[t] = sum + headBias;
        }
    }

    int h;
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias, joined, cell, gates, headWeight;
    float headBias = 0.0f;
};

void LstmVsToday (benchmark::State& state)
{
    const int hidden = (int) state.range (0);
    const auto weights = peer::noise ((size_t) nam::lstm::LSTM::NumWeights (1, 1, hidden, 1), 3, 0.4f);
    nam::lstm::LSTM ours (1, 1, 1, 1, hidden, weights, kRate);
    TodayLstm today (hidden, weights);

    const auto input = peer::noise (kBlock * 200, 4);
    std::vector<float> a (input.size()), b (input.size());
    for (size_t at = 0; at < input.size(); at += kBlock)
    {
        runOurs (ours, input.data() + at, a.data() + at);
        today.process (input.data() + at, b.data() + at, kBlock);
    }
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    if (! (worst <= 1e-6))
    {
        state.SkipWithError (("outputs differ by " + std::to_string (worst)).c_str());
        return;
    }

    const int run = 64;
    double oursSeconds = 0, todaySeconds = 0;
    long frames = 0;
    std::vector<float> out (kBlock);
    for (auto _ : state)
    {
        oursSeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                runOurs (ours, input.data() + (size_t) (k % 200) * kBlock, out.data());
        });
        todaySeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                today.process (input.data() + (size_t) (k % 200) * kBlock, out.data(), kBlock);
        });
        frames += (long) run * kBlock;
        benchmark::DoNotOptimize (out.data());
    }
    const double audio = (double) frames / kRate;
    state.counters["ours_rtf"] = audio / oursSeconds;
    state.counters["today_rtf"] = audio / todaySeconds;
    state.counters["speedup"] = todaySeconds / oursSeconds;
    state.counters["max_diff"] = worst;
}

#if KESTRUNE_WITH_RTNEURAL
void LstmVsRtneural (benchmark::State& state)
{
    const int hidden = (int) state.range (0);
    auto weights = peer::noise ((size_t) nam::lstm::LSTM::NumWeights (1, 1, hidden, 1), 3, 0.4f);
    // h0 and c0 follow the 4H x (1 + H) gate weights and the 4H biases.
    std::fill_n (weights.begin() + 4 * hidden * (2 + hidden), 2 * hidden, 0.0f);
    nam::lstm::LSTM ours (1, 1, 1, 1, hidden, weights, kRate);
    auto avx2 = peer::make_rtneural_lstm_avx2 (hidden, weights.data());
    auto base = peer::make_rtneural_lstm_baseline (hidden, weights.data());

    const auto input = peer::noise (kBlock * 200, 4);
    std::vector<float> a (input.size()), b (input.size()), c (input.size());
    for (size_t at = 0; at < input.size(); at += kBlock)
    {
        runOurs (ours, input.data() + at, a.data() + at);
        avx2->process (input.data() + at, b.data() + at, kBlock);
        base->process (input.data() + at, c.data() + at, kBlock);
    }
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max ({ worst, (double) std::abs (a[i] - b[i]), (double) std::abs (a[i] - c[i]) });
    if (! (worst <= 1e-5))
    {
        state.SkipWithError (("outputs differ by " + std::to_string (worst)).c_str());
        return;
    }

    const int run = 64;
    double oursSeconds = 0, avx2Seconds = 0, baseSeconds = 0;
    long frames = 0;
    std::vector<float> out (kBlock);
    for (auto _ : state)
    {
        oursSeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                runOurs (ours, input.data() + (size_t) (k % 200) * kBlock, out.data());
        });
        avx2Seconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                avx2->process (input.data() + (size_t) (k % 200) * kBlock, out.data(), kBlock);
        });
        baseSeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                base->process (input.data() + (size_t) (k % 200) * kBlock, out.data(), kBlock);
        });
        frames += (long) run * kBlock;
        benchmark::DoNotOptimize (out.data());
    }
    const double audio = (double) frames / kRate;
    state.counters["ours_rtf"] = audio / oursSeconds;
    state.counters["rtneural_rtf"] = audio / avx2Seconds;
    state.counters["rtneural_base_rtf"] = audio / baseSeconds;
    state.counters["vs_rtneural"] = avx2Seconds / oursSeconds;
    state.counters["vs_rtneural_base"] = baseSeconds / oursSeconds;
    state.counters["max_diff"] = worst;
    state.SetLabel (std::string ("ours: ") + cpu::name (nam::simd_kernels_isa()) + " loops");
}
#endif
} // namespace

#if KESTRUNE_WITH_RTNEURAL
BENCHMARK (LstmVsRtneural)->Arg (16)->Arg (24)->Arg (32)->ArgName ("hidden")->MinTime (0.5)->Unit (benchmark::kMillisecond);
#endif

BENCHMARK (LstmVsToday)->Arg (16)->Arg (24)->Arg (32)->ArgName ("hidden")->MinTime (0.5)->Unit (benchmark::kMillisecond);
