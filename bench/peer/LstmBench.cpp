// The LSTM against today's cell (Eigen's product with the standard library's scalar exp and tanh
// per gate element), same weights, same input, outputs checked within 1e-6 first. Counters:
// ours_rtf, today_rtf, speedup = today's time / ours (target at least 2 at hidden 16, 24, 32).

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <string>

#include "PeerBenchSupport.h"
#include "nam/lstm.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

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
        float* in[1] = { const_cast<float*> (input.data()) + at };
        float* out[1] = { a.data() + at };
        ours.process (in, out, kBlock);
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
            {
                float* in[1] = { const_cast<float*> (input.data()) + (size_t) (k % 200) * kBlock };
                float* o[1] = { out.data() };
                ours.process (in, o, kBlock);
            }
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
} // namespace

BENCHMARK (LstmVsToday)->Arg (16)->Arg (24)->Arg (32)->ArgName ("hidden")->MinTime (0.5)->Unit (benchmark::kMillisecond);
