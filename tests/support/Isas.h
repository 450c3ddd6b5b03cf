#pragma once

// The instruction sets this processor runs, for tests that run every build of a set of loops.

#include <vector>

#include "nam/isa.h"

namespace testing_support
{
inline std::vector<nam::Isa> supportedIsas()
{
    std::vector<nam::Isa> result;
    for (auto isa : { nam::Isa::portable, nam::Isa::avx2, nam::Isa::avx512 })
        if (nam::isa_supported (isa))
            result.push_back (isa);
    return result;
}
} // namespace testing_support
