#pragma once

// The converter's runs over rational output phases, built once per instruction set
// (SincResampler_portable.cpp, SincResampler_avx2.cpp), each file with its own compiler flags;
// SincResampler::prepare picks the run for its ratio and instruction set once.

#include <cstdint>

#include "cpu/InstructionSets.h"

namespace resampler_loops
{
/** While index + 32 < available: writes the product of the 64-tap filter of `phase` (filters:
    phaseCount rows of 64) with x[index - 31 ... index + 32] to out, then advances phase by
    phaseStep, carrying whole steps into index. Returns the count written; index and phase are left
    at the next output's position. Every output rounds alike wherever it falls in a call. */
using PhaseRun = int (*) (const float* filters, int phaseCount, int phaseStep, const float* x, int64_t available,
                          int64_t& index, int& phase, float* out) noexcept;

/** The baseline run for the ratio phaseStep / phaseCount. */
PhaseRun portableRun (int phaseStep, int phaseCount) noexcept;

/** The AVX2 run for the ratio; nullptr where the build has no AVX2 loops (not x86-64). */
PhaseRun avx2Run (int phaseStep, int phaseCount) noexcept;

/** The run built for `isa`, else the next narrower one this processor runs (AVX-512 gets the AVX2
    run). */
PhaseRun runFor (cpu::Isa isa, int phaseStep, int phaseCount) noexcept;
} // namespace resampler_loops
