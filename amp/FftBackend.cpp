// The framework's FFT engine where the system has no fast FFT of its own to offer it.
//
// On macOS the framework's convolution (the cabinet stage) runs its transforms on Accelerate. On
// other systems it would fall back to a generic complex FFT, which does twice the work for real
// signals and is several times slower than our own real FFT. The framework takes its transforms
// from a handful of plan/execute functions when it is built with JUCE_DSP_USE_STATIC_FFTW; this
// file supplies those functions on top of nam::RealFFT. Conventions: forward transforms use
// e^(-2 pi i jk / n), nothing is normalised (the framework scales its inverse by 1 / n itself), and
// real-to-complex results hold the n / 2 + 1 non-negative-frequency bins, interleaved.
//
// A plan owns its scratch space, so one plan is never executed by two threads at once; the
// framework gives every FFT object its own plans, and each convolution engine its own FFT object.

#if defined(JUCE_DSP_USE_STATIC_FFTW) && JUCE_DSP_USE_STATIC_FFTW

    #include <algorithm>
    #include <cmath>
    #include <complex>
    #include <memory>
    #include <vector>

    #include "nam/real_fft.h"

namespace
{
using Complex = std::complex<float>;

struct Plan
{
    enum class Kind
    {
        complexForward,
        complexInverse,
        realToComplex,
        complexToReal
    };

    Plan (Kind k, int size) : kind (k), n (size)
    {
        if (n >= 4 && (n & (n - 1)) == 0)
            fft = nam::RealFFT (n);

        const auto bins = (size_t) (n / 2 + 1);
        re.assign (bins, 0.0f);
        im.assign (bins, 0.0f);
        re2.assign (bins, 0.0f);
        im2.assign (bins, 0.0f);
        samples.assign ((size_t) n, 0.0f);
        samples2.assign ((size_t) n, 0.0f);
        spectrum.assign ((size_t) n, Complex {});
        slowResult.assign ((size_t) n, Complex {});
    }

    bool fast() const { return fft.size() == n; }

    // Plain DFT for the sizes the real FFT does not take (below 4 or not a power of two); `in` and
    // `out` may be the same memory.
    void slowTransform (const Complex* in, Complex* out, float sign)
    {
        auto& result = slowResult;
        for (int k = 0; k < n; ++k)
        {
            std::complex<double> sum {};
            for (int j = 0; j < n; ++j)
            {
                const double angle = sign * 6.283185307179586476925286766559 * (double) ((long) j * k % n) / n;
                sum += std::complex<double> (in[j]) * std::complex<double> (std::cos (angle), std::sin (angle));
            }
            result[(size_t) k] = Complex ((float) sum.real(), (float) sum.imag());
        }
        std::copy (result.begin(), result.end(), out);
    }

    // Two real transforms, one of the real parts and one of the imaginary parts, combined through
    // their conjugate symmetry: X[k] = A[k] + i B[k]. An inverse transform is the conjugate of the
    // forward transform of the conjugate.
    void complexTransform (const Complex* in, Complex* out, bool inverse)
    {
        if (! fast())
        {
            slowTransform (in, out, inverse ? 1.0f : -1.0f);
            return;
        }

        const float conj = inverse ? -1.0f : 1.0f;
        for (int j = 0; j < n; ++j)
        {
            samples[(size_t) j] = in[j].real();
            samples2[(size_t) j] = conj * in[j].imag();
        }
        fft.forward (samples.data(), re.data(), im.data());
        fft.forward (samples2.data(), re2.data(), im2.data());

        const int half = n / 2;
        for (int k = 0; k < n; ++k)
        {
            // A[k] and B[k] from the stored non-negative bins.
            const bool mirrored = k > half;
            const auto b = (size_t) (mirrored ? n - k : k);
            const float ar = re[b], ai = mirrored ? -im[b] : im[b];
            const float br = re2[b], bi = mirrored ? -im2[b] : im2[b];
            out[k] = Complex (ar - bi, conj * (ai + br));
        }
    }

    void realToComplex (const float* in, Complex* out)
    {
        if (! fast())
        {
            for (int j = 0; j < n; ++j)
                spectrum[(size_t) j] = in[j];
            slowTransform (spectrum.data(), spectrum.data(), -1.0f);
            std::copy_n (spectrum.begin(), n / 2 + 1, out);
            return;
        }

        // `in` and `out` may be the same memory: the transform reads all of it first.
        fft.forward (in, re.data(), im.data());
        for (int k = 0; k <= n / 2; ++k)
            out[k] = Complex (re[(size_t) k], im[(size_t) k]);
    }

    void complexToReal (const Complex* in, float* out)
    {
        if (! fast())
        {
            for (int k = 0; k < n; ++k)
                spectrum[(size_t) k] = k <= n / 2 ? in[k] : std::conj (in[n - k]);
            slowTransform (spectrum.data(), spectrum.data(), 1.0f);
            for (int j = 0; j < n; ++j)
                out[j] = spectrum[(size_t) j].real();
            return;
        }

        for (int k = 0; k <= n / 2; ++k)
        {
            re[(size_t) k] = in[k].real();
            im[(size_t) k] = in[k].imag();
        }
        fft.inverse (re.data(), im.data(), out);

        // The real FFT's inverse is scaled by 1 / n; scaling by a power of two is exact.
        const auto scale = (float) n;
        for (int j = 0; j < n; ++j)
            out[j] *= scale;
    }

    Kind kind;
    int n;
    nam::RealFFT fft;
    std::vector<float> re, im, re2, im2, samples, samples2;
    std::vector<Complex> spectrum, slowResult;
};

Plan* makePlan (Plan::Kind kind, int n)
{
    if (n < 1)
        return nullptr;
    try
    {
        return new Plan (kind, n);
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

    #define KESTRUNE_FFT_EXPORT extern "C" __attribute__ ((visibility ("hidden")))

// The framework's plugin binaries must never bind these to another FFT library loaded by the host,
// hence hidden visibility.
KESTRUNE_FFT_EXPORT void* fftwf_plan_dft_1d (int n, void*, void*, int sign, int)
{
    return makePlan (sign < 0 ? Plan::Kind::complexForward : Plan::Kind::complexInverse, n);
}

KESTRUNE_FFT_EXPORT void* fftwf_plan_dft_r2c_1d (int n, void*, void*, int)
{
    return makePlan (Plan::Kind::realToComplex, n);
}

KESTRUNE_FFT_EXPORT void* fftwf_plan_dft_c2r_1d (int n, void*, void*, int)
{
    return makePlan (Plan::Kind::complexToReal, n);
}

KESTRUNE_FFT_EXPORT void fftwf_destroy_plan (void* plan)
{
    delete static_cast<Plan*> (plan);
}

KESTRUNE_FFT_EXPORT void fftwf_execute_dft (void* plan, void* in, void* out)
{
    if (auto* p = static_cast<Plan*> (plan))
        p->complexTransform (static_cast<const Complex*> (in), static_cast<Complex*> (out),
                             p->kind == Plan::Kind::complexInverse);
}

KESTRUNE_FFT_EXPORT void fftwf_execute_dft_r2c (void* plan, void* in, void* out)
{
    if (auto* p = static_cast<Plan*> (plan))
        p->realToComplex (static_cast<const float*> (in), static_cast<Complex*> (out));
}

KESTRUNE_FFT_EXPORT void fftwf_execute_dft_c2r (void* plan, void* in, void* out)
{
    if (auto* p = static_cast<Plan*> (plan))
        p->complexToReal (static_cast<const Complex*> (in), static_cast<float*> (out));
}

#endif
