#pragma once

// The instruction sets this processor runs, for tests that run every build of a set of loops.

#include <vector>

#include "cpu/InstructionSets.h"

namespace testing_support
{
inline std::vector<cpu::Isa> supportedIsas()
{
    std::vector<cpu::Isa> result;
    for (auto isa : { cpu::Isa::portable, cpu::Isa::avx2, cpu::Isa::avx512 })
        if (cpu::runs (isa))
            result.push_back (isa);
    return result;
}
} // namespace testing_support
