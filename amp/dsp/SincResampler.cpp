#include "SincResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "SincResamplerLoops.h"

namespace
{
constexpr double pi = 3.14159265358979323846;
// I0 (7), the Kaiser window's normalisation.
constexpr double besselI0OfBeta = 168.59390851028974;
} // namespace

double SincResampler::besselI0 (double z) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    const double half = 0.5 * z;

    for (int k = 1; k <= 39; ++k)
    {
        term *= half / k;
        sum += term * term;
    }

    return sum;
}

void SincResampler::prepare (double inRate, double outRate, int maxIn, cpu::Isa isa)
{
    ratio = inRate / outRate;
    const double fc = cutoff * std::min (1.0, outRate / inRate);
    const double halfWidth = numTaps / 2;

    table.assign ((size_t) numRows * numTaps, 0.0f);
    double row[numTaps];

    for (int r = 0; r < numRows; ++r)
    {
        const double f = (double) r / numPhases;
        double sum = 0.0;

        for (int j = 0; j < numTaps; ++j)
        {
            const double x = (j - tapsBefore) - f;
            const double u = x / halfWidth;
            const double window = std::abs (u) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - u * u)) / besselI0OfBeta
                                                     : 0.0;
            const double kernel = std::abs (x) < 1e-12 ? 2.0 * fc : std::sin (2.0 * pi * fc * x) / (pi * x);
            row[j] = window * kernel;
            sum += row[j];
        }

        float* dest = table.data() + (size_t) r * numTaps;
        for (int j = 0; j < numTaps; ++j)
            dest[j] = (float) (row[j] / sum);
    }

    // The ratio as a fraction of whole rates: each output phase gets its blended filter now, so
    // that an output costs one 64-tap product instead of two.
    phaseTable.clear();
    phaseOffset = 0;
    phaseStep = phaseCount = phase = 0;
    const double inWhole = std::round (inRate), outWhole = std::round (outRate);
    if (inWhole == inRate && outWhole == outRate && inWhole >= 1.0 && outWhole >= 1.0 && inWhole < 1.0e9
        && outWhole < 1.0e9)
    {
        const auto a = (int64_t) inWhole, b = (int64_t) outWhole;
        const int64_t g = std::gcd (a, b);
        if (b / g <= maxPhases)
        {
            phaseStep = (int) (a / g);
            phaseCount = (int) (b / g);
            // Each filter on a cache line of its own (loads that straddle two lines cost twice).
            constexpr size_t line = 64 / sizeof (float);
            phaseTable.assign ((size_t) phaseCount * numTaps + line, 0.0f);
            const auto address = reinterpret_cast<uintptr_t> (phaseTable.data());
            phaseOffset = (int) ((line - address / sizeof (float) % line) % line);
            for (int p = 0; p < phaseCount; ++p)
            {
                const double d = (double) p / phaseCount * numPhases;
                const int r = std::min ((int) d, numPhases - 1);
                const float t = (float) (d - r);
                const float* rowA = getRow (r);
                const float* rowB = getRow (r + 1);
                float* dest = phaseTable.data() + phaseOffset + (size_t) p * numTaps;
                for (int j = 0; j < numTaps; ++j)
                    dest[j] = rowA[j] + (rowB[j] - rowA[j]) * t;
            }
        }
    }

    phaseRun = phaseCount > 0 ? resampler_loops::runFor (isa, phaseStep, phaseCount) : nullptr;

    // Room for several calls' input past the kept taps, so that they are moved back to the front
    // only now and then.
    history.assign ((size_t) (4 * std::max (0, maxIn) + 2 * historyKept), 0.0f);
    reset();
}

void SincResampler::reset() noexcept
{
    if (history.size() < (size_t) tapsBefore)
        history.assign ((size_t) tapsBefore, 0.0f); // never prepared: process does nothing anyway
    std::fill_n (history.begin(), tapsBefore, 0.0f);
    begin = 0;
    end = tapsBefore;
    position = tapsBefore;
    phase = 0;
}

