#pragma once

// The runtime's vectorised inner loops outside the WaveNet fast path: the direct convolution of the
// Linear model, the partitioned engine's spectral multiply-add, and the LSTM's time steps and head.
// Each instruction set has its own build of the loops (simd_kernels_portable.cpp,
// simd_kernels_avx2.cpp, both including simd_kernels_impl.h); `simd_kernels()` picks one set for
// the processor once.
//
// Every loop is a plain function of its arguments: callable from any thread, allocation-free,
// real-time safe.

#include <cstdint>

#include "cpu/InstructionSets.h"

namespace nam
{
struct SimdKernels
{
    /** dst[t] = (accumulate ? dst[t] : 0) + sum over k < length of kernel[k] * x[t + k], for
        t < n. Each frame sums in tap order, so the result for a frame never depends on n; 64
        frames are in flight at once, the rest one tile width after another. */
    void (*fir_frames) (const float* kernel, int length, const float* x, float* dst, int n, bool accumulate);

    /** The partitioned engine's complex multiply-add over a delay line of interleaved spectra
        (real, imaginary): for floats [begin, end) and partitions p = 0, 1 ... partitions - 1 in
        that order, with slot s = newest - p (plus partitions when negative), two sums per float
        j, c = coef + p stride, v = x + s stride:
            a[j] = sum of c[j & ~1] * v[j]    (the coefficient's real part)
            b[j] = sum of c[j | 1] * v[j]     (its imaginary part)
        then out[2k] = a[2k] - b[2k + 1] and out[2k + 1] = a[2k + 1] + b[2k]: the complex product
        summed, with no swapped or doubled copies stored. begin and end are multiples of 32 (spectra
        are padded with zeros), so every float's sums run over all partitions in order and the
        result never depends on how a job's range is split. out is written, not added to. */
    void (*complex_mac) (float* out, const float* coef, const float* x, int stride, int partitions, int newest,
                         int begin, int end);

    /** `frames` time steps of an LSTM layer with `inputs` inputs and `hidden` units, each on the
        hidden state the one before wrote, with no call and no copy between them: frame t reads its
        inputs x at x + t xStride and the hidden state h at states + t stride, and writes its new
        hidden state to states + (t + 1) stride; the cell state carries on in `cell`. stride is a
        whole number of tiles. A frame's results do not depend on how many frames the call runs.

        A step: gate sums = bias + weights x (x, h), for the gates input i, forget f, candidate g
        and output o; cell = sigmoid (f) cell + tanh (g) sigmoid (i); h = tanh (cell) sigmoid (o).
        The functions are accurate to a few ulp of the standard ones. Each gate sum is one or more
        chains of one multiply-add per column, added at the end: the first takes the bias and the
        inputs, and the hidden state's columns go to the chains in turn. How many chains depends
        only on the sizes and the instruction set.

        The weights are packed by tiles of eight units (kLstmTileUnits): tile j holds, for each
        column (the bias, then the inputs, then the hidden state), the four gates' (input, forget,
        candidate, output) values for units 8j ... 8j + 7, 32 floats; units past `hidden` are zero.
        cell and the states hold whole tiles. Weights on a 64-byte boundary are read fastest. */
    void (*lstm_steps) (const float* packed, int inputs, int hidden, const float* x, int xStride, int frames,
                        float* states, int stride, float* cell);

    /** The LSTM's linear head over a block of hidden states: for k < outputs and t < frames,
        out[k][offset + t] = bias[k] + sum over u < stride of weights[k stride + u] states[t stride + u].
        stride is a whole number of tiles (kLstmTileUnits) and the padding is zero in the rows or
        in the states. Each output sums in a fixed order that depends only on stride and the
        instruction set. */
    void (*lstm_head) (const float* weights, const float* bias, int outputs, const float* states, int stride,
                       int frames, float* const* out, int offset);
};

/** Units per tile of the packed LSTM weights (SimdKernels::lstm_steps). */
inline constexpr int kLstmTileUnits = 8;

/** The loops for `isa`, else the next narrower ones this processor runs (AVX-512 gets the AVX2 loops). */
[[nodiscard]] const SimdKernels& simd_kernels_for (cpu::Isa isa) noexcept;

/** The widest set this processor runs. */
[[nodiscard]] const SimdKernels& simd_kernels() noexcept;

/** The instruction set simd_kernels() was built for (AVX-512 processors run the AVX2 loops). */
[[nodiscard]] cpu::Isa simd_kernels_isa() noexcept;

namespace simd_detail
{
const SimdKernels& portable_kernels() noexcept;
/** nullptr where the build has no AVX2 loops (not x86-64). */
const SimdKernels* avx2_kernels() noexcept;
} // namespace simd_detail
} // namespace nam
