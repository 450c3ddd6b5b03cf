/*
 * Allocates the fade's three scratch buffers up front, so `process` can run without allocating.
 */
#include "amp/dsp/Crossfade.h"

void Crossfade::prepare (double sampleRate, int maxBlock)
{
    dry.assign ((size_t) maxBlock, 0.0f);
    faded.assign ((size_t) maxBlock, 0.0f);
    gains.assign ((size_t) maxBlock, 0.0f);
    gain.reset (sampleRate, seconds);
    gain.setCurrentAndTargetValue (0.0f);
}
