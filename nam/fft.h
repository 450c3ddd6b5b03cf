#pragma once

// The real FFT of the runtime, from a well-kept library: FFTW 3 (single precision) on Linux and
// other systems, Accelerate on macOS. One small interface, used by the partitioned convolution
// engine (long Linear captures and the effect's cabinet).
//
// Plans are estimated, never measured, so that a transform computes the same bits in every process
// on one machine: offline renders are repeatable, and preparing takes milliseconds.
//
// Threads: constructing and destroying a RealFft plans and frees (allocating, taking the planner's
// lock): never on the audio thread. The transforms allocate nothing and take no lock; one object
// runs one transform at a time (macOS keeps its scratch in the object), different objects run in
// parallel freely. Buffers handed to a transform are AlignedFloats, as the plans were made for.

#include <cstddef>
#include <memory>
#include <vector>

#include "aligned.h"

namespace nam
{
/** Makes the FFT library's planner safe to call from several threads at once (it is not by
    itself: planning is serialised behind one lock). RealFft calls it before its first plan. */
void prepare_fft_planner() noexcept;

class RealFft
{
public:
    /** An empty transform, to be assigned a planned one. */
    RealFft() noexcept;
    /** Plans the transforms of `size` samples (a power of two, at least 2; else
        std::invalid_argument). Allocates; never on the audio thread. */
    explicit RealFft (int size);
    ~RealFft();

    RealFft (RealFft&&) noexcept;
    RealFft& operator= (RealFft&&) noexcept;
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    [[nodiscard]] int size() const noexcept { return n; }
    /** Non-negative-frequency bins: size() / 2 + 1. */
    [[nodiscard]] int bins() const noexcept { return n / 2 + 1; }

    /** input: size() samples; spectrum: bins() complex values, interleaved (real, imaginary), with
        e^(-2 pi i jk / n) and no scaling. Both 64-byte aligned and distinct; input is kept. */
    void forward (const float* input, float* spectrum) noexcept;

    /** The unscaled inverse: size() times the signal whose spectrum is given. The imaginary parts
        of the first and last bin are ignored. spectrum (bins() complex values) is used as scratch
        and left undefined; output: size() samples. Both 64-byte aligned and distinct. */
    void inverse (float* spectrum, float* output) noexcept;

private:
    struct Plans;
    std::unique_ptr<Plans> plans;
    int n = 0;
};
} // namespace nam
