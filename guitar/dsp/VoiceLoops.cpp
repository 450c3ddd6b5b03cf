/*
 * Gathers the render loops built per instruction set, portable first, widest last.
 */
#include "guitar/dsp/VoiceLoops.h"

namespace guitar::voice_loops
{
cpu::Builds<RenderGroup> renderGroups() noexcept
{
    return { detail::portableLoops(), detail::avx2Loops(), detail::avx512Loops() };
}
} // namespace guitar::voice_loops
