// The voice loops for baseline x86-64 (or whatever the build targets).
#define GUITAR_VOICE_LOOPS_NAMESPACE portable_loops
#define GUITAR_VOICE_LOOPS_ACCESSOR portableLoops
#include "guitar/dsp/VoiceLoopsImpl.h"
