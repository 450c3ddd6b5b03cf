#pragma once

// One guitar processor for a whole fuzzing or replay run, as a host holds one instance: prepared
// for 48 kHz in blocks of 256, in a small sample library of its own (every pickup's six open
// strings, a fifth of a second each), played in real time so that no block waits for the loader.

#include "FuzzInput.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/plugin/SampleBankLoader.h"

namespace fuzzing
{
inline GuitarProcessor& guitarUnderFuzz()
{
    struct Instance
    {
        Instance()
        {
            const auto library = scratchFolder() / "guitar-library";
            for (const auto& pickup : guitar::pickups)
            {
                const juce::File folder ((library / "guitar" / "egfxset" / pickup.folder).string());
                folder.createDirectory();
                for (int string = 1; string <= 6; ++string)
                    writeRecording (guitar::SampleBankLoader::fileFor (folder, string, 0), 110.0 * string);
            }
            ::setenv ("KESTRUNE_LIBRARY", library.c_str(), 1);
            ::setenv ("XDG_CONFIG_HOME", (scratchFolder() / "config").c_str(), 1);
            ::setenv ("HOME", (scratchFolder() / "home").c_str(), 1);

            processor = std::make_unique<GuitarProcessor>();
            processor->setRateAndBufferSizeDetails (48000.0, 256);
            processor->prepareToPlay (48000.0, 256);
        }

        static void writeRecording (const juce::File& file, double hz)
        {
            constexpr int frames = 9600;
            juce::AudioBuffer<float> buffer (1, frames);
            for (int i = 0; i < frames; ++i)
                buffer.setSample (0, i, (float) (0.5 * std::exp (-i / 3000.0) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0)));
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }

        juce::ScopedJuceInitialiser_GUI framework;
        std::unique_ptr<GuitarProcessor> processor;
    };

    static Instance instance;
    return *instance.processor;
}

/** A few blocks of playing: a chord, the sustain pedal down, the pitch wheel swept, notes off with
    the pedal still held, then the pedal up. Whatever the state did, the instance must keep working. */
inline void playAFewBlocks (GuitarProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 4; ++block)
    {
        juce::MidiBuffer midi;
        switch (block)
        {
            case 0:
                for (const int note : { 40, 47, 52, 55 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), note - 40);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 100);
                break;
            case 1:
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 128);
                break;
            case 2:
                for (const int note : { 40, 47, 52, 55 })
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 10);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 200);
                break;
            default:
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 50);
                break;
        }
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}
} // namespace fuzzing
