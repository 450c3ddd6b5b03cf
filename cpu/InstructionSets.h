#pragma once

// The instruction sets the project's inner loops are built for, the one place that asks the
// processor which of them it runs, and the one rule for choosing among the builds of a set of
// loops. Loops are built once per instruction set, each in its own file with its own compiler flags
// (files ending in _avx2.cpp or _avx512.cpp); a caller chooses one build when it builds a model or
// an engine and calls it through a pointer from then on. The rest of the build stays baseline
// x86-64. Plain C++ without the framework: the model runtime, the guitar's engine and the effect's
// resampler use it.

#include <array>
#include <cstddef>

namespace cpu
{
enum class Isa
{
    portable,
    /** AVX2 with FMA. */
    avx2,
    /** AVX-512 Foundation with the extensions every AVX-512 processor but the Xeon Phi has (VL,
        BW, DQ and CD: masked 128- and 256-bit operations), with AVX2 and FMA. */
    avx512
};

inline constexpr std::size_t isaCount = 3;

/** True when this processor runs loops built for `isa` (portable always). Thread-safe. */
[[nodiscard]] bool runs (Isa isa) noexcept;

/** The widest instruction set this processor runs, asked once per process. Thread-safe. */
[[nodiscard]] Isa widest() noexcept;

/** "portable", "avx2" or "avx512". */
[[nodiscard]] const char* name (Isa isa) noexcept;

/** The widest instruction set at most `atMost` for which `usable` is true, else the next narrower;
    portable when none is. */
template <typename Usable>
[[nodiscard]] constexpr Isa widestUsable (Isa atMost, Usable&& usable)
{
    for (auto i = (int) atMost; i > (int) Isa::portable; --i)
        if (usable ((Isa) i))
            return (Isa) i;
    return Isa::portable;
}

/** One build of a set of loops (a function or a table of functions, as a pointer) per instruction
    set, in the order of Isa: null where the build has none (it targets another processor family, or
    no loops were written for that width). The portable build always exists. */
template <typename Loops>
using Builds = std::array<Loops, isaCount>;

template <typename Loops>
struct Chosen
{
    Isa isa;
    Loops loops;
};

/** The build to run: the widest at most `atMost` that exists and this processor runs, else the
    next narrower, the portable one at the end. */
template <typename Loops>
[[nodiscard]] Chosen<Loops> widestBuild (const Builds<Loops>& builds, Isa atMost = widest()) noexcept
{
    const auto isa = widestUsable (atMost, [&] (Isa i) { return builds[(std::size_t) i] != nullptr && runs (i); });
    return { isa, builds[(std::size_t) isa] };
}

/** The build for `isa` itself, or null when there is none or this processor does not run it: for
    tests and benches that compare the builds with each other. */
template <typename Loops>
[[nodiscard]] Loops exactBuild (const Builds<Loops>& builds, Isa isa) noexcept
{
    return runs (isa) ? builds[(std::size_t) isa] : nullptr;
}
} // namespace cpu
