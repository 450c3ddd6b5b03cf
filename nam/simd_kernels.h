#pragma once

// The runtime's vectorised inner loops outside the WaveNet fast path: the direct convolution of the
// Linear model, the partitioned engine's spectral multiply-add, and the LSTM's time steps and head.
// Each instruction set has its own build of simd_kernels_impl.h (simd_kernels_portable.cpp,
// simd_kernels_avx2.cpp); `simd_kernels()` picks one set for the processor once.
//
// Every loop is a plain function of its arguments: callable from any thread, allocation-free,
// real-time safe.

#include <cstdint>

#include "isa.h"

namespace nam
{
struct SimdKernels
{
    /** dst[t] = (accumulate ? dst[t] : 0) + sum over k < length of kernel[k] * x[t + k], for
        t < n. Each frame sums in tap order, so the result for a frame never depends on n. */
    void (*convolve_frames) (const float* kernel, int length, const float* x, float* dst, int n, bool accumulate);

    /** The partitioned engine's complex multiply-add over a delay line of spectra, on interleaved
        spectra written as two real products so that it vectorises in any width: for k in
        [begin, end) and partitions p = 0, 1 ... partitions - 1 in that order, with slot s = newest
        - p (plus partitions when negative):
        acc[k] += re2[p stride + k] * x[s stride + k] + im2[p stride + k] * xs[s stride + k].
        re2 holds each coefficient's real part twice, im2 its imaginary part as (-im, +im), x the
        spectra and xs the spectra with every bin's real and imaginary part swapped. begin and end
        are multiples of 32 (spectra are padded), so each float's sum runs over all partitions in
        order and the result never depends on how a job's range is split. */
    void (*spectrum_mac) (float* acc, const float* re2, const float* im2, const float* x, const float* xs, int stride,
                          int partitions, int newest, int begin, int end);

    /** As convolve_frames, the same rounding to the bit (every frame sums in tap order), with more
        frames in flight at once: the fast loop for long kernels and blocks. */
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

    /** sum over j < n of a[j] * b[j], n a multiple of 32, in a fixed order of partial sums. */
    float (*dot_product) (const float* a, const float* b, int n);

    /** A polyphase resampler's run: while index + 32 < available, writes the product of the
        64-tap filter of `phase` (filters: phaseCount rows of 64) with x[index - 31 ... index + 32]
        to out, then advances phase by phaseStep, carrying whole steps into index. Returns the
        count written; index and phase are left at the next output's position. */
    int (*polyphase) (const float* filters, int phaseCount, int phaseStep, const float* x, int64_t available,
                      int64_t& index, int& phase, float* out);

    /** The LSTM cell update for `hidden` units from the gate sums (input, forget, candidate,
        output; `hidden` values each): cell = sigmoid (f) * cell + tanh (g) * sigmoid (i); h =
        tanh (cell) * sigmoid (o). The functions are accurate to a few ulp of the standard ones.
        The gate sums are overwritten with the gates. */
    void (*lstm_update) (float* gate_sums, float* cell, float* hidden_state, int hidden);

    /** One time step of an LSTM layer with `inputs` inputs x and `hidden` units: gate sums =
        bias + weights x (x, h), then the cell update of lstm_update, writing the new cell state
        over `cell` and the new hidden state to hNext (not h). Each gate sum is one or more
        chains of one multiply-add per column, added at the end: the first takes the bias and the
        inputs, and the hidden state's columns go to the chains in turn. How many chains depends
        only on the sizes and the instruction set, so a unit's result never depends on the call.

        The weights are packed by tiles of eight units (kLstmTileUnits): tile j holds, for each
        column (the bias, then the inputs, then the hidden state), the four gates' (input, forget,
        candidate, output) values for units 8j ... 8j + 7, 32 floats; units past `hidden` are zero.
        cell and hNext hold whole tiles. Weights on a 64-byte boundary are read fastest. */
    void (*lstm_step) (const float* packed, int inputs, int hidden, const float* x, const float* h, float* cell,
                       float* hNext);

    /** `frames` time steps of lstm_step in a row, each on the hidden state the one before wrote,
        with no call and no copy between them: frame t reads its inputs at x + t xStride and the
        hidden state at states + t stride, and writes its new hidden state to states + (t + 1)
        stride; the cell state carries on in `cell`. stride is a whole number of tiles. Each frame's
        results are lstm_step's to the bit. */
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

/** Units per tile of the packed LSTM weights (SimdKernels::lstm_step). */
inline constexpr int kLstmTileUnits = 8;

/** The loops built for `isa`; isa must be supported by this processor (isa_supported). */
[[nodiscard]] const SimdKernels& simd_kernels_for (Isa isa) noexcept;

/** The widest set this processor runs. */
[[nodiscard]] const SimdKernels& simd_kernels() noexcept;

/** The instruction set simd_kernels() was built for (AVX-512 processors run the AVX2 loops). */
[[nodiscard]] Isa simd_kernels_isa() noexcept;

namespace simd_detail
{
const SimdKernels& portable_kernels() noexcept;
/** nullptr where the build has no AVX2 loops (not x86-64). */
const SimdKernels* avx2_kernels() noexcept;
} // namespace simd_detail
} // namespace nam
