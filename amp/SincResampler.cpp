#include "SincResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "nam/isa.h"
#include "nam/simd_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_RESAMPLER_AVX2 1
#include <immintrin.h>
#endif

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

    run = Run::runtimeLoop;
#if KESTRUNE_RESAMPLER_AVX2
    if (phaseCount > 0 && nam::isa_supported (nam::Isa::avx2))
    {
        if (phaseCount == 1)
            run = Run::down;
        else if (phaseStep == 1 && phaseCount <= 4)
            run = phaseCount == 2 ? Run::up2 : phaseCount == 3 ? Run::up3
                                                               : Run::up4;
        else
            run = Run::anyRatio;
    }
#endif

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

#if KESTRUNE_RESAMPLER_AVX2
namespace
{
// The AVX2 runs over the output phases. Only these functions are built for AVX2 with FMA; prepare
// picks them when the processor runs them. Every output rounds alike wherever it falls in a block
// (the single-output tails do the same operations in the same order as the vector lanes), so the
// output never depends on how the input was split into calls.
#define KESTRUNE_AVX2 __attribute__ ((target ("avx2,fma")))
// The short loops over registers unrolled at any optimisation level, so that their arrays of
// vectors stay in registers.
#define KESTRUNE_UNROLL _Pragma ("GCC unroll 8")

// Eight-tap slices of a 64-tap product from the outside in: the small outer taps are summed first,
// while the partial sums are still small, the large centre taps last.
constexpr int sliceOrder[8] = { 0, 7, 1, 6, 2, 5, 3, 4 };

/** The taps' own order from the outside in, for the products that run across outputs. */
constexpr int tapOrder (int t) noexcept { return (t & 1) != 0 ? 63 - (t >> 1) : t >> 1; }

/** Eight lanes' sums, each as ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)). */
KESTRUNE_AVX2 inline float laneSum (__m256 acc) noexcept
{
    alignas (32) float s[8];
    _mm256_store_ps (s, acc);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

/** laneSum of eight accumulators at once: lane k of the result is laneSum (a[k]). */
KESTRUNE_AVX2 inline __m256 laneSums (const __m256* a) noexcept
{
    const __m256 t0 = _mm256_hadd_ps (a[0], a[1]), t1 = _mm256_hadd_ps (a[2], a[3]);
    const __m256 t2 = _mm256_hadd_ps (a[4], a[5]), t3 = _mm256_hadd_ps (a[6], a[7]);
    const __m256 u0 = _mm256_hadd_ps (t0, t1), u1 = _mm256_hadd_ps (t2, t3);
    return _mm256_add_ps (_mm256_permute2f128_ps (u0, u1, 0x20), _mm256_permute2f128_ps (u0, u1, 0x31));
}

/** One output as an 8-lane product: lane k takes taps k, k + 8 ... in slice order. */
KESTRUNE_AVX2 inline float sliceProduct (const float* c, const float* s) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    KESTRUNE_UNROLL
    for (const int v : sliceOrder)
        acc = _mm256_fmadd_ps (_mm256_loadu_ps (c + 8 * v), _mm256_loadu_ps (s + 8 * v), acc);
    return laneSum (acc);
}

/** One output of upGroup on its own: a running sum in tapOrder, as in its vector lanes. */
KESTRUNE_AVX2 inline float tapProduct (const float* c, const float* s) noexcept
{
    float acc = 0.0f;
    for (int t = 0; t < 64; ++t)
        acc = __builtin_fmaf (c[tapOrder (t)], s[tapOrder (t)], acc);
    return acc;
}

/** Every phase of 8 Vx consecutive input positions, for an integer up-ratio L: each phase is a
    plain FIR there, run across the positions in the vector lanes, the input loaded once for all
    phases. s = x + index - 31; writes 8 Vx L outputs. */
template <int L, int Vx>
KESTRUNE_AVX2 inline void upGroup (const float* filters, const float* s, float* out) noexcept
{
    __m256 acc[L][Vx];
    KESTRUNE_UNROLL
    for (int p = 0; p < L; ++p)
        KESTRUNE_UNROLL
    for (int v = 0; v < Vx; ++v)
        acc[p][v] = _mm256_setzero_ps();

    // Taps k and 63 - k per pass: tapOrder's order.
    for (int k = 0; k < 32; ++k)
        KESTRUNE_UNROLL
    for (int half = 0; half < 2; ++half)
    {
        const int j = half == 0 ? k : 63 - k;
        __m256 xs[Vx];
        KESTRUNE_UNROLL
        for (int v = 0; v < Vx; ++v)
        {
            xs[v] = _mm256_loadu_ps (s + j + 8 * v);
            // Loaded once for all the phases: keeps the compiler from folding a load into each
            // product, which would double the loads.
            asm(""
                : "+x"(xs[v]));
        }
        KESTRUNE_UNROLL
        for (int p = 0; p < L; ++p)
        {
            const __m256 h = _mm256_broadcast_ss (filters + p * 64 + j);
            KESTRUNE_UNROLL
            for (int v = 0; v < Vx; ++v)
                acc[p][v] = _mm256_fmadd_ps (h, xs[v], acc[p][v]);
        }
    }

    if constexpr (L == 2)
    {
        KESTRUNE_UNROLL
        for (int v = 0; v < Vx; ++v)
        {
            const __m256 lo = _mm256_unpacklo_ps (acc[0][v], acc[1][v]);
            const __m256 hi = _mm256_unpackhi_ps (acc[0][v], acc[1][v]);
            _mm256_storeu_ps (out + 16 * v, _mm256_permute2f128_ps (lo, hi, 0x20));
            _mm256_storeu_ps (out + 16 * v + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
        }
    }
    else if constexpr (L == 4)
    {
        KESTRUNE_UNROLL
        for (int v = 0; v < Vx; ++v)
        {
            // A 4 x 8 transpose: outputs q of the four phases side by side.
            const __m256 ab0 = _mm256_unpacklo_ps (acc[0][v], acc[1][v]); // a0 b0 a1 b1 | a4 b4 a5 b5
            const __m256 ab1 = _mm256_unpackhi_ps (acc[0][v], acc[1][v]); // a2 b2 a3 b3 | a6 b6 a7 b7
            const __m256 cd0 = _mm256_unpacklo_ps (acc[2][v], acc[3][v]);
            const __m256 cd1 = _mm256_unpackhi_ps (acc[2][v], acc[3][v]);
            const __m256 q04 = _mm256_shuffle_ps (ab0, cd0, 0x44); // a0 b0 c0 d0 | a4 b4 c4 d4
            const __m256 q15 = _mm256_shuffle_ps (ab0, cd0, 0xee);
            const __m256 q26 = _mm256_shuffle_ps (ab1, cd1, 0x44);
            const __m256 q37 = _mm256_shuffle_ps (ab1, cd1, 0xee);
            float* o = out + 32 * v;
            _mm256_storeu_ps (o, _mm256_permute2f128_ps (q04, q15, 0x20));
            _mm256_storeu_ps (o + 8, _mm256_permute2f128_ps (q26, q37, 0x20));
            _mm256_storeu_ps (o + 16, _mm256_permute2f128_ps (q04, q15, 0x31));
            _mm256_storeu_ps (o + 24, _mm256_permute2f128_ps (q26, q37, 0x31));
        }
    }
    else
    {
        alignas (32) float lanes[L][8];
        KESTRUNE_UNROLL
        for (int v = 0; v < Vx; ++v)
        {
            KESTRUNE_UNROLL
            for (int p = 0; p < L; ++p)
                _mm256_store_ps (lanes[p], acc[p][v]);
            KESTRUNE_UNROLL
            for (int q = 0; q < 8; ++q)
                KESTRUNE_UNROLL
            for (int p = 0; p < L; ++p)
                out[(8 * v + q) * L + p] = lanes[p][q];
        }
    }
}

/** Integer up-ratio L (phaseStep 1): whole positions in groups, the phases around them one by one. */
template <int L>
KESTRUNE_AVX2 int upsample (const float* filters, const float* x, int64_t available, int64_t& indexAt, int& phaseAt,
                            float* out) noexcept
{
    // Locals, not the references: the stores through out could otherwise reach them.
    int64_t index = indexAt;
    int phase = phaseAt;
    int emitted = 0;
    const auto single = [&] {
        out[emitted++] = tapProduct (filters + phase * 64, x + index - 31);
        if (++phase == L)
        {
            phase = 0;
            ++index;
        }
    };

    while (phase != 0 && index + 32 < available)
        single();

    constexpr int wide = L == 2 ? 4 : 2;
    for (; available - 32 - index >= 8 * wide; index += 8 * wide, emitted += 8 * wide * L)
        upGroup<L, wide> (filters, x + index - 31, out + emitted);
    for (; available - 32 - index >= 8; index += 8, emitted += 8 * L)
        upGroup<L, 1> (filters, x + index - 31, out + emitted);

    while (index + 32 < available)
        single();
    indexAt = index;
    phaseAt = phase;
    return emitted;
}

/** One output phase (integer down-ratio M, or equal rates): the filter stays in registers and
    eight outputs share one reduction. */
KESTRUNE_AVX2 int downsample (const float* filter, int m, const float* x, int64_t available, int64_t& indexAt,
                              float* out) noexcept
{
    int64_t index = indexAt;
    __m256 c[8];
    KESTRUNE_UNROLL
    for (int v = 0; v < 8; ++v)
        c[v] = _mm256_loadu_ps (filter + 8 * sliceOrder[v]);

    int emitted = 0;
    for (; index + 7 * m + 32 < available; index += 8 * m, emitted += 8)
    {
        const float* s = x + index - 31;
        __m256 acc[8];
        KESTRUNE_UNROLL
        for (int k = 0; k < 8; ++k)
        {
            acc[k] = _mm256_setzero_ps();
            KESTRUNE_UNROLL
            for (int v = 0; v < 8; ++v)
                acc[k] = _mm256_fmadd_ps (c[v], _mm256_loadu_ps (s + k * m + 8 * sliceOrder[v]), acc[k]);
        }
        _mm256_storeu_ps (out + emitted, laneSums (acc));
    }

    for (; index + 32 < available; index += m)
        out[emitted++] = sliceProduct (filter, x + index - 31);
    indexAt = index;
    return emitted;
}

/** sliceProduct as two chains, the outer half and the inner half, for outputs that stand alone
    (half the latency). */
KESTRUNE_AVX2 inline float splitProduct (const float* c, const float* s) noexcept
{
    __m256 outer = _mm256_setzero_ps(), inner = _mm256_setzero_ps();
    KESTRUNE_UNROLL
    for (int k = 0; k < 4; k += 2)
    {
        outer = _mm256_fmadd_ps (_mm256_loadu_ps (c + 8 * sliceOrder[k]), _mm256_loadu_ps (s + 8 * sliceOrder[k]), outer);
        outer = _mm256_fmadd_ps (_mm256_loadu_ps (c + 8 * sliceOrder[k + 1]), _mm256_loadu_ps (s + 8 * sliceOrder[k + 1]), outer);
        inner = _mm256_fmadd_ps (_mm256_loadu_ps (c + 8 * sliceOrder[k + 4]), _mm256_loadu_ps (s + 8 * sliceOrder[k + 4]), inner);
        inner = _mm256_fmadd_ps (_mm256_loadu_ps (c + 8 * sliceOrder[k + 5]), _mm256_loadu_ps (s + 8 * sliceOrder[k + 5]), inner);
    }
    return laneSum (_mm256_add_ps (outer, inner));
}

/** Any rational ratio: each output has its own phase. */
KESTRUNE_AVX2 int anyRatio (const float* filters, int phaseCount, int phaseStep, const float* x, int64_t available,
                            int64_t& indexAt, int& phaseAt, float* out) noexcept
{
    int64_t index = indexAt;
    int phase = phaseAt;
    // The carries into the index without a branch: their pattern is too long to predict.
    const int wholeStep = phaseStep / phaseCount, fractionStep = phaseStep % phaseCount;
    int emitted = 0;
    while (index + 32 < available)
    {
        out[emitted++] = splitProduct (filters + (int64_t) phase * 64, x + index - 31);
        phase += fractionStep;
        const bool carry = phase >= phaseCount;
        phase -= carry ? phaseCount : 0;
        index += wholeStep + (int) carry;
    }
    indexAt = index;
    phaseAt = phase;
    return emitted;
}
#undef KESTRUNE_UNROLL
#undef KESTRUNE_AVX2
} // namespace
#endif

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
    int emitted = 0;
    switch (run)
    {
#if KESTRUNE_RESAMPLER_AVX2
        case Run::up2: emitted = upsample<2> (filters, x, size, i, phase, out); break;
        case Run::up3: emitted = upsample<3> (filters, x, size, i, phase, out); break;
        case Run::up4: emitted = upsample<4> (filters, x, size, i, phase, out); break;
        case Run::down: emitted = downsample (filters, phaseStep, x, size, i, out); break;
        case Run::anyRatio: emitted = anyRatio (filters, phaseCount, phaseStep, x, size, i, phase, out); break;
#endif
        default: emitted = kernels->polyphase (filters, phaseCount, phaseStep, x, size, i, phase, out); break;
    }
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
