#include "fft.h"

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#if defined(__APPLE__)
#include <Accelerate/Accelerate.h>
#else
#include <fftw3.h>
#endif

namespace nam
{
namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

bool isPowerOfTwo (int n) { return n >= 2 && (n & (n - 1)) == 0; }
} // namespace

#if defined(__APPLE__)
void prepare_fft_planner() noexcept
{}

struct RealFft::Plans
{
    FFTSetup setup = nullptr;
    vDSP_Length log2n = 0;
    AlignedFloats realParts, imagParts;

    ~Plans()
    {
        if (setup != nullptr)
            vDSP_destroy_fftsetup (setup);
    }
};

RealFft::RealFft (int size) : n (size)
{
    if (! isPowerOfTwo (size))
        throw std::invalid_argument ("RealFft size must be a power of two of at least 2");
    auto p = std::make_unique<Plans>();
    while ((1 << p->log2n) < size)
        ++p->log2n;
    {
        std::lock_guard<std::mutex> lock (plannerLock());
        p->setup = vDSP_create_fftsetup (p->log2n, kFFTRadix2);
    }
    if (p->setup == nullptr)
        throw std::bad_alloc();
    p->realParts.assign ((size_t) size / 2, 0.0f);
    p->imagParts.assign ((size_t) size / 2, 0.0f);
    plans = std::move (p);
}

void RealFft::forward (const float* input, float* spectrum) noexcept
{
    // Accelerate packs the Nyquist bin into the first imaginary part and scales by 2.
    const int half = n / 2;
    DSPSplitComplex split { plans->realParts.data(), plans->imagParts.data() };
    vDSP_ctoz (reinterpret_cast<const DSPComplex*> (input), 2, &split, 1, (vDSP_Length) half);
    vDSP_fft_zrip (plans->setup, &split, 1, plans->log2n, kFFTDirection_Forward);
    spectrum[0] = 0.5f * split.realp[0];
    spectrum[1] = 0.0f;
    spectrum[2 * half] = 0.5f * split.imagp[0];
    spectrum[2 * half + 1] = 0.0f;
    for (int k = 1; k < half; ++k)
    {
        spectrum[2 * k] = 0.5f * split.realp[k];
        spectrum[2 * k + 1] = 0.5f * split.imagp[k];
    }
}

void RealFft::inverse (float* spectrum, float* output) noexcept
{
    // The packed inverse of X gives n times the signal, as FFTW's.
    const int half = n / 2;
    DSPSplitComplex split { plans->realParts.data(), plans->imagParts.data() };
    split.realp[0] = spectrum[0];
    split.imagp[0] = spectrum[2 * half];
    for (int k = 1; k < half; ++k)
    {
        split.realp[k] = spectrum[2 * k];
        split.imagp[k] = spectrum[2 * k + 1];
    }
    vDSP_fft_zrip (plans->setup, &split, 1, plans->log2n, kFFTDirection_Inverse);
    vDSP_ztoc (&split, 1, reinterpret_cast<DSPComplex*> (output), 2, (vDSP_Length) half);
}
#else
void prepare_fft_planner() noexcept
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}

struct RealFft::Plans
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    ~Plans()
    {
        std::lock_guard<std::mutex> lock (plannerLock());
        if (forward != nullptr)
            fftwf_destroy_plan (forward);
        if (inverse != nullptr)
            fftwf_destroy_plan (inverse);
    }
};

RealFft::RealFft (int size) : n (size)
{
    if (! isPowerOfTwo (size))
        throw std::invalid_argument ("RealFft size must be a power of two of at least 2");
    prepare_fft_planner();

    // Planned on buffers aligned like every buffer the transforms will be given later. The plan is
    // estimated, not measured: measuring times candidate algorithms and may pick another one in
    // each process (so the same render would differ in its last bits from run to run), and it
    // costs about half a second on the first preparation. An estimated plan depends only on the
    // size and the machine's instruction set, and was no slower here.
    AlignedFloats samples ((size_t) size, 0.0f), spectrum (2 * (size_t) bins(), 0.0f);
    auto* bins = reinterpret_cast<fftwf_complex*> (spectrum.data());
    auto p = std::make_unique<Plans>();
    {
        std::lock_guard<std::mutex> lock (plannerLock());
        p->forward = fftwf_plan_dft_r2c_1d (size, samples.data(), bins, FFTW_ESTIMATE);
        p->inverse = fftwf_plan_dft_c2r_1d (size, bins, samples.data(), FFTW_ESTIMATE);
    }
    if (p->forward == nullptr || p->inverse == nullptr)
        throw std::runtime_error ("FFTW could not plan a real transform of " + std::to_string (size) + " samples");
    plans = std::move (p);
}

void RealFft::forward (const float* input, float* spectrum) noexcept
{
    // FFTW keeps the input of an out-of-place real-to-complex transform.
    fftwf_execute_dft_r2c (plans->forward, const_cast<float*> (input), reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFft::inverse (float* spectrum, float* output) noexcept
{
    fftwf_execute_dft_c2r (plans->inverse, reinterpret_cast<fftwf_complex*> (spectrum), output);
}
#endif

RealFft::RealFft() noexcept = default;
RealFft::~RealFft() = default;
RealFft::RealFft (RealFft&&) noexcept = default;
RealFft& RealFft::operator= (RealFft&&) noexcept = default;
} // namespace nam
