// Any bytes as a user-preset file, through the processor's preset-loading entry.

#include "ProcessorUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzing::processorUnderFuzz();
    const auto file = fuzzing::scratchFolder() / "presets" / "Fuzzed.ktpreset";
    fuzzing::writeInput (file, data, size);
    (void) processor.loadUserPreset (juce::File (file.string()));
    fuzzing::playOneBlock (processor);
    return 0;
}
