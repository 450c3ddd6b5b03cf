// The voice loops for AVX-512 (four times as wide as baseline x86-64); this file alone is built
// with those flags.
#if defined(__x86_64__) && defined(__AVX512F__)
#define GUITAR_VOICE_LOOPS_NAMESPACE avx512_loops
#define GUITAR_VOICE_LOOPS_ACCESSOR avx512Loops
#include "guitar/dsp/VoiceLoopsImpl.h"
#else
#include "guitar/dsp/VoiceLoops.h"

guitar::voice_loops::RenderGroup guitar::voice_loops::detail::avx512Loops() noexcept { return nullptr; }
#endif
