// The 48 kHz path's sinc resampler beside soxr at its high quality (SOXR_HQ), in one run: the
// host's blocks of 128 samples up to 48 kHz and back down, from a fraction (44.1 kHz) and from
// whole ratios of two and four (96 and 192 kHz), each with a loop of its own. Both outputs are
// checked against the same ideal first (a 1 kHz sine at the output rate, fitted in phase and level;
// the residual must be below -60 dB for each). Counters: ours_rtf, soxr_rtf, ratio = soxr time /
// our time (target at least 1).
//
// The two do not filter alike, so their rejection is measured beside their speed. Ours is the
// model-rate path's fixed filter: 64 taps, a Kaiser window with beta 7, cutoff at 0.48 of the lower
// rate (its first sidelobes near -70 dB, its transition reaching past the lower Nyquist frequency);
// soxr's HQ filter keeps about -140 dB. Each level is the output's unwanted content relative to an
// input tone (amplitude 0.5) after the transient, in dB:
// - alias_db: a tone just past the lower Nyquist frequency's edge of the passband. Down-sampling,
//   the tone at 1.02 of the output's Nyquist frequency (it should vanish; what comes out is its
//   alias); up-sampling, at 0.98 of the input's Nyquist frequency (what comes out beside the tone
//   itself is its image just above it).
// - stopband_db: the worst of four tones well inside the stop band. Down-sampling, at 0.6 to 0.9 of
//   the input's Nyquist frequency where above 1.2 of the output's (none from 48 to 44.1 kHz, which
//   has no such band); up-sampling, at 0.1 to 0.4 of the input rate, whose images fall at 0.6 to
//   0.9 of it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include <soxr.h>

#include "PeerBenchSupport.h"
#include "amp/dsp/SincResampler.h"

namespace
{
constexpr int kBlock = 128;

std::vector<float> sine (size_t n, double rate, double frequency = 1000.0)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) (0.5 * std::sin (2.0 * std::numbers::pi * frequency * (double) i / rate));
    return v;
}

// The part of y after `skip` that a sin + b cos at `frequency` does not fit.
std::vector<double> withoutTone (const std::vector<float>& y, double rate, size_t skip, double frequency)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = skip; i < y.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * frequency * (double) i / rate;
        const double s = std::sin (w), c = std::cos (w);
        ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    std::vector<double> rest;
    for (size_t i = skip; i < y.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * frequency * (double) i / rate;
        rest.push_back (y[i] - (a * std::sin (w) + b * std::cos (w)));
    }
    return rest;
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

// The unwanted output for an input tone at `frequency`, in dB against the tone (see the top). A
// tone the output rate can carry is fitted and removed first; one it cannot is unwanted whole.
template <typename Convert>
double unwantedDb (Convert&& convert, double inRate, double outRate, double frequency)
{
    const auto input = sine (kBlock * 600, inRate, frequency);
    std::vector<float> output, block ((size_t) (kBlock * outRate / inRate) + 64);
    for (size_t at = 0; at < input.size(); at += kBlock)
    {
        const int made = convert (input.data() + at, block.data());
        output.insert (output.end(), block.begin(), block.begin() + made);
    }
    const size_t skip = 4000;
    std::vector<double> rest;
    if (frequency < 0.499 * outRate)
        rest = withoutTone (output, outRate, skip, frequency);
    else
        rest.assign (output.begin() + (std::ptrdiff_t) skip, output.end());
    double power = 0.0;
    for (double v : rest)
        power += v * v;
    const double rms = std::sqrt (power / (double) rest.size()), toneRms = 0.5 / std::sqrt (2.0);
    return 20.0 * std::log10 (std::max (rms, 1e-12) / toneRms);
}

struct Rejection
{
    double aliasDb = 0.0, stopbandDb = -INFINITY;
};

// The two levels for one converter; makeConvert (in, out) gives a fresh converter's block call.
template <typename MakeConvert>
Rejection rejection (MakeConvert&& makeConvert, double inRate, double outRate)
{
    Rejection r;
    const bool down = outRate < inRate;
    const double edge = down ? 1.02 * 0.5 * outRate : 0.98 * 0.5 * inRate;
    r.aliasDb = unwantedDb (makeConvert(), inRate, outRate, edge);
    for (double share : { 0.6, 0.7, 0.8, 0.9 })
    {
        const double frequency = down ? share * 0.5 * inRate : (share - 0.5) * inRate;
        if (down && frequency < 1.2 * 0.5 * outRate)
            continue;
        r.stopbandDb = std::max (r.stopbandDb, unwantedDb (makeConvert(), inRate, outRate, frequency));
    }
    return r;
}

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

    // Rejection, each converter fresh for each tone.
    const auto oursRejection = rejection (
        [&] {
            auto r = std::make_shared<SincResampler>();
            r->prepare (inRate, outRate, kBlock);
            return [r] (const float* in, float* out) { return r->process (in, kBlock, out); };
        },
        inRate, outRate);
    const auto soxrRejection = rejection (
        [&] {
            auto r = std::make_shared<Soxr> (inRate, outRate);
            return [r, room] (const float* in, float* out) { return r->process (in, kBlock, out, room); };
        },
        inRate, outRate);
    state.counters["ours_alias_db"] = oursRejection.aliasDb;
    state.counters["soxr_alias_db"] = soxrRejection.aliasDb;
    // 48 to 44.1 kHz leaves no stop band beyond the transition below the input's Nyquist frequency.
    if (std::isfinite (oursRejection.stopbandDb))
    {
        state.counters["ours_stopband_db"] = oursRejection.stopbandDb;
        state.counters["soxr_stopband_db"] = soxrRejection.stopbandDb;
    }
}
} // namespace

BENCHMARK (ResamplerVsSoxr)
    ->ArgsProduct ({ { 44100, 96000, 192000 }, { 1, 0 } })
    ->ArgNames ({ "host", "up" })
    ->MinTime (0.5)
    ->Unit (benchmark::kMillisecond);
