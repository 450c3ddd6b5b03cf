// Any bytes as a host's state chunk for the guitar: restore, play a few blocks with the pedal and
// the pitch wheel, save (what is saved must be read back), and restore what was saved.

#include "GuitarUnderFuzz.h"
#include "SavedStateCheck.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzing::guitarUnderFuzz();
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;
    processor.setStateInformation (data, (int) size);
    fuzzing::playAFewBlocks (processor);

    const auto saved = fuzzing::savedChunkReadBack (processor, GuitarProcessor::stateFormat());
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    fuzzing::playAFewBlocks (processor);
    return 0;
}
