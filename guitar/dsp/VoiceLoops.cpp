#include "guitar/dsp/VoiceLoops.h"

namespace guitar::voice_loops
{
namespace
{
// The AVX-512 loops are built with the extensions beyond AVX-512F that every AVX-512 processor but
// the Xeon Phi has.
bool runsAvx512Extensions() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw")
           && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512cd");
#else
    return false;
#endif
}
} // namespace

RenderGroup renderGroupFor (nam::Isa isa) noexcept
{
    switch (isa)
    {
        case nam::Isa::portable: return detail::portableLoops();
        case nam::Isa::avx2: return detail::avx2Loops();
        case nam::Isa::avx512: return runsAvx512Extensions() ? detail::avx512Loops() : nullptr;
    }
    return detail::portableLoops();
}
} // namespace guitar::voice_loops
