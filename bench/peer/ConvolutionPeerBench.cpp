// The partitioned engine (nam::Linear) beside zita-convolver, same response, same input, same
// blocks, outputs checked equal before timing. zita runs with its own best settings: FFTW's
// measuring planner, partition density 0.5 (see Zita) and its smallest partition at the host
// block (64 at least, its minimum: at blocks of 32 it has latency, found as the lag at which its
// output matches ours best and taken into account when the outputs are compared). Ours has no latency at any block. Both run on
// the calling thread's core (run the bench pinned with taskset: zita's larger partitions run in
// threads of their own, which then share that core).
// Counters: ours_rtf and zita_rtf (seconds of audio per second), ratio = zita time / our time
// (above 1: ours is faster), zita_latency (samples), zita_exact (0 where zita's own output was
// wrong; ours is then checked against a direct convolution). Target: ratio >= 1 at 2048, 4096 and
// 48000 taps, blocks 32 to 512.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <string>

#include <zita-convolver.h>

#include "PeerBenchSupport.h"
#include "nam/linear.h"

namespace
{
constexpr double kRate = 48000.0;

struct Zita
{
    // Its own best settings: FFTW's measuring planner and vector mode. Density 0.5: the library's
    // own default (0) and 1 give wrong output past the first level with this Debian build (checked
    // against direct convolution); 0.5 is exact. zita's smallest partition is 64, so at blocks of
    // 32 it runs with latency; that latency is measured, not assumed.
    Zita (const std::vector<float>& h, int block)
    {
        convolver.set_options (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
        ok = convolver.configure (1, 1, (uint32_t) h.size(), (uint32_t) block,
                                  (uint32_t) std::max (block, (int) Convproc::MINPART), Convproc::MAXPART, kDensity)
             == 0;
        ok = ok && convolver.impdata_create (0, 0, 1, const_cast<float*> (h.data()), 0, (int) h.size()) == 0;
        ok = ok && convolver.start_process (0, 0) == 0;
        this->block = block;
    }
    // Silence until everything earlier input left in the convolver has come out.
    void flush (size_t taps)
    {
        std::vector<float> silence ((size_t) block, 0.0f), out ((size_t) block);
        for (size_t done = 0; done < taps + 8 * (size_t) std::max (block, (int) Convproc::MINPART); done += (size_t) block)
            process (silence.data(), out.data());
    }
    void process (const float* in, float* out)
    {
        std::memcpy (convolver.inpdata (0), in, (size_t) block * sizeof (float));
        convolver.process (true);
        std::memcpy (out, convolver.outdata (0), (size_t) block * sizeof (float));
    }
    static constexpr float kDensity = 0.5f;
    Convproc convolver;
    int block = 0;
    bool ok = false;
};

// One convolver per setting for the whole run, never stopped: stopping and freeing one races with
// its worker threads in this build (runs aborted now and then in the futex calls, or waited forever
// in cleanup for a thread that had missed its stop). The process's exit ends the threads.
Zita& zitaFor (const std::vector<float>& h, int block)
{
    static std::map<std::pair<size_t, int>, Zita*> convolvers;
    Zita*& zita = convolvers[{ h.size(), block }];
    if (zita == nullptr)
        zita = new Zita (h, block);
    else
        zita->flush (h.size());
    return *zita;
}

// The delay of `delayed` against `reference` (the same signal, ours having no latency): the lag up
// to maxLag at which the two match best over the first 4096 samples.
int latency (const std::vector<float>& reference, const std::vector<float>& delayed, int maxLag)
{
    const size_t span = std::min<size_t> (4096, reference.size() - (size_t) maxLag);
    int best = 0;
    double bestError = INFINITY;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double error = 0.0;
        for (size_t t = 0; t < span; ++t)
        {
            const double d = (double) delayed[t + (size_t) lag] - (double) reference[t];
            error += d * d;
        }
        if (error < bestError)
            bestError = error, best = lag;
    }
    return best;
}

void ConvolutionVsZita (benchmark::State& state)
{
    const int taps = (int) state.range (0), block = (int) state.range (1);
    const auto h = peer::response ((size_t) taps, 1);
    nam::Linear ours (1, 1, taps, false, h, kRate, nam::LinearImplementation::PartitionedFFT);
    ours.ResetAndPrewarm (kRate, block);
    Zita& zita = zitaFor (h, block);
    if (! zita.ok)
    {
        state.SkipWithError ("zita-convolver refused the configuration");
        return;
    }

    // Equal outputs first: a stretch longer than the response, zita's latency taken into account.
    const int checkBlocks = (taps + 4096) / block + 2;
    const auto input = peer::noise ((size_t) checkBlocks * (size_t) block, 2);
    std::vector<float> a (input.size()), b (input.size());
    for (int k = 0; k < checkBlocks; ++k)
    {
        float* in[1] = { const_cast<float*> (input.data()) + (size_t) k * block };
        float* out[1] = { a.data() + (size_t) k * block };
        ours.process (in, out, block);
        zita.process (in[0], b.data() + (size_t) k * block);
    }
    const int zitaLatency = latency (a, b, 4 * std::max (block, (int) Convproc::MINPART));
    std::vector<float> shifted (b.begin() + zitaLatency, b.end());
    a.resize (shifted.size());
    double error = peer::relativeError (a, shifted);
    bool zitaExact = error < 1e-4;
    if (! zitaExact)
    {
        // zita-convolver 4.0.3 as Debian builds it gives wrong output in some of these settings
        // (block 32 past its first level always, others now and then, its worker threads running
        // late). Ours is then checked against a direct convolution over the last 1024 samples
        // instead, and zita still timed: its work does not depend on its output being right.
        const size_t from = a.size() - 1024;
        std::vector<float> direct (a.size() - from), tail (a.begin() + (std::ptrdiff_t) from, a.end());
        for (size_t t = from; t < a.size(); ++t)
        {
            double sum = 0.0;
            for (size_t k = 0; k < (size_t) taps && k <= t; ++k)
                sum += (double) h[k] * (double) input[t - k];
            direct[t - from] = (float) sum;
        }
        error = peer::relativeError (tail, direct);
        if (! (error < 1e-4))
        {
            state.SkipWithError (("our output differs from a direct convolution: relative error " + std::to_string (error)).c_str());
            return;
        }
    }

    const int run = std::max (1, 8192 / block);
    std::vector<float> out ((size_t) block);
    double oursSeconds = 0.0, zitaSeconds = 0.0;
    long frames = 0;
    for (auto _ : state)
    {
        oursSeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
            {
                float* in[1] = { const_cast<float*> (input.data()) + (size_t) (k % checkBlocks) * block };
                float* o[1] = { out.data() };
                ours.process (in, o, block);
            }
        });
        zitaSeconds += peer::seconds ([&] {
            for (int k = 0; k < run; ++k)
                zita.process (input.data() + (size_t) (k % checkBlocks) * block, out.data());
        });
        frames += (long) run * block;
        benchmark::DoNotOptimize (out.data());
    }
    const double audio = (double) frames / kRate;
    state.counters["ours_rtf"] = audio / oursSeconds;
    state.counters["zita_rtf"] = audio / zitaSeconds;
    state.counters["ratio"] = zitaSeconds / oursSeconds;
    state.counters["rel_error"] = error;
    state.counters["zita_exact"] = zitaExact ? 1.0 : 0.0;
    state.counters["zita_latency"] = zitaLatency;
}
} // namespace

BENCHMARK (ConvolutionVsZita)
    ->ArgsProduct ({ { 2048, 4096, 48000 }, { 32, 64, 128, 256, 512 } })
    ->ArgNames ({ "taps", "block" })
    ->MinTime (0.5)
    ->Unit (benchmark::kMillisecond);
