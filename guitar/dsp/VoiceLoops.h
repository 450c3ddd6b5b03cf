#pragma once

// The guitar engine's per-sample work: rendering a group of voices into the mix over a chunk. Their
// pitch (glide, vibrato, wheel and detune as read-position steps), the recordings read at those
// steps (Catmull-Rom, with the fade-out at their end), then their envelopes (fade-in, palm mute,
// tone, release) and gains into the mix.
//
// The loops are built once per instruction set (VoiceLoops_portable.cpp, VoiceLoops_avx2.cpp,
// VoiceLoops_avx512.cpp, each including VoiceLoopsImpl.h with its own compiler flags), and every
// build gives the same bits: the loops are element-wise, nothing is contracted into fused
// multiply-adds, and the running sums stay sequential. The engine picks one build when it is made.
//
// Plain functions of their arguments: allocation-free, real-time safe.

#include <cstdint>

#include "guitar/dsp/Voice.h"
#include "cpu/InstructionSets.h"

namespace guitar::voice_loops
{
/** Samples rendered per pass: the wheel, the mix and each voice's per-sample values live on the
    stack. */
inline constexpr int chunkSize = 128;

/** Voices rendered side by side in the loops that carry state from sample to sample. */
inline constexpr int groupSize = 4;

/** Per-render constants shared by the voice loops. */
struct BlockConstants
{
    float muteDecay;
    bool muteOn, toneOn;
    float toneCoef;
    float vibAmount;
    double vibOnset, vibRampScale, vibPhaseStep, wanderCycles;
};

/** Renders `count` (1 to groupSize) voices into sum[0..n), n at most chunkSize, adding each
    sample's voices in the order given; wheelSemitones[0..n) is the pitch wheel's bend. `pitchRatio`
    is the read-position step of an unbent note. Advances each voice's state by the samples it
    sounded and clears its active flag when it ended. */
using RenderGroup = void (*) (const BlockConstants& block, double pitchRatio, Voice* const* voices, int count,
                              float* sum, const float* wheelSemitones, int n) noexcept;

/** The loops built for each instruction set, null where this build has none (it targets another
    processor family). */
[[nodiscard]] cpu::Builds<RenderGroup> renderGroups() noexcept;

namespace detail
{
RenderGroup portableLoops() noexcept;
RenderGroup avx2Loops() noexcept;
RenderGroup avx512Loops() noexcept;
} // namespace detail
} // namespace guitar::voice_loops