namespace
{
// Four lanes in the compiler's vector type: one register on any processor with vectors of four.
typedef float Lanes __attribute__ ((vector_size (16)));

inline Lanes loadLanes (const float* p) noexcept
{
    Lanes v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

inline float horizontalSum (Lanes low, Lanes high) noexcept
{
    return ((low[0] + low[1]) + (low[2] + low[3])) + ((high[0] + high[1]) + (high[2] + high[3]));
}

/** Two 64-tap dot products over the same input, each as eight interleaved partial sums (lane k
    takes taps k, k + 8, ...) added up in a fixed order, so every build gives the same result. */
inline void dotPair (const float* rowA, const float* rowB, const float* x, float& a, float& b) noexcept
{
    Lanes aLow {}, aHigh {}, bLow {}, bHigh {};

    for (int j = 0; j < SincResampler::numTaps; j += 8)
    {
        const Lanes xLow = loadLanes (x + j);
        const Lanes xHigh = loadLanes (x + j + 4);
        aLow = aLow + loadLanes (rowA + j) * xLow;
        aHigh = aHigh + loadLanes (rowA + j + 4) * xHigh;
        bLow = bLow + loadLanes (rowB + j) * xLow;
        bHigh = bHigh + loadLanes (rowB + j + 4) * xHigh;
    }

    a = horizontalSum (aLow, aHigh);
    b = horizontalSum (bLow, bHigh);
}
} // namespace

int SincResampler::process (const float* in, int n, float* out) noexcept
{
    if (table.empty())
        return 0;

    if (n > 0)
    {
        if (end + n > (int64_t) history.size())
        {
            // The kept samples back to the front; the buffer grows only for more than maxIn.
            std::copy (history.begin() + begin, history.begin() + end, history.begin());
            end -= begin;
            begin = 0;
            if (end + n > (int64_t) history.size())
                history.resize ((size_t) (end + n));
        }
        std::copy_n (in, n, history.begin() + end);
        end += n;
    }

    const float* x = history.data() + begin;
    const auto size = end - begin;
    const int emitted = phaseCount > 0 ? processPhases (x, size, out) : processBlended (x, size, out);

    const auto i = (int64_t) position;
    if (i > tapsBefore)
    {
        // Keep exactly the taps before the read position; never drop samples not yet read.
        const auto drop = std::min (i - tapsBefore, size);
        begin += drop;
        position -= (double) drop;
    }

    return emitted;
}

int SincResampler::processPhases (const float* x, int64_t size, float* out) noexcept
{
    auto i = (int64_t) position;
    const float* filters = phaseTable.data() + phaseOffset;
    const int emitted = phaseRun (filters, phaseCount, phaseStep, x, size, i, phase, out);
    position = (double) i + (double) phase / phaseCount;
    return emitted;
}

int SincResampler::processBlended (const float* x, int64_t size, float* out) noexcept
{
    auto i = (int64_t) position;
    int emitted = 0;

    while (i + 32 < size)
    {
        const double d = (position - (double) i) * numPhases;
        const int r = std::min ((int) d, numPhases - 1);
        const float t = (float) (d - r);

        float a, b;
        dotPair (getRow (r), getRow (r + 1), x + (i - tapsBefore), a, b);
        out[emitted++] = a + (b - a) * t;

        position += ratio;
        i = (int64_t) position;
    }
    return emitted;
}

resampler_loops::PhaseRun resampler_loops::runFor (cpu::Isa isa, int phaseStep, int phaseCount) noexcept
{
    // No AVX-512 run: AVX-512 processors run the AVX2 one.
    const cpu::Builds<PhaseRun> builds { portableRun (phaseStep, phaseCount), avx2Run (phaseStep, phaseCount), nullptr };
    return cpu::widestBuild (builds, isa).loops;
}
