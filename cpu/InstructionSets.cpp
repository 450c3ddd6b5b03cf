/*
 * Asks the processor, through the compiler's feature builtins, which builds of the loops it can
 * run, and keeps the widest for later callers.
 */
#include "cpu/InstructionSets.h"

namespace cpu
{
bool runs (Isa isa) noexcept
{
    switch (isa)
    {
        case Isa::portable: return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        // Both features are needed, since loops built for this set may use either.
        case Isa::avx2: return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case Isa::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                   && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq")
                   && __builtin_cpu_supports ("avx512cd") && __builtin_cpu_supports ("avx2")
                   && __builtin_cpu_supports ("fma");
#else
        case Isa::avx2:
        case Isa::avx512: return false;
#endif
    }
    return false;
}

Isa widest() noexcept
{
    // Tries avx512, then avx2, then settles for portable; the static's initialisation runs once,
    // even when threads make the first call together.
    static const Isa best = widestUsable (Isa::avx512, runs);
    return best;
}

const char* name (Isa isa) noexcept
{
    switch (isa)
    {
        case Isa::portable: return "portable";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    // Reached only by a value outside the enumerators.
    return "portable";
}
} // namespace cpu
