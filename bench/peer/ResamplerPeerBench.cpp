// The 48 kHz path's sinc resampler beside soxr at its high quality (SOXR_HQ), in one run: the
// host's blocks of 128 samples up to 48 kHz and back down, from a fraction (44.1 kHz) and from
// whole ratios of two and four (96 and 192 kHz), each with a loop of its own. Both outputs are
// checked against the same ideal first (a 1 kHz sine at the output rate, fitted in phase and level;
// the residual must be below -60 dB for each). Counters: ours_rtf, soxr_rtf, ratio = soxr time /
// our time (target at least 1).

#include <benchmark/benchmark.h>

#include <memory>
#include <numbers>
#include <string>

#include <soxr.h>

#include "PeerBenchSupport.h"
#include "amp/SincResampler.h"

namespace
{
constexpr int kBlock = 128;

std::vector<float> sine (size_t n, double rate)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) (0.5 * std::sin (2.0 * std::numbers::pi * 1000.0 * (double) i / rate));
    return v;
}

// Residual of the best fit a sin + b cos at 1 kHz, relative to the fitted amplitude.
double sineResidual (const std::vector<float>& y, double rate, size_t skip)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = skip; i < y.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * 1000.0 * (double) i / rate;
        const double s = std::sin (w), c = std::cos (w);
        ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (size_t i = skip; i < y.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * 1000.0 * (double) i / rate;
        const double e = y[i] - (a * std::sin (w) + b * std::cos (w));
        residual += e * e;
    }
    return std::sqrt (residual / (double) (y.size() - skip)) / (std::sqrt (a * a + b * b) / std::sqrt (2.0));
}

struct Soxr
{
    Soxr (double in, double out)
    {
        soxr_error_t error = nullptr;
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        handle = soxr_create (in, out, 1, &error, &io, &quality, nullptr);
    }
    ~Soxr() { soxr_delete (handle); }
    int process (const float* in, int n, float* out, int room)
    {
        size_t used = 0, made = 0;
        soxr_process (handle, in, (size_t) n, &used, out, (size_t) room, &made);
        return (int) made;
    }
    soxr_t handle = nullptr;
};

void ResamplerVsSoxr (benchmark::State& state)
{
    const double hostRate = (double) state.range (0), modelRate = 48000.0;
    const bool up = state.range (1) != 0;
    const double inRate = up ? hostRate : modelRate, outRate = up ? modelRate : hostRate;
    const int room = (int) (kBlock * outRate / inRate) + 64;

    SincResampler ours;
    ours.prepare (inRate, outRate, kBlock);
    Soxr soxr (inRate, outRate);

    const auto input = sine (kBlock * 400, inRate);
    std::vector<float> a, b, block ((size_t) room);
    for (size_t at = 0; at < input.size(); at += kBlock)
    {
        int made = ours.process (input.data() + at, kBlock, block.data());
        a.insert (a.end(), block.begin(), block.begin() + made);
        made = soxr.process (input.data() + at, kBlock, block.data(), room);
        b.insert (b.end(), block.begin(), block.begin() + made);
    }
    const double oursError = sineResidual (a, outRate, 2000), soxrError = sineResidual (b, outRate, 2000);
    if (! (oursError < 1e-3 && soxrError < 1e-3))
    {
        state.SkipWithError (("outputs differ from the ideal: ours " + std::to_string (oursError) + ", soxr "
                              + std::to_string (soxrError))
                                 .c_str());
        return;
    }

    const int run = 256;
    double oursSeconds = 0, soxrSeconds = 0;
    long frames = 0;
    for (auto _ : state)
    {
        oursSeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                ours.process (input.data() + (size_t) (k % 400) * kBlock, kBlock, block.data());
        });
        soxrSeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                soxr.process (input.data() + (size_t) (k % 400) * kBlock, kBlock, block.data(), room);
        });
        frames += (long) run * kBlock;
        benchmark::DoNotOptimize (block.data());
    }
    const double audio = (double) frames / inRate;
    state.counters["ours_rtf"] = audio / oursSeconds;
    state.counters["soxr_rtf"] = audio / soxrSeconds;
    state.counters["ratio"] = soxrSeconds / oursSeconds;
    state.counters["ours_residual"] = oursError;
    state.counters["soxr_residual"] = soxrError;
}
} // namespace

BENCHMARK (ResamplerVsSoxr)
    ->ArgsProduct ({ { 44100, 96000, 192000 }, { 1, 0 } })
    ->ArgNames ({ "host", "up" })
    ->MinTime (0.5)
    ->Unit (benchmark::kMillisecond);
