#pragma once

// Shared pieces of the side-by-side benches: random signals, and timing two contenders in turn
// within one benchmark run so that both see the same machine state.

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace peer
{
inline std::vector<float> noise (size_t n, uint32_t seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

/** A decaying noise response, like a cabinet or a room. */
inline std::vector<float> response (size_t taps, uint32_t seed)
{
    auto h = noise (taps, seed);
    for (size_t i = 0; i < taps; ++i)
        h[i] *= std::exp (-6.0f * (float) i / (float) taps);
    return h;
}

/** Largest difference relative to the largest magnitude of `reference`. */
inline double relativeError (const std::vector<float>& a, const std::vector<float>& reference, size_t offset = 0)
{
    double peak = 1e-30, worst = 0.0;
    for (size_t i = offset; i < std::min (a.size(), reference.size()); ++i)
    {
        peak = std::max (peak, (double) std::abs (reference[i]));
        worst = std::max (worst, (double) std::abs (a[i] - reference[i]));
    }
    return worst / peak;
}

/** Processor seconds the whole process spent on f(), worker threads included (zita's larger
    partitions run in threads of their own): on a busy machine this counts the work, not the time
    spent waiting for a core. */
template <typename F>
double seconds (F&& f)
{
    auto now = [] {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
    };
    const double start = now();
    f();
    return now() - start;
}
} // namespace peer
