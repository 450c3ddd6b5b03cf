#pragma once

// What the state and preset targets check after any load: what the plug-in then saves, as a host
// chunk or as a preset file, is something its own reader accepts. A state it took in must never
// come back as one it refuses at the next load.

#include <cstdlib>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/StateFormat.h"

namespace fuzzing
{
/** The processor's saved chunk; stops the run when its own reader refuses it. */
inline juce::MemoryBlock savedChunkReadBack (juce::AudioProcessor& processor, const StateFormat& format)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    if (format.readChunk (saved.getData(), (int) saved.getSize()) == nullptr)
        std::abort();
    return saved;
}

/** Stops the run when `written` (a preset file just saved; the empty file: none) is refused. */
inline void expectPresetReadBack (const juce::File& written, const StateFormat& format)
{
    if (written != juce::File() && format.readPreset (written).xml == nullptr)
        std::abort();
}
} // namespace fuzzing
