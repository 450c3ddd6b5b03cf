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

#include "simd_kernels.h"

namespace nam::simd_detail::NAM_SIMD_NAMESPACE
{
namespace
{
// One rounding rule per build, written out: the fused multiply-add where the set has one, so that
// every tile width of a loop rounds alike (left to the compiler, contraction differs between the
// vectorised and the scalar copies of a loop).
#if defined(__FMA__)
inline float madd (float acc, float a, float b) { return __builtin_fmaf (a, b, acc); }
#else
inline float madd (float acc, float a, float b) { return acc + a * b; }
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

//==============================================================================
// exp, sigmoid and tanh in single precision, within a few ulp of the standard functions: the
// classic range reduction x = n ln 2 + r with ln 2 split in two parts, a degree-6 polynomial for
// e^r on |r| <= ln 2 / 2, and 2^n put together in the exponent bits.

inline float bitsToFloat (int32_t bits) { return __builtin_bit_cast (float, bits); }

inline float expClamped (float x)
{
    // Below -87.3 the result would be denormal; the callers saturate long before that matters.
    x = x > 88.37626f ? 88.37626f : x;
    x = x < -87.33655f ? -87.33655f : x;
    // Round to nearest through the float magic number (default rounding mode; no fast-math here).
    const float shifter = 12582912.0f; // 1.5 * 2^23
    const float n = (x * 1.44269504088896341f + shifter) - shifter;
    float r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    const float z = r * r;
    const float p = ((((((1.9875691500e-4f * r + 1.3981999507e-3f) * r + 8.3334519073e-3f) * r + 4.1665795894e-2f) * r
                       + 1.6666665459e-1f)
                          * r
                      + 5.0000001201e-1f)
                         * z
                     + r)
                    + 1.0f;
    // n lies in [-126, 128): 2^n as exponent bits; 2^128 is reached as 2 x 2^127.
    const int32_t e = (int32_t) n;
    const float scaleLow = bitsToFloat ((e - (e > 127 ? 1 : 0) + 127) << 23);
    return p * scaleLow * (e > 127 ? 2.0f : 1.0f);
}

inline float sigmoid (float x) { return 1.0f / (expClamped (-x) + 1.0f); }

inline float tanhAccurate (float x)
{
    const float a = x < 0.0f ? -x : x;
    // Small arguments: odd polynomial (the cancellation in 1 - 2 / (e^2a + 1) would cost accuracy).
    const float z = x * x;
    const float small
        = ((((-5.70498872745e-3f * z + 2.06390887954e-2f) * z - 5.37397155531e-2f) * z + 1.33314422036e-1f) * z
           - 3.33332819422e-1f)
              * z * x
          + x;
    // Past 9 the result rounds to 1 in single precision.
    const float clamped = a > 9.0f ? 9.0f : a;
    const float large = 1.0f - 2.0f / (expClamped (2.0f * clamped) + 1.0f);
    const float signedLarge = x < 0.0f ? -large : large;
    return a < 0.625f ? small : signedLarge;
}

void lstmUpdate (const float* __restrict gates, float* __restrict cell, float* __restrict hidden, int h)
{
    const float* inputGate = gates;
    const float* forgetGate = gates + h;
    const float* candidate = gates + 2 * h;
    const float* outputGate = gates + 3 * h;
    for (int u = 0; u < h; ++u)
    {
        const float c = sigmoid (forgetGate[u]) * cell[u] + tanhAccurate (candidate[u]) * sigmoid (inputGate[u]);
        cell[u] = c;
        hidden[u] = tanhAccurate (c) * sigmoid (outputGate[u]);
    }
}
} // namespace

const SimdKernels kernels { convolveFrames, spectrumMac, lstmUpdate };
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE
