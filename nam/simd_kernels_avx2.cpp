// The vectorised loops for AVX2 with FMA; this file alone is built with those flags.
#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#define NAM_SIMD_NAMESPACE avx2_loops
#include "simd_kernels_impl.h"

namespace nam::simd_detail
{
const SimdKernels* avx2_kernels() noexcept { return &avx2_loops::kernels; }
} // namespace nam::simd_detail
#else
#include "simd_kernels.h"

namespace nam::simd_detail
{
const SimdKernels* avx2_kernels() noexcept { return nullptr; }
} // namespace nam::simd_detail
#endif
