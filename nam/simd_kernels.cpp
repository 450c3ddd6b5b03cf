#include "simd_kernels.h"

namespace nam
{
const SimdKernels& simd_kernels_for (Isa isa) noexcept
{
    // The AVX-512 processors run the AVX2 loops here: these loops are bound by memory and by the
    // transcendental functions' dependency chains, not by the vector width.
    if (isa != Isa::portable && isa_supported (isa))
        if (const auto* kernels = simd_detail::avx2_kernels())
            return *kernels;
    return simd_detail::portable_kernels();
}

Isa simd_kernels_isa() noexcept
{
    return &simd_kernels() == &simd_detail::portable_kernels() ? Isa::portable : Isa::avx2;
}

const SimdKernels& simd_kernels() noexcept
{
    static const SimdKernels& chosen = simd_kernels_for (best_isa());
    return chosen;
}
} // namespace nam
