/*
 * Replaces malloc and its relatives with versions that count and then forward to glibc's own
 * __libc_ functions. The totals are kept per thread and move only while an AllocationCounter is
 * alive on that thread; the object reports how far they moved since it was built, so it must be
 * read on the thread that made it. In sanitizer builds the replacements are left out.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#include "Sanitizers.h"

#if KESTRUNE_SANITIZED_BUILD
#define KESTRUNE_COUNT_ALLOCATIONS 0
#else
#define KESTRUNE_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Constant initial values, so malloc can read these at any moment without running an initialiser.
thread_local bool counting = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocationCount;
}

inline void noteFree (void* p)
{
    if (counting && p != nullptr)
        ++freeCount;
}
} // namespace

namespace testing_support
{
bool allocationCountingAvailable() { return KESTRUNE_COUNT_ALLOCATIONS != 0; }

AllocationCounter::AllocationCounter()
    : startAllocations (allocationCount), startFrees (freeCount), wasCounting (counting)
{
    counting = true;
}

// Puts back the earlier state rather than false, so an inner counter that ends leaves an outer one
// counting.
AllocationCounter::~AllocationCounter() { counting = wasCounting; }

std::size_t AllocationCounter::allocations() const { return allocationCount - startAllocations; }
std::size_t AllocationCounter::frees() const { return freeCount - startFrees; }
} // namespace testing_support

#if KESTRUNE_COUNT_ALLOCATIONS
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Counts as one allocation even when the block moves; the old block's release is not
        // counted as a free.
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        noteFree (p);
        __libc_free (p);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        void* p = __libc_memalign (alignment, size);
        // Failure is reported by the return value, and *out is left untouched.
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
}

// operator new and delete go through malloc and free above, so each is counted once.
#endif
