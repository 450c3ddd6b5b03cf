#pragma once

// Loading a file into one of the effect's slots: the file check, the capture's model, its checks and
// loudness measurement, the cabinet response's check, and the hand-over to the signal chain.

#include <juce_core/juce_core.h>

#include "amp/plugin/EffectHost.h"
#include "amp/dsp/SignalChain.h"

/** Runs on the loading thread (never the audio thread); the caller serialises loads. Failures leave
    the slot unchanged and return the reason. */
class SlotLoader
{
public:
    /** Capture files larger than this are refused before anything reads them: nothing a capture
        needs comes close, and a huge file would stall the loading thread for long. (A cabinet's
        limits are CabinetResponse's.) */
    static constexpr juce::int64 maxCaptureFileBytes = 256ll << 20;

    explicit SlotLoader (SignalChain& chain) : chain (chain) {}

    /** Loads `file` into `slot` and hands it to the chain; empty on success, else the message. */
    [[nodiscard]] juce::String load (EffectSlots::Slot slot, const juce::File& file);

    /** Empties a slot: a capture leaves at the audio thread's next hand-over, the cabinet stage
        stops at once. */
    void clear (EffectSlots::Slot slot);

private:
    [[nodiscard]] juce::String loadCabinet (const juce::File& file);
    [[nodiscard]] juce::String loadCapture (CaptureSlot& slot, const juce::File& file);

    SignalChain& chain;
};
