#pragma once

// One effect processor for a whole fuzzing or replay run, as a host holds one instance: prepared
// for 48 kHz in blocks of 256, in a small library of its own (one pack with a one-tap capture and
// one impulse response), with no environment hooks.

#include "FuzzInput.h"

#include <cstdlib>
#include <memory>

#include <juce_events/juce_events.h>

#include "amp/plugin/PluginProcessor.h"

namespace fuzzing
{
inline KestruneProcessor& processorUnderFuzz()
{
    struct Instance
    {
        Instance()
        {
            const auto library = scratchFolder() / "library";
            const char capture[] = R"({"version": "0.5.4", "architecture": "Linear", "sample_rate": 48000,)"
                                   R"( "config": {"receptive_field": 2, "bias": false}, "weights": [0.5, 0.25]})";
            writeInput (library / "amps" / "Plexi Pack" / "x.nam", reinterpret_cast<const uint8_t*> (capture), sizeof (capture) - 1);
            ::setenv ("KESTRUNE_LIBRARY", library.c_str(), 1);
            ::setenv ("XDG_CONFIG_HOME", (scratchFolder() / "config").c_str(), 1);
            ::setenv ("HOME", (scratchFolder() / "home").c_str(), 1);
            for (const char* hook : { "KESTRUNE_PRESET", "KESTRUNE_PEDAL", "KESTRUNE_MODEL", "KESTRUNE_CAB",
                                      "KESTRUNE_SAVE_PRESET", "KESTRUNE_USER_PRESET" })
                ::unsetenv (hook);

            processor = std::make_unique<KestruneProcessor>();
            processor->setNonRealtime (true);
            processor->setRateAndBufferSizeDetails (48000.0, 256);
            processor->prepareToPlay (48000.0, 256);
        }

        juce::ScopedJuceInitialiser_GUI framework;
        std::unique_ptr<KestruneProcessor> processor;
    };

    static Instance instance;
    return *instance.processor;
}

/** One block through the processor: whatever the input did, the instance must keep working. */
inline void playOneBlock (KestruneProcessor& processor)
{
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
} // namespace fuzzing
