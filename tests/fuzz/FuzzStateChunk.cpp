// Any bytes as a host's state chunk, through the processor's public entry; what it saves then is
// read back.

#include "ProcessorUnderFuzz.h"
#include "SavedStateCheck.h"
#include "amp/plugin/EffectState.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzing::processorUnderFuzz();
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;
    processor.setStateInformation (data, (int) size);
    fuzzing::playOneBlock (processor);
    (void) fuzzing::savedChunkReadBack (processor, effectstate::format());
    return 0;
}
