/*
 * Asks the processor at run time, through the compiler's built-ins, which instruction sets it can
 * run, and keeps the widest answer for the life of the process. Builds for other targets report
 * only the portable loops.
 */
#include "isa.h"

namespace nam
{
bool isa_supported (Isa isa) noexcept
{
    switch (isa)
    {
        case Isa::portable: return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        case Isa::avx2: return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case Isa::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx2")
                   && __builtin_cpu_supports ("fma");
#else
        case Isa::avx2:
        case Isa::avx512: return false;
#endif
    }
    return false;
}

Isa best_isa() noexcept
{
    static const Isa best = [] {
        // Widest first, because a processor that passes the AVX-512 test passes the AVX2 one too.
        if (isa_supported (Isa::avx512))
            return Isa::avx512;
        if (isa_supported (Isa::avx2))
            return Isa::avx2;
        return Isa::portable;
    }();
    return best;
}

const char* isa_name (Isa isa) noexcept
{
    switch (isa)
    {
        case Isa::portable: return "portable";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "portable";
}
} // namespace nam
