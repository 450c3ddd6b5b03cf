/*
 * Maps an instruction set to the voice loops built for it, with the portable loops for any other
 * value.
 */
#include "guitar/VoiceLoops.h"

namespace guitar::voice_loops
{
RenderGroup renderGroupFor (nam::Isa isa) noexcept
{
    switch (isa)
    {
        case nam::Isa::portable: return detail::portableLoops();
        case nam::Isa::avx2: return detail::avx2Loops();
        case nam::Isa::avx512: return detail::avx512Loops();
    }
    return detail::portableLoops();
}
} // namespace guitar::voice_loops
