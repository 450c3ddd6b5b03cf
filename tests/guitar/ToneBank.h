#pragma once

// Pickup banks of tones on disk for the guitar's tests and benches: every string's first `frets`
// frets, each a decaying sine at the note's exact pitch (with some third harmonic where asked), as
// 24-bit mono files at 48 kHz named as the loader looks for them.

#include <cmath>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

#include "guitar/dsp/Fretboard.h"
#include "guitar/plugin/SampleBankLoader.h"

namespace guitartest
{
/** Writes the bank into `folder` (made if missing): `frames` per note, falling by e every
    `decayFrames`, plus `thirdHarmonic` times the tone three times higher. */
inline void writeToneBank (const juce::File& folder, int frets, int frames, double decayFrames, double thirdHarmonic = 0.0)
{
    folder.createDirectory();
    juce::WavAudioFormat wav;
    juce::AudioBuffer<float> buffer (1, frames);
    for (int s = 0; s < guitar::numStrings; ++s)
        for (int f = 0; f < frets; ++f)
        {
            const double hz = 440.0 * std::pow (2.0, (guitar::openStringNote[(size_t) s] + f - 69) / 12.0);
            for (int i = 0; i < frames; ++i)
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0;
                const double tone = thirdHarmonic != 0.0 ? std::sin (phase) + thirdHarmonic * std::sin (3.0 * phase)
                                                         : std::sin (phase);
                buffer.setSample (0, i, (float) (0.4 * std::exp (-i / decayFrames) * tone));
            }
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                new juce::FileOutputStream (guitar::SampleBankLoader::fileFor (folder, s + 1, f)), 48000.0, 1, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }
}
} // namespace guitartest
