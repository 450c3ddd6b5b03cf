// The table of loops behind SimdKernels, included once per instruction set by
// simd_kernels_<isa>.cpp with NAM_SIMD_NAMESPACE naming that set. Each client's loops live in a
// header of their own: the Linear model's convolution (simd_fir_impl.h), the partitioned engine's
// multiply-add (simd_complex_mac_impl.h) and the LSTM (simd_lstm_impl.h).

#ifndef NAM_SIMD_NAMESPACE
#error "Define NAM_SIMD_NAMESPACE before including simd_kernels_impl.h"
#endif

#include "simd_fir_impl.h"
#include "simd_kernels.h"
#include "simd_lstm_impl.h"
#include "simd_complex_mac_impl.h"

namespace nam::simd_detail::NAM_SIMD_NAMESPACE
{
const SimdKernels kernels {
    .fir_frames = firFrames,
    .complex_mac = complexMac,
    .lstm_steps = lstmSteps,
    .lstm_head = lstmHead,
};
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE
