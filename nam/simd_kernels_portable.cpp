// The vectorised loops for baseline x86-64 (or whatever the build targets).
#define NAM_SIMD_NAMESPACE portable_loops
#include "simd_kernels_impl.h"

namespace nam::simd_detail
{
const SimdKernels& portable_kernels() noexcept { return portable_loops::kernels; }
} // namespace nam::simd_detail
