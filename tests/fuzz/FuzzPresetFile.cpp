// Any bytes as a user-preset file, through the processor's preset-loading entry; a preset saved
// then is read back.

#include "ProcessorUnderFuzz.h"
#include "SavedStateCheck.h"
#include "amp/plugin/EffectState.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzing::processorUnderFuzz();
    const auto file = fuzzing::scratchFolder() / "presets" / "Fuzzed.ktpreset";
    fuzzing::writeInput (file, data, size);
    (void) processor.loadUserPreset (juce::File (file.string()));
    fuzzing::playOneBlock (processor);

    const juce::File saved ((fuzzing::scratchFolder() / "presets" / "Saved.ktpreset").string());
    processor.saveUserPreset (saved);
    fuzzing::expectPresetReadBack (processor.lastError.get().isEmpty() ? saved : juce::File(), effectstate::format());
    return 0;
}
