// The converter's runs over its output phases for AVX2 with FMA; this file alone is built with
// those flags. AVX-512 processors run these loops too, as they run the runtime's AVX2 kernels
// (simd_kernels.cpp), so their output is the AVX2 output to the bit. Whole up-ratios of two, three
// and four and whole down-ratios (and equal rates) have loops of their own; any other fraction runs
// one output at a time.
#include "SincResamplerLoops.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace
{
// Every output rounds alike wherever it falls in a block (the single-output tails do the same
// operations in the same order as the vector lanes), so the output never depends on how the input
// was split into calls.

// The short loops over registers unrolled at any optimisation level, so that their arrays of
// vectors stay in registers.
#define KESTRUNE_UNROLL _Pragma ("GCC unroll 8")

// Eight-tap slices of a 64-tap product from the outside in: the small outer taps are summed first,
// while the partial sums are still small, the large centre taps last.
constexpr int sliceOrder[8] = { 0, 7, 1, 6, 2, 5, 3, 4 };

/** The taps' own order from the outside in, for the products that run across outputs. */
constexpr int tapOrder (int t) noexcept { return (t & 1) != 0 ? 63 - (t >> 1) : t >> 1; }

/** Eight lanes' sums, each as ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)). */
inline float laneSum (__m256 acc) noexcept
{
    alignas (32) float s[8];
    _mm256_store_ps (s, acc);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

/** laneSum of eight accumulators at once: lane k of the result is laneSum (a[k]). */
inline __m256 laneSums (const __m256* a) noexcept
{
    const __m256 t0 = _mm256_hadd_ps (a[0], a[1]), t1 = _mm256_hadd_ps (a[2], a[3]);
    const __m256 t2 = _mm256_hadd_ps (a[4], a[5]), t3 = _mm256_hadd_ps (a[6], a[7]);
    const __m256 u0 = _mm256_hadd_ps (t0, t1), u1 = _mm256_hadd_ps (t2, t3);
    return _mm256_add_ps (_mm256_permute2f128_ps (u0, u1, 0x20), _mm256_permute2f128_ps (u0, u1, 0x31));
}

/** One output as an 8-lane product: lane k takes taps k, k + 8 ... in slice order. */
inline float sliceProduct (const float* c, const float* s) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    KESTRUNE_UNROLL
    for (const int v : sliceOrder)
        acc = _mm256_fmadd_ps (_mm256_loadu_ps (c + 8 * v), _mm256_loadu_ps (s + 8 * v), acc);
    return laneSum (acc);
}

/** One output of upGroup on its own: a running sum in tapOrder, as in its vector lanes. Out of line:
    only the runs' few single outputs call it. */
__attribute__ ((noinline)) float tapProduct (const float* c, const float* s) noexcept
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
inline void upGroup (const float* filters, const float* s, float* out) noexcept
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
int upsample (const float* filters, const float* x, int64_t available, int64_t& indexAt, int& phaseAt,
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
int downsample (const float* filter, int m, const float* x, int64_t available, int64_t& indexAt,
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
inline float splitProduct (const float* c, const float* s) noexcept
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
int anyRatio (const float* filters, int phaseCount, int phaseStep, const float* x, int64_t available,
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

template <int L>
int upRun (const float* filters, int, int, const float* x, int64_t available, int64_t& index, int& phase,
           float* out) noexcept
{
    return upsample<L> (filters, x, available, index, phase, out);
}

int downRun (const float* filter, int, int phaseStep, const float* x, int64_t available, int64_t& index, int&,
             float* out) noexcept
{
    return downsample (filter, phaseStep, x, available, index, out);
}
} // namespace

namespace resampler_loops
{
PhaseRun avx2Run (int phaseStep, int phaseCount) noexcept
{
    if (phaseCount == 1)
        return downRun;
    if (phaseStep == 1 && phaseCount == 2)
        return upRun<2>;
    if (phaseStep == 1 && phaseCount == 3)
        return upRun<3>;
    if (phaseStep == 1 && phaseCount == 4)
        return upRun<4>;
    return anyRatio;
}
} // namespace resampler_loops
#else
namespace resampler_loops
{
PhaseRun avx2Run (int, int) noexcept
{
    return nullptr;
}
} // namespace resampler_loops
#endif
