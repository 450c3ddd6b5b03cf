#pragma once

// The Linear model's direct convolution (SimdKernels::fir_frames), once per instruction set.

#ifndef NAM_SIMD_NAMESPACE
#error "Define NAM_SIMD_NAMESPACE before including simd_fir_impl.h"
#endif

#include "simd_vector.h"

namespace nam::simd_detail::NAM_SIMD_NAMESPACE
{
namespace
{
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

// A function of its own, compiled for any caller (noipa): the wide loop's tail calls it, and
// inlined or specialised there it would only lengthen that loop.
__attribute__ ((noipa)) void convolveFrames (const float* kernel, int length, const float* x, float* dst, int n,
                                             bool accumulate)
{
    int t = 0;
    for (; t + 32 <= n; t += 32)
        convolveTile<32> (kernel, length, x + t, dst + t, accumulate);
    for (; t + 8 <= n; t += 8)
        convolveTile<8> (kernel, length, x + t, dst + t, accumulate);
    for (; t < n; ++t)
        convolveTile<1> (kernel, length, x + t, dst + t, accumulate);
}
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
} // namespace
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE
