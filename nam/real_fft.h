#pragma once

// A single-precision real FFT of one fixed power-of-two size, for the partitioned convolution's
// hot path: every table and scratch buffer is made by the constructor, so transforms allocate
// nothing. Spectra are the size / 2 + 1 non-negative-frequency bins in split form (real parts and
// imaginary parts in separate arrays), which keeps the spectral multiply-adds vectorisable.

#include <vector>

namespace nam
{
class RealFFT
{
public:
    /** An empty transform, to be assigned a sized one. */
    RealFFT() = default;
    /** size: a power of two, at least 4. */
    explicit RealFFT (int size);

    int size() const { return n; }
    int bins() const { return n / 2 + 1; }

    /** input: size() samples; re, im: bins() values each. */
    void forward (const float* input, float* re, float* im);

    /** The matching inverse, scaled by 1 / size(): re, im: bins() values (the imaginary parts of
        the first and last bin are ignored); output: size() samples. */
    void inverse (const float* re, const float* im, float* output);

private:
    void complexTransform (bool inverse);

    int n = 0;        // real size
    int half = 0;     // complex size, n / 2
    std::vector<int> bitReversed;
    std::vector<float> stageCos, stageSin;  // per stage of the half-size transform, forward sign
    std::vector<float> postCos, postSin;    // e^(-2 pi i k / n), k < half
    std::vector<float> workRe, workIm;
};
} // namespace nam
