#pragma once

// The LSTM's time steps and linear head (SimdKernels::lstm_steps, lstm_head), once per instruction
// set, with the exponential and the gate functions they are built on.

#ifndef NAM_SIMD_NAMESPACE
#error "Define NAM_SIMD_NAMESPACE before including simd_lstm_impl.h"
#endif

#include "simd_vector.h"

namespace nam::simd_detail::NAM_SIMD_NAMESPACE
{
namespace
{
// e^x in single precision, within a few ulp of the standard function, for the gates' sigmoid and
// tanh: the classic range reduction x = n ln 2 + r with ln 2 split in two parts, a degree-6
// polynomial for e^r on |r| <= ln 2 / 2, and 2^n put together in the exponent bits. Written on the
// compiler's vector types (one register of the set's width), since its vectoriser will not turn the
// selects into blends by itself.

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

// One time step of an LSTM layer on weights packed by unit tiles (see SimdKernels::lstm_steps).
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

    // The cell update: cell = sigmoid (f) cell + tanh (g) sigmoid (i), h = tanh (cell) sigmoid (o).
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
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE
