#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace nam
{
/** Storage that starts on a 64-byte boundary (a cache line, and a whole vector of every width the
    runtime uses): the FFT's buffers, and weights that vector loops read in whole vectors. */
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    AlignedAllocator() noexcept = default;
    template <typename U>
    AlignedAllocator (const AlignedAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }

    template <typename U>
    bool operator== (const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
};

using AlignedFloats = std::vector<float, AlignedAllocator<float>>;
} // namespace nam
