// The voice loops for AVX2; this file alone is built with those flags.
#if defined(__x86_64__) && defined(__AVX2__)
#define GUITAR_VOICE_LOOPS_NAMESPACE avx2_loops
#define GUITAR_VOICE_LOOPS_ACCESSOR avx2Loops
#include "guitar/dsp/VoiceLoopsImpl.h"
#else
#include "guitar/dsp/VoiceLoops.h"

guitar::voice_loops::RenderGroup guitar::voice_loops::detail::avx2Loops() noexcept { return nullptr; }
#endif
