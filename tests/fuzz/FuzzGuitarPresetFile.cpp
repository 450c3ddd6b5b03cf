// Any bytes as a guitar user-preset file, through the processor's preset-loading entry.

#include "GuitarUnderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzing::guitarUnderFuzz();
    const auto file = fuzzing::scratchFolder() / "guitar-presets" / "Fuzzed.ktpreset";
    fuzzing::writeInput (file, data, size);
    processor.loadUserPreset (juce::File (file.string()));
    fuzzing::playAFewBlocks (processor);
    return 0;
}
