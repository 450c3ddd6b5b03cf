// Any bytes as a guitar user-preset file, through the processor's preset-loading entry; a preset
// saved then is read back.

#include "GuitarUnderFuzz.h"
#include "SavedStateCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzing::guitarUnderFuzz();
    const auto file = fuzzing::scratchFolder() / "guitar-presets" / "Fuzzed.ktpreset";
    fuzzing::writeInput (file, data, size);
    (void) processor.loadUserPreset (juce::File (file.string()));
    fuzzing::playAFewBlocks (processor);

    const auto saved = processor.saveUserPreset (juce::File ((fuzzing::scratchFolder() / "guitar-presets" / "Saved.ktpreset").string()));
    fuzzing::expectPresetReadBack (saved, GuitarProcessor::stateFormat());
    return 0;
}
