#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cpu/InstructionSets.h"

namespace
{
using cpu::Isa;

// The choice depends on the builds there are and on what the processor runs; both are given here,
// so every case is checked whatever this processor is.
TEST (InstructionSets, TheWidestBuildThereIsAndRunsIsChosenElseTheNextNarrower)
{
    struct Case
    {
        Isa atMost;
        std::array<bool, cpu::isaCount> built; // portable, avx2, avx512
        Isa processorRuns; // it runs this and every narrower set
        Isa expected;
    };
    const Case cases[] = {
        { Isa::avx512, { true, true, true }, Isa::avx512, Isa::avx512 },
        { Isa::avx2, { true, true, true }, Isa::avx512, Isa::avx2 }, // a test asks for narrower loops
        { Isa::portable, { true, true, true }, Isa::avx512, Isa::portable },
        { Isa::avx512, { true, true, false }, Isa::avx512, Isa::avx2 }, // no AVX-512 loops written
        { Isa::avx512, { true, true, true }, Isa::avx2, Isa::avx2 }, // an AVX2 processor
        { Isa::avx512, { true, true, true }, Isa::portable, Isa::portable }, // neither
        { Isa::avx512, { true, false, false }, Isa::avx512, Isa::portable }, // built for another family
        { Isa::avx512, { true, false, true }, Isa::avx512, Isa::avx512 },
        { Isa::avx512, { true, false, true }, Isa::avx2, Isa::portable },
    };
    for (const auto& c : cases)
    {
        const auto usable = [&] (Isa isa) { return c.built[(size_t) isa] && (int) isa <= (int) c.processorRuns; };
        EXPECT_EQ (cpu::widestUsable (c.atMost, usable), c.expected)
            << "at most " << cpu::name (c.atMost) << ", processor runs " << cpu::name (c.processorRuns) << ", built "
            << c.built[0] << c.built[1] << c.built[2];
    }
}
} // namespace
