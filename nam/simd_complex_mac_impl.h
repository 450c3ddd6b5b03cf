#pragma once

// The partitioned engine's complex multiply-add over a delay line of spectra
// (SimdKernels::complex_mac), once per instruction set: written on the vector types so that the
// register tiles are exactly what is meant (left to the vectoriser, the multiply-add over the delay
// line ran scalar).

#ifndef NAM_SIMD_NAMESPACE
#error "Define NAM_SIMD_NAMESPACE before including simd_complex_mac_impl.h"
#endif

#include "simd_vector.h"

namespace nam::simd_detail::NAM_SIMD_NAMESPACE
{
namespace
{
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
} // namespace
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE
