#pragma once

// Counts heap allocations and frees made by the calling thread inside a scope: operator new and
// delete as well as malloc, calloc, realloc, free and the aligned forms (Eigen and some libraries
// skip operator new). Not available under AddressSanitizer or ThreadSanitizer, which own malloc;
// tests then skip.

#include <cstddef>

namespace testing_support
{
/** True when this build can count allocations. */
bool allocationCountingAvailable();

class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t allocations() const;
    std::size_t frees() const;

private:
    std::size_t startAllocations, startFrees;
    bool wasCounting;
};
} // namespace testing_support

/** Skips the current test when allocations cannot be counted in this build. */
#define SKIP_WITHOUT_ALLOCATION_COUNTING()                \
    if (! testing_support::allocationCountingAvailable()) \
    GTEST_SKIP() << "allocation counting is not available in sanitizer builds"
