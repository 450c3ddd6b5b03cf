#include "real_fft.h"

#include <cmath>
#include <stdexcept>

namespace nam
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

// The clone resolver runs before ThreadSanitizer has started, which crashes it: one version there.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
    #define FFT_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
    #define FFT_CLONES
#endif

/* In-place radix-2 transform of `half` complex values in bit-reversed order, split form. Plain
   loops over contiguous butterflies: the compiler vectorises them, eight wide where AVX2 is there.
   Each output is the same sequence of operations in every version, so results are identical. */
FFT_CLONES void transformSplit (float* __restrict re, float* __restrict im, int half, const float* twiddleCos,
                                const float* twiddleSin, bool inverse)
{
    const float sign = inverse ? -1.0f : 1.0f;

    // Stages of length 2 and 4 together (the data is in bit-reversed order already).
    if (half >= 4)
    {
        for (int i = 0; i < half; i += 4)
        {
            const float b0r = re[i] + re[i + 1], b0i = im[i] + im[i + 1];
            const float b1r = re[i] - re[i + 1], b1i = im[i] - im[i + 1];
            const float b2r = re[i + 2] + re[i + 3], b2i = im[i + 2] + im[i + 3];
            const float b3r = re[i + 2] - re[i + 3], b3i = im[i + 2] - im[i + 3];
            // b3 times -i (forward) or +i (inverse).
            const float tr = sign * b3i, ti = -sign * b3r;
            re[i] = b0r + b2r;
            im[i] = b0i + b2i;
            re[i + 2] = b0r - b2r;
            im[i + 2] = b0i - b2i;
            re[i + 1] = b1r + tr;
            im[i + 1] = b1i + ti;
            re[i + 3] = b1r - tr;
            im[i + 3] = b1i - ti;
        }
    }
    else // half == 2
    {
        const float ar = re[0], ai = im[0];
        re[0] = ar + re[1];
        im[0] = ai + im[1];
        re[1] = ar - re[1];
        im[1] = ai - im[1];
        return;
    }

    for (int len = 8; len <= half; len *= 2)
    {
        const int h = len / 2;
        for (int i = 0; i < half; i += len)
        {
            float* __restrict ar = re + i;
            float* __restrict ai = im + i;
            float* __restrict br = re + i + h;
            float* __restrict bi = im + i + h;
            for (int j = 0; j < h; ++j)
            {
                const float wr = twiddleCos[j], wi = sign * twiddleSin[j];
                const float tr = br[j] * wr - bi[j] * wi;
                const float ti = br[j] * wi + bi[j] * wr;
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
        twiddleCos += h;
        twiddleSin += h;
    }
}
} // namespace

RealFFT::RealFFT (int size)
    : n (size), half (size / 2)
{
    if (size < 4 || (size & (size - 1)) != 0)
        throw std::invalid_argument ("RealFFT size must be a power of two of at least 4");

    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    bitReversed.resize ((size_t) half);
    for (int i = 0; i < half; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    // Stage of length len uses e^(-2 pi i j / len), j < len / 2, stored one stage after another
    // (len = 8, 16, ... half; the first two stages are done as one radix-4 pass).
    for (int len = 8; len <= half; len *= 2)
        for (int j = 0; j < len / 2; ++j)
        {
            const double angle = kTwoPi * j / len;
            stageCos.push_back ((float) std::cos (angle));
            stageSin.push_back ((float) -std::sin (angle));
        }

    postCos.resize ((size_t) half);
    postSin.resize ((size_t) half);
    for (int k = 0; k < half; ++k)
    {
        const double angle = kTwoPi * k / n;
        postCos[(size_t) k] = (float) std::cos (angle);
        postSin[(size_t) k] = (float) -std::sin (angle);
    }

    workRe.assign ((size_t) half, 0.0f);
    workIm.assign ((size_t) half, 0.0f);
}

void RealFFT::complexTransform (bool inverse)
{
    transformSplit (workRe.data(), workIm.data(), half, stageCos.data(), stageSin.data(), inverse);
}

void RealFFT::forward (const float* input, float* re, float* im)
{
    // The even samples as real parts and the odd ones as imaginary parts of a half-size transform.
    for (int i = 0; i < half; ++i)
    {
        const int r = bitReversed[(size_t) i];
        workRe[(size_t) r] = input[2 * i];
        workIm[(size_t) r] = input[2 * i + 1];
    }
    complexTransform (false);

    const float* zr = workRe.data();
    const float* zi = workIm.data();
    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[half] = zr[0] - zi[0];
    im[half] = 0.0f;
    for (int k = 1; k < half; ++k)
    {
        // E = (Z[k] + conj Z[half - k]) / 2, O = (Z[k] - conj Z[half - k]) / 2i, X = E + w^k O.
        const float pr = zr[k], pi = zi[k];
        const float qr = zr[half - k], qi = -zi[half - k];
        const float er = 0.5f * (pr + qr), ei = 0.5f * (pi + qi);
        const float dr = 0.5f * (pr - qr), di = 0.5f * (pi - qi);
        const float orr = di, oi = -dr; // d / i
        const float wr = postCos[(size_t) k], wi = postSin[(size_t) k];
        re[k] = er + (orr * wr - oi * wi);
        im[k] = ei + (orr * wi + oi * wr);
    }
}

void RealFFT::inverse (const float* re, const float* im, float* output)
{
    // Back to E and O, then Z = E + i O, through the half-size inverse into even and odd samples.
    for (int k = 0; k < half; ++k)
    {
        const float xr = re[k], xi = k == 0 ? 0.0f : im[k];
        const float yr = re[half - k], yi = (half - k == half) ? 0.0f : -im[half - k]; // conj X[half - k]
        const float er = 0.5f * (xr + yr), ei = 0.5f * (xi + yi);
        const float dr = 0.5f * (xr - yr), di = 0.5f * (xi - yi);
        // O = d * conj(w^k)
        const float wr = postCos[(size_t) k], wi = -postSin[(size_t) k];
        const float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        const int r = bitReversed[(size_t) k];
        workRe[(size_t) r] = er - oi;
        workIm[(size_t) r] = ei + orr;
    }
    complexTransform (true);

    const float scale = 1.0f / (float) half;
    for (int i = 0; i < half; ++i)
    {
        output[2 * i] = workRe[(size_t) i] * scale;
        output[2 * i + 1] = workIm[(size_t) i] * scale;
    }
}
} // namespace nam
