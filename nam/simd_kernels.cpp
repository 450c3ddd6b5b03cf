#include "simd_kernels.h"

namespace nam
{
namespace
{
// There are no AVX-512 loops here, so AVX-512 processors run the AVX2 ones: these loops are bound
// by memory and by the transcendental functions' dependency chains, not by the vector width.
cpu::Chosen<const SimdKernels*> chosen_for (cpu::Isa isa) noexcept
{
    const cpu::Builds<const SimdKernels*> builds { &simd_detail::portable_kernels(), simd_detail::avx2_kernels(), nullptr };
    return cpu::widestBuild (builds, isa);
}

const cpu::Chosen<const SimdKernels*>& chosen() noexcept
{
    static const auto best = chosen_for (cpu::widest());
    return best;
}
} // namespace

const SimdKernels& simd_kernels_for (cpu::Isa isa) noexcept
{
    return *chosen_for (isa).loops;
}

cpu::Isa simd_kernels_isa() noexcept
{
    return chosen().isa;
}

const SimdKernels& simd_kernels() noexcept
{
    return *chosen().loops;
}
} // namespace nam
