// The loops behind SimdKernels, included once per instruction set by simd_kernels_<isa>.cpp with
// NAM_SIMD_NAMESPACE naming that set. Everything here has internal linkage or lives in the set's
// own namespace, and calls nothing from the standard library, so the linker can never hand a
// wider build of a shared function to the baseline path.
//
// Plain loops the compiler vectorises for the file's instruction set.

#ifndef NAM_SIMD_NAMESPACE
#error "Define NAM_SIMD_NAMESPACE before including simd_kernels_impl.h"
#endif

#include <cstdint>

#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "simd_kernels.h"

namespace nam::simd_detail::NAM_SIMD_NAMESPACE
{
namespace
{
// One rounding rule per build, written out: the fused multiply-add where the set has one, so that
// every tile width of a loop rounds alike (left to the compiler, contraction differs between the
// vectorised and the scalar copies of a loop).
#if defined(__FMA__)
inline float madd (float acc, float a, float b)
{
    return __builtin_fmaf (a, b, acc);
}
#else
inline float madd (float acc, float a, float b)
{
    return acc + a * b;
}
#endif

template <int Width>
inline void convolveTile (const float* __restrict kernel, int length, const float* __restrict x, float* __restrict dst,
                          bool accumulate)
{
    float acc[Width] = {};
    for (int k = 0; k < length; ++k)
    {
        const float c = kernel[k];
        for (int i = 0; i < Width; ++i)
            acc[i] = madd (acc[i], c, x[k + i]);
    }
    if (accumulate)
        for (int i = 0; i < Width; ++i)
            dst[i] += acc[i];
    else
        for (int i = 0; i < Width; ++i)
            dst[i] = acc[i];
}

void convolveFrames (const float* kernel, int length, const float* x, float* dst, int n, bool accumulate)
{
    int t = 0;
    for (; t + 32 <= n; t += 32)
        convolveTile<32> (kernel, length, x + t, dst + t, accumulate);
    for (; t + 8 <= n; t += 8)
        convolveTile<8> (kernel, length, x + t, dst + t, accumulate);
    for (; t < n; ++t)
        convolveTile<1> (kernel, length, x + t, dst + t, accumulate);
}

void spectrumMac (float* __restrict acc, const float* __restrict re2, const float* __restrict im2,
                  const float* __restrict x, const float* __restrict xs, int stride, int partitions, int newest,
                  int begin, int end)
{
    // 32 floats of the accumulator stay in registers while every partition adds into them.
    for (int k = begin; k < end; k += 32)
    {
        float a[32];
        for (int i = 0; i < 32; ++i)
            a[i] = acc[k + i];
        for (int p = 0; p < partitions; ++p)
        {
            const int slot = newest - p < 0 ? newest - p + partitions : newest - p;
            const float* __restrict cr = re2 + (int64_t) p * stride + k;
            const float* __restrict ci = im2 + (int64_t) p * stride + k;
            const float* __restrict sx = x + (int64_t) slot * stride + k;
            const float* __restrict sxs = xs + (int64_t) slot * stride + k;
            for (int i = 0; i < 32; ++i)
                a[i] = madd (madd (a[i], cr[i], sx[i]), ci[i], sxs[i]);
        }
        for (int i = 0; i < 32; ++i)
            acc[k + i] = a[i];
    }
}

float dotProduct (const float* __restrict a, const float* __restrict b, int n)
{
    // 32 partial sums: four independent chains of eight-wide (or eight of four-wide) vectors.
    float s[32] = {};
    for (int j = 0; j < n; j += 32)
        for (int k = 0; k < 32; ++k)
            s[k] = madd (s[k], a[j + k], b[j + k]);
    for (int k = 0; k < 16; ++k)
        s[k] += s[k + 16];
    for (int k = 0; k < 8; ++k)
        s[k] += s[k + 8];
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

//==============================================================================
// exp, sigmoid and tanh in single precision, within a few ulp of the standard functions: the
// classic range reduction x = n ln 2 + r with ln 2 split in two parts, a degree-6 polynomial for
// e^r on |r| <= ln 2 / 2, and 2^n put together in the exponent bits. Written on the compiler's
// vector types (one register of the set's width), since its vectoriser will not turn the selects
// into blends by itself.

#if defined(__AVX2__)
#define NAM_SIMD_LANES 8
#else
#define NAM_SIMD_LANES 4
#endif
constexpr int kLanes = NAM_SIMD_LANES;

// The functions on whole vectors are inlined whatever the compiler's estimate: called, their
// vector arguments and results go through memory.
#ifndef NAM_INLINE
#define NAM_INLINE inline __attribute__ ((always_inline))
#endif
typedef float VecF __attribute__ ((vector_size (NAM_SIMD_LANES * 4)));
typedef int32_t VecI __attribute__ ((vector_size (NAM_SIMD_LANES * 4)));

// One broadcast (adding v to a zero vector would cost an addition, since -0 + 0 is +0, and lane
// by lane the compiler inserts one lane at a time).
#if NAM_SIMD_LANES == 8
inline VecF splat (float v)
{
    return (VecF) _mm256_set1_ps (v);
}
#elif defined(__SSE__)
inline VecF splat (float v)
{
    return (VecF) _mm_set1_ps (v);
}
#else
inline VecF splat (float v)
{
    VecF r;
    for (int i = 0; i < kLanes; ++i)
        r[i] = v;
    return r;
}
#endif

// The smaller and the larger of two vectors in one instruction where the set has one.
#if NAM_SIMD_LANES == 8
inline VecF vmin (VecF a, VecF b)
{
    return (VecF) _mm256_min_ps ((__m256) a, (__m256) b);
}
inline VecF vmax (VecF a, VecF b) { return (VecF) _mm256_max_ps ((__m256) a, (__m256) b); }
#else
inline VecF vmin (VecF a, VecF b)
{
    return a < b ? a : b;
}
inline VecF vmax (VecF a, VecF b) { return a > b ? a : b; }
#endif

// e^x as s (1 + m) with s = 2^n and m = e^r - 1, x = n ln 2 + r, for x clamped to [-87.3, 88],
// where 2^n stays a normal float for every n the range rounds to (callers saturate long before
// either end matters). The polynomial is evaluated in three independent pairs (Estrin's scheme),
// which halves its dependency chain.
struct ExpParts
{
    VecF s, m;
};

// Clamp = false skips the clamp, for a caller whose x is already inside the range.
template <bool Clamp = true>
NAM_INLINE ExpParts expParts (VecF x)
{
    if constexpr (Clamp)
        x = vmax (vmin (x, splat (88.0f)), splat (-87.33655f));
    // Round to nearest through the float magic number (default rounding mode; no fast-math here).
    const VecF shifter = splat (12582912.0f); // 1.5 * 2^23
    const VecF n = (x * 1.44269504088896341f + shifter) - shifter;
    VecF r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    const VecF z = r * r;
    const VecF a = 1.6666665459e-1f * r + 5.0000001201e-1f;
    const VecF b = 8.3334519073e-3f * r + 4.1665795894e-2f;
    const VecF d = 1.9875691500e-4f * r + 1.3981999507e-3f;
    const VecF q = (d * z + b) * z + a;
    const VecI exponent = (__builtin_convertvector(n, VecI) + 127) << 23;
    return { (VecF) exponent, q * z + r };
}

NAM_INLINE VecF expClamped (VecF x)
{
    const ExpParts e = expParts (x);
    return (e.m + 1.0f) * e.s;
}

NAM_INLINE VecF sigmoid (VecF x) { return 1.0f / (expClamped (-x) + 1.0f); }

NAM_INLINE VecF tanhAccurate (VecF x)
{
    // tanh x = (e^2x - 1) / (e^2x + 1), with e^2x - 1 = s m + (s - 1) formed without cancellation
    // near 0. Past 9 the result rounds to +-1 in single precision.
    const ExpParts e = expParts (2.0f * vmax (vmin (x, splat (9.0f)), splat (-9.0f)));
    const VecF em1 = e.s * e.m + (e.s - 1.0f);
    return em1 / (em1 + 2.0f);
}

inline VecF load (const float* p, int count)
{
    VecF v {};
    if (count == kLanes)
        __builtin_memcpy (&v, p, sizeof (v));
    else
        for (int i = 0; i < count; ++i)
            v[i] = p[i];
    return v;
}

inline void store (float* p, VecF v, int count)
{
    if (count == kLanes)
        __builtin_memcpy (p, &v, sizeof (v));
    else
        for (int i = 0; i < count; ++i)
            p[i] = v[i];
}

int polyphase (const float* __restrict filters, int phaseCount, int phaseStep, const float* __restrict x,
               int64_t available, int64_t& index, int& phase, float* __restrict out)
{
    constexpr int vectors = 64 / kLanes;
    int emitted = 0;
    while (index + 32 < available)
    {
        const float* __restrict c = filters + (int64_t) phase * 64;
        const float* __restrict s = x + index - 31;
        // Four independent chains of vector products, then one fixed order of sums.
        VecF acc[4] = {};
        for (int v = 0; v < vectors; ++v)
        {
            VecF cv, sv;
            __builtin_memcpy (&cv, c + v * kLanes, sizeof (cv));
            __builtin_memcpy (&sv, s + v * kLanes, sizeof (sv));
            acc[v % 4] = cv * sv + acc[v % 4];
        }
        const VecF sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        float total = 0.0f;
        for (int k = 0; k < kLanes; ++k)
            total += sum[k];
        out[emitted++] = total;
        phase += phaseStep;
        while (phase >= phaseCount)
        {
            phase -= phaseCount;
            ++index;
        }
    }
    return emitted;
}

//==============================================================================
// The partitioned engine's loops, written on the vector types so that the register tiles are
// exactly what is meant (left to the vectoriser, the multiply-add over the delay line ran scalar).

#if defined(__FMA__)
inline VecF vmadd (VecF acc, VecF a, VecF b)
{
    return (VecF) _mm256_fmadd_ps ((__m256) a, (__m256) b, (__m256) acc);
}
#else
inline VecF vmadd (VecF acc, VecF a, VecF b)
{
    return acc + a * b;
}
#endif

inline VecF loadu (const float* p)
{
    VecF v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

inline void storeu (float* p, VecF v) { __builtin_memcpy (p, &v, sizeof (v)); }

#if NAM_SIMD_LANES == 8
inline VecF realParts (VecF v)
{
    return __builtin_shufflevector (v, v, 0, 0, 2, 2, 4, 4, 6, 6);
}
inline VecF imagParts (VecF v) { return __builtin_shufflevector (v, v, 1, 1, 3, 3, 5, 5, 7, 7); }
inline VecF swapPairs (VecF v) { return __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6); }
inline VecF alternatingSigns() { return VecF { -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f }; }
#else
inline VecF realParts (VecF v)
{
    return __builtin_shufflevector (v, v, 0, 0, 2, 2);
}
inline VecF imagParts (VecF v) { return __builtin_shufflevector (v, v, 1, 1, 3, 3); }
inline VecF swapPairs (VecF v) { return __builtin_shufflevector (v, v, 1, 0, 3, 2); }
inline VecF alternatingSigns() { return VecF { -1.0f, 1.0f, -1.0f, 1.0f }; }
#endif

// 64 frames (eight or sixteen registers of sums) per pass over the kernel: enough independent
// chains to keep both multiply-add units busy. Every frame sums in tap order with madd's rounding,
// as convolveTile does.
void firFrames (const float* __restrict kernel, int length, const float* __restrict x, float* __restrict dst, int n,
                bool accumulate)
{
    constexpr int tile = 64, vectors = tile / kLanes;
    int t = 0;
    for (; t + tile <= n; t += tile)
    {
        VecF acc[vectors];
        for (int v = 0; v < vectors; ++v)
            acc[v] = splat (0.0f);
        const float* __restrict xt = x + t;
        for (int k = 0; k < length; ++k)
        {
            const VecF c = splat (kernel[k]);
            for (int v = 0; v < vectors; ++v)
                acc[v] = vmadd (acc[v], c, loadu (xt + k + v * kLanes));
        }
        float* __restrict d = dst + t;
        for (int v = 0; v < vectors; ++v)
            storeu (d + v * kLanes, accumulate ? loadu (d + v * kLanes) + acc[v] : acc[v]);
    }
    if (t < n)
        convolveFrames (kernel, length, x + t, dst + t, n - t, accumulate);
}

void complexMac (float* __restrict out, const float* __restrict coef, const float* __restrict x, int stride,
                 int partitions, int newest, int begin, int end)
{
    constexpr int group = 32, vectors = group / kLanes;
    const VecF signs = alternatingSigns();
    for (int j = begin; j < end; j += group)
    {
        VecF a[vectors], b[vectors];
        for (int v = 0; v < vectors; ++v)
            a[v] = b[v] = splat (0.0f);
        int slot = newest;
        for (int p = 0; p < partitions; ++p)
        {
            const float* __restrict c = coef + (int64_t) p * stride + j;
            const float* __restrict s = x + (int64_t) slot * stride + j;
            for (int v = 0; v < vectors; ++v)
            {
                const VecF cv = loadu (c + v * kLanes), sv = loadu (s + v * kLanes);
                a[v] = vmadd (a[v], realParts (cv), sv);
                b[v] = vmadd (b[v], imagParts (cv), sv);
            }
            slot = slot == 0 ? partitions - 1 : slot - 1;
        }
        for (int v = 0; v < vectors; ++v)
            storeu (out + j + v * kLanes, a[v] + swapPairs (b[v]) * signs);
    }
}

// The cell update's two products of gate functions, tanh g sigmoid i and tanh c sigmoid o, are one
// quotient each: tanh x sigmoid y = (e^2x - 1) / ((e^2x + 1) (e^-y + 1)), so a step divides three
// times instead of five. Where e^-y is so large that the denominator overflows, the quotient is 0,
// which the product is within 1e-30 of.
NAM_INLINE VecF tanhNumerator (VecF x)
{
    const ExpParts e = expParts<false> (vmax (vmin (x + x, splat (18.0f)), splat (-18.0f)));
    return e.s * e.m + (e.s - 1.0f);
}

/** tanh x sigmoid y from tanhNumerator (x) and e^-y. */
NAM_INLINE VecF tanhTimesSigmoid (VecF numerator, VecF expMinusY)
{
    return numerator / ((numerator + 2.0f) * (expMinusY + 1.0f));
}

// The cell update of one vector of units from their four gate sums: the new cell state replaces
// `cell`'s and the new hidden state is returned.
NAM_INLINE VecF cellUpdate (VecF input, VecF forget, VecF candidate, VecF output, VecF& cell)
{
    const VecF gi = tanhTimesSigmoid (tanhNumerator (candidate), expClamped (-input));
    cell = cell / (expClamped (-forget) + 1.0f) + gi;
    return tanhTimesSigmoid (tanhNumerator (cell), expClamped (-output));
}

void lstmUpdate (float* __restrict gates, float* __restrict cell, float* __restrict hidden, int h)
{
    // Whole registers, the last one partly filled: every unit goes through the same code.
    for (int u = 0; u < h; u += kLanes)
    {
        const int count = h - u < kLanes ? h - u : kLanes;
        VecF c = load (cell + u, count);
        const VecF next = cellUpdate (load (gates + u, count), load (gates + h + u, count),
                                      load (gates + 2 * h + u, count), load (gates + 3 * h + u, count), c);
        store (cell + u, c, count);
        store (hidden + u, next, count);
    }
}

// One time step of an LSTM layer on weights packed by unit tiles (see SimdKernels::lstm_step).
// The step waits for the previous one's hidden state, so the longest chain of dependent
// operations, not their number, sets the pace for the sizes captures use:
// - A group of up to four tiles sums two gates first, input and candidate, and starts their
//   functions (an exponential each, about 40 cycles) before it sums the forget and output gates,
//   which are needed only later in the cell update: the second half of the sums runs while the
//   first half's functions wait on their results.
// - Each half keeps at least eight independent chains of multiply-adds: a chain is as many
//   multiply-adds long as there are columns per chain, and each one waits for the one before.
// - The functions and the rest of the cell update go stage by stage across the group, so that the
//   group's updates overlap (one after the other, each is a chain of about 120 cycles).
// The weights are read in whole aligned vectors when the caller aligns them (LSTMCell does).
constexpr int kLstmTile = kLstmTileUnits;
constexpr int kLstmGateVectors = kLstmTile / kLanes; // vectors per gate and tile
constexpr int kLstmTileFloats = 4 * kLstmTile; // one column of a tile: four gates of eight units
constexpr int kLstmTileVectors = 4 * kLstmGateVectors;
constexpr int kLstmGroupTiles = 4 / kLstmGateVectors;
constexpr int kLstmGroupVectors = kLstmGroupTiles * kLstmGateVectors;

// The sums of gates FirstGate and FirstGate + 2 for `Tiles` tiles (packed: the first one's
// weights), each split between `Chains` chains: chain 0 starts from the bias and takes the inputs,
// and the hidden state's columns go to the chains in turn.
template <int FirstGate, int Tiles, int Chains>
NAM_INLINE void lstmHalfSums (const float* __restrict packed, int columns, int inputs, int hidden,
                              const float* __restrict x, const float* __restrict h,
                              VecF (*__restrict sums)[kLstmTileVectors])
{
    constexpr int vectors = 2 * kLstmGateVectors;
    constexpr auto slot = [] (int v) { return (FirstGate + 2 * (v / kLstmGateVectors)) * kLstmGateVectors + v % kLstmGateVectors; };
    const float* __restrict w[Tiles];
    for (int t = 0; t < Tiles; ++t)
        w[t] = packed + (int64_t) t * columns * kLstmTileFloats;

    VecF acc[Chains][Tiles][vectors];
    for (int t = 0; t < Tiles; ++t)
        for (int v = 0; v < vectors; ++v)
        {
            acc[0][t][v] = loadu (w[t] + slot (v) * kLanes);
            for (int j = 1; j < Chains; ++j)
                acc[j][t][v] = splat (0.0f);
        }
    for (int c = 0; c < inputs; ++c)
    {
        const VecF value = splat (x[c]);
        for (int t = 0; t < Tiles; ++t)
            for (int v = 0; v < vectors; ++v)
                acc[0][t][v] = vmadd (acc[0][t][v], loadu (w[t] + (1 + c) * kLstmTileFloats + slot (v) * kLanes), value);
    }
    const int first = 1 + inputs;
    int c = 0;
#pragma GCC unroll 4
    for (; c + Chains <= hidden; c += Chains)
        for (int j = 0; j < Chains; ++j)
        {
            const VecF value = splat (h[c + j]);
            for (int t = 0; t < Tiles; ++t)
                for (int v = 0; v < vectors; ++v)
                    acc[j][t][v] = vmadd (acc[j][t][v], loadu (w[t] + (first + c + j) * kLstmTileFloats + slot (v) * kLanes),
                                          value);
        }
    for (int j = 0; c < hidden; ++c, ++j)
    {
        const VecF value = splat (h[c]);
        for (int t = 0; t < Tiles; ++t)
            for (int v = 0; v < vectors; ++v)
                acc[j][t][v] = vmadd (acc[j][t][v], loadu (w[t] + (first + c) * kLstmTileFloats + slot (v) * kLanes), value);
    }
    for (int t = 0; t < Tiles; ++t)
        for (int v = 0; v < vectors; ++v)
        {
            VecF total = acc[0][t][v];
            for (int j = 1; j < Chains; ++j)
                total += acc[j][t][v];
            sums[t][slot (v)] = total;
        }
}

// One half of a group's sums, with chains enough for eight accumulators or more.
template <int FirstGate, int Tiles>
NAM_INLINE void lstmHalfSums (const float* packed, int columns, int inputs, int hidden, const float* x, const float* h,
                              VecF (*sums)[kLstmTileVectors])
{
    constexpr int accumulators = Tiles * 2 * kLstmGateVectors;
    constexpr int chains = accumulators >= 8 ? 1 : 8 / accumulators;
    lstmHalfSums<FirstGate, Tiles, chains> (packed, columns, inputs, hidden, x, h, sums);
}

template <int Tiles>
NAM_INLINE void lstmGroup (const float* packed, int columns, int inputs, int hidden, const float* x, const float* h,
                           float* __restrict cell, float* __restrict hNext)
{
    constexpr int count = Tiles * kLstmGateVectors; // vectors of units
    VecF sums[Tiles][kLstmTileVectors];
    // Vector n of units: tile n / G, vector n % G of each of its gates.
    auto gate = [&] (int n, int g) -> VecF { return sums[n / kLstmGateVectors][g * kLstmGateVectors + n % kLstmGateVectors]; };

    lstmHalfSums<0, Tiles> (packed, columns, inputs, hidden, x, h, sums); // input and candidate
    VecF tg[count], ei[count];
    for (int n = 0; n < count; ++n)
        tg[n] = tanhNumerator (gate (n, 2));
    for (int n = 0; n < count; ++n)
        ei[n] = expClamped (-gate (n, 0));

    lstmHalfSums<1, Tiles> (packed, columns, inputs, hidden, x, h, sums); // forget and output
    VecF ef[count], eo[count], cl[count];
    for (int n = 0; n < count; ++n)
        ef[n] = expClamped (-gate (n, 1));
    for (int n = 0; n < count; ++n)
        eo[n] = expClamped (-gate (n, 3));

    // The arithmetic of cellUpdate, lane for lane.
    for (int n = 0; n < count; ++n)
    {
        const VecF gi = tanhTimesSigmoid (tg[n], ei[n]);
        cl[n] = loadu (cell + n * kLanes) / (ef[n] + 1.0f) + gi;
        storeu (cell + n * kLanes, cl[n]);
    }
    for (int n = 0; n < count; ++n)
        tg[n] = tanhNumerator (cl[n]);
    for (int n = 0; n < count; ++n)
        storeu (hNext + n * kLanes, tanhTimesSigmoid (tg[n], eo[n]));
}

// Inlined into lstmSteps' loop as well, where its frames follow each other with no call between.
NAM_INLINE void lstmStep (const float* packed, int inputs, int hidden, const float* x, const float* h, float* cell,
                          float* hNext)
{
    const int columns = 1 + inputs + hidden;
    const int tiles = (hidden + kLstmTile - 1) / kLstmTile;
    for (int first = 0; first < tiles; first += kLstmGroupTiles)
    {
        const float* const w = packed + (int64_t) first * columns * kLstmTileFloats;
        float* const c = cell + first * kLstmTile;
        float* const next = hNext + first * kLstmTile;
        switch (tiles - first)
        {
            case 1: lstmGroup<1> (w, columns, inputs, hidden, x, h, c, next); break;
            case 2: lstmGroup<2 < kLstmGroupTiles ? 2 : kLstmGroupTiles> (w, columns, inputs, hidden, x, h, c, next); break;
            case 3: lstmGroup<3 < kLstmGroupTiles ? 3 : kLstmGroupTiles> (w, columns, inputs, hidden, x, h, c, next); break;
            default: lstmGroup<kLstmGroupTiles> (w, columns, inputs, hidden, x, h, c, next); break;
        }
    }
}

// A block's steps in one loop: each frame reads the row of states the one before wrote, which is
// still in the store buffer or the first-level cache.
void lstmSteps (const float* packed, int inputs, int hidden, const float* x, int xStride, int frames, float* states,
                int stride, float* cell)
{
    for (int t = 0; t < frames; ++t)
    {
        float* const h = states + (int64_t) t * stride;
        lstmStep (packed, inputs, hidden, x + (int64_t) t * xStride, h, cell, h + stride);
    }
}

// The lanes of a vector added pairwise: halves, then quarters, then the last pair.
inline float horizontalSum (VecF v)
{
#if NAM_SIMD_LANES == 8
    typedef float Half __attribute__ ((vector_size (16)));
    const Half q = __builtin_shufflevector (v, v, 0, 1, 2, 3) + __builtin_shufflevector (v, v, 4, 5, 6, 7);
#else
    const VecF q = v;
#endif
    return (q[0] + q[2]) + (q[1] + q[3]);
}

// The head is off the recurrence's critical path: it runs once per block, frame after frame, each
// output a chain of one multiply-add per vector of the state.
void lstmHead (const float* __restrict weights, const float* __restrict bias, int outputs,
               const float* __restrict states, int stride, int frames, float* const* out, int offset)
{
    for (int k = 0; k < outputs; ++k)
    {
        const float* __restrict w = weights + (int64_t) k * stride;
        float* __restrict o = out[k] + offset;
        for (int t = 0; t < frames; ++t)
        {
            const float* __restrict s = states + (int64_t) t * stride;
            VecF acc = splat (0.0f);
            for (int u = 0; u < stride; u += kLanes)
                acc = vmadd (acc, loadu (w + u), loadu (s + u));
            o[t] = horizontalSum (acc) + bias[k];
        }
    }
}
} // namespace

const SimdKernels kernels { convolveFrames, spectrumMac, firFrames, complexMac,
                            dotProduct, polyphase, lstmUpdate, lstmStep,
                            lstmSteps, lstmHead };
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE
