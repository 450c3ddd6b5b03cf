// A fresh instance's default level with the stand-in sample bank: the loudest playing style's
// six-string chords, struck as hard as MIDI allows, stay below full scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "GuitarBank.h"
#include "GuitarTestSupport.h"
#include "guitar/GuitarProcessor.h"
#include "guitar/PlayingStyle.h"

using namespace guitartest;

TEST (GuitarDefaultLevel, TheLoudestStylesChordsStayBelowFullScale)
{
    // "Open Chords (strummed)" is the loudest style with this bank; its pickup's 138 files.
    constexpr int style = 5;
    GuitarLibrary library (std::vector<int> {});
    const auto pickup = guitar::styles[style].pickup;
    const auto folder = library.pickupFolder (pickup);
    folder.createDirectory();
    juce::WavAudioFormat wav;
    for (int s = 0; s < guitar::numStrings; ++s)
        for (int f = 0; f < guitar::numFrets; ++f)
        {
            const auto pickups = demo::guitarNote (s, f);
            const auto& note = pickups[(size_t) pickup];
            juce::AudioBuffer<float> buffer (1, (int) note.size());
            std::copy (note.begin(), note.end(), buffer.getWritePointer (0));
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                new juce::FileOutputStream (guitar::SampleBankLoader::fileFor (folder, s + 1, f)), 48000.0, 1, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

    // The chords that came out loudest: open strings, and open E and A shapes.
    const std::vector<std::vector<int>> chords { { 40, 45, 50, 55, 59, 64 }, { 40, 47, 52, 56, 59, 64 }, { 45, 52, 57, 61, 64, 69 } };
    for (const auto& chord : chords)
    {
        GuitarProcessor processor;
        processor.setNonRealtime (true);
        processor.prepareToPlay (48000.0, 512);
        processor.setCurrentProgram (style);
        runMessageLoop();

        std::vector<NoteEvent> events;
        for (int note : chord)
            events.push_back ({ 0, note, 127 });
        const auto out = render (processor, events, 96000, 512);
        float peak = 0.0f;
        for (float x : out)
            peak = std::max (peak, std::abs (x));
        SCOPED_TRACE (testing::Message() << "chord from " << chord.front() << " to " << chord.back());
        EXPECT_LT (peak, 0.95f);
        EXPECT_GT (peak, 0.3f) << "still a healthy level";
    }
}
