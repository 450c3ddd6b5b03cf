#pragma once

// The instruction sets the runtime's inner loops are built for, and the one place that asks the
// processor which of them it runs. Kernels are built once per instruction set, each in its own file
// with its own compiler flags (files ending in _avx2.cpp or _avx512.cpp); callers choose the set
// once, when a model is built, and switch on it per call. The rest of the build stays baseline
// x86-64.

namespace nam
{
enum class Isa
{
    portable,
    avx2, // AVX2 with FMA
    avx512 // AVX-512F with FMA
};

/** True when this processor runs loops built for `isa` (portable always). Thread-safe. */
[[nodiscard]] bool isa_supported (Isa isa) noexcept;

/** The widest instruction set this processor runs, asked once per process. Thread-safe. */
[[nodiscard]] Isa best_isa() noexcept;

/** "portable", "avx2" or "avx512". */
[[nodiscard]] const char* isa_name (Isa isa) noexcept;
} // namespace nam
