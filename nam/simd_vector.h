#pragma once

// The vector helpers every instruction set's loops share, included once per set (inside the file
// that defines NAM_SIMD_NAMESPACE, as the loops' own headers are). Everything here has internal
// linkage in the set's own namespace and calls nothing from the standard library, so the linker can
// never hand a wider build of a shared function to the baseline path.

#ifndef NAM_SIMD_NAMESPACE
#error "Define NAM_SIMD_NAMESPACE before including simd_vector.h"
#endif

#include <cstdint>

#if defined(__SSE__)
#include <immintrin.h>
#endif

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

// Vectors of one register of the set's width, written on the compiler's vector types.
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
} // namespace
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE
