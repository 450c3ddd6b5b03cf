#include "SincResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "nam/simd_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void SincResampler::prepare (double inRate, double outRate, int maxIn)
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
    kernels = &nam::simd_kernels();
    phaseTable.clear();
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
            phaseTable.assign ((size_t) phaseCount * numTaps, 0.0f);
            for (int p = 0; p < phaseCount; ++p)
            {
                const double d = (double) p / phaseCount * numPhases;
                const int r = std::min ((int) d, numPhases - 1);
                const float t = (float) (d - r);
                const float* rowA = getRow (r);
                const float* rowB = getRow (r + 1);
                float* dest = phaseTable.data() + (size_t) p * numTaps;
                for (int j = 0; j < numTaps; ++j)
                    dest[j] = rowA[j] + (rowB[j] - rowA[j]) * t;
            }
        }
    }

    history.clear();
    history.reserve ((size_t) std::max (0, maxIn) + 144);
    history.assign ((size_t) tapsBefore, 0.0f);
    position = tapsBefore;
}

namespace
{
/** Two 64-tap dot products over the same input, each as eight interleaved partial sums (lane k
    takes taps k, k + 8, ...) added up in a fixed order, so every build gives the same result. */
#if defined(__SSE2__)
inline float horizontalSum (__m128 low, __m128 high) noexcept
{
    alignas (16) float s[8];
    _mm_store_ps (s, low);
    _mm_store_ps (s + 4, high);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

inline void dotPair (const float* rowA, const float* rowB, const float* x, float& a, float& b) noexcept
{
    __m128 aLow = _mm_setzero_ps(), aHigh = _mm_setzero_ps();
    __m128 bLow = _mm_setzero_ps(), bHigh = _mm_setzero_ps();

    for (int j = 0; j < SincResampler::numTaps; j += 8)
    {
        const __m128 xLow = _mm_loadu_ps (x + j);
        const __m128 xHigh = _mm_loadu_ps (x + j + 4);
        aLow = _mm_add_ps (aLow, _mm_mul_ps (_mm_loadu_ps (rowA + j), xLow));
        aHigh = _mm_add_ps (aHigh, _mm_mul_ps (_mm_loadu_ps (rowA + j + 4), xHigh));
        bLow = _mm_add_ps (bLow, _mm_mul_ps (_mm_loadu_ps (rowB + j), xLow));
        bHigh = _mm_add_ps (bHigh, _mm_mul_ps (_mm_loadu_ps (rowB + j + 4), xHigh));
    }

    a = horizontalSum (aLow, aHigh);
    b = horizontalSum (bLow, bHigh);
}
#else
inline void dotPair (const float* rowA, const float* rowB, const float* x, float& a, float& b) noexcept
{
    float sa[8] = {}, sb[8] = {};

    for (int j = 0; j < SincResampler::numTaps; j += 8)
        for (int k = 0; k < 8; ++k)
        {
            sa[k] += rowA[j + k] * x[j + k];
            sb[k] += rowB[j + k] * x[j + k];
        }

    a = ((sa[0] + sa[1]) + (sa[2] + sa[3])) + ((sa[4] + sa[5]) + (sa[6] + sa[7]));
    b = ((sb[0] + sb[1]) + (sb[2] + sb[3])) + ((sb[4] + sb[5]) + (sb[6] + sb[7]));
}
#endif
} // namespace

int SincResampler::process (const float* in, int n, float* out) noexcept
{
    if (table.empty())
        return 0;

    if (n > 0)
        history.insert (history.end(), in, in + n);

    const auto size = (int64_t) history.size();
    const int emitted = phaseCount > 0 ? processPhases (size, out) : processBlended (size, out);

    const auto i = (int64_t) position;
    if (i > tapsBefore)
    {
        // Keep exactly the taps before the read position; never drop samples not yet read.
        const auto drop = std::min (i - tapsBefore, size);
        history.erase (history.begin(), history.begin() + (std::ptrdiff_t) drop);
        position -= (double) drop;
    }

    return emitted;
}

int SincResampler::processPhases (int64_t size, float* out) noexcept
{
    auto i = (int64_t) position;
    const int emitted = kernels->polyphase (phaseTable.data(), phaseCount, phaseStep, history.data(), size, i, phase, out);
    position = (double) i + (double) phase / phaseCount;
    return emitted;
}

int SincResampler::processBlended (int64_t size, float* out) noexcept
{
    auto i = (int64_t) position;
    int emitted = 0;

    while (i + 32 < size)
    {
        const double d = (position - (double) i) * numPhases;
        const int r = std::min ((int) d, numPhases - 1);
        const float t = (float) (d - r);

        float a, b;
        dotPair (getRow (r), getRow (r + 1), history.data() + (i - tapsBefore), a, b);
        out[emitted++] = a + (b - a) * t;

        position += ratio;
        i = (int64_t) position;
    }
    return emitted;
}
