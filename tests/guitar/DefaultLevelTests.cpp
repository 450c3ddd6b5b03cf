// A fresh instance's default level with the stand-in sample bank: six-string chords struck as hard
// as MIDI allows stay below full scale, strummed or struck all at once, on every pickup.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "tools/kestrune-demo/GuitarBank.h"
#include "GuitarTestSupport.h"
#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/plugin/PlayingStyle.h"
#include "guitar/plugin/SampleBankLoader.h"

using namespace guitartest;

namespace
{
/** "Open Chords (strummed)" is the loudest style with this bank as it strums; struck all at once,
    "Jangle Chords (ringing)" comes close to it, louder on some pickups. */
constexpr int loudestStyle = 5;
constexpr int jangleChords = 15;

/** The chords that came out loudest: open strings, and open E and A shapes. */
const std::vector<std::vector<int>> loudestChords { { 40, 45, 50, 55, 59, 64 }, { 40, 47, 52, 56, 59, 64 }, { 45, 52, 57, 61, 64, 69 } };

/** Writes the stand-in bank's 138 files of each pickup into the library. */
void writeStandInBank (const GuitarLibrary& library, const std::vector<int>& pickups)
{
    for (int p : pickups)
        library.pickupFolder (p).createDirectory();
    juce::WavAudioFormat wav;
    for (int s = 0; s < guitar::numStrings; ++s)
        for (int f = 0; f < guitar::numFrets; ++f)
        {
            const auto notes = demo::guitarNote (s, f);
            for (int p : pickups)
            {
                const auto& note = notes[(size_t) p];
                juce::AudioBuffer<float> buffer (1, (int) note.size());
                std::copy (note.begin(), note.end(), buffer.getWritePointer (0));
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                    new juce::FileOutputStream (guitar::SampleBankLoader::fileFor (library.pickupFolder (p), s + 1, f)), 48000.0, 1, 24, {}, 0));
                writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
            }
        }
}

/** Loads the banks of `pickups` once and keeps them: each fresh instance below then shares them, as
    instances of one process do, instead of reading the files again. */
std::vector<guitar::SharedSampleBank> holdBanks (const GuitarLibrary& library, const std::vector<int>& pickups)
{
    std::vector<guitar::SharedSampleBank> banks;
    for (int p : pickups)
        banks.push_back (guitar::SampleBankLoader::loadShared (library.pickupFolder (p), false, {}).bank);
    return banks;
}

/** The peak of a chord struck at velocity 127 by a fresh instance playing `style`, on `pickup`
    (the style's own when negative) with `strum` ms (the style's own when negative). */
float chordPeak (const std::vector<int>& chord, int style, int pickup, float strum)
{
    GuitarProcessor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 512);
    processor.setCurrentProgram (style);
    runMessageLoop(); // the style is applied on the message thread
    if (pickup >= 0)
        setParameter (processor, guitar::Parameters::pickup, (float) pickup);
    if (strum >= 0.0f)
        setParameter (processor, guitar::Parameters::strum, strum);
    runMessageLoop();

    std::vector<NoteEvent> events;
    for (int note : chord)
        events.push_back ({ 0, note, 127 });
    const auto out = render (processor, events, 96000, 512);
    float peak = 0.0f;
    for (float x : out)
        peak = std::max (peak, std::abs (x));
    return peak;
}
} // namespace

TEST (GuitarDefaultLevel, TheLoudestStylesChordsStayBelowFullScale)
{
    GuitarLibrary library (std::vector<int> {});
    writeStandInBank (library, { guitar::styles[loudestStyle].pickup });
    const auto banks = holdBanks (library, { guitar::styles[loudestStyle].pickup });

    for (const auto& chord : loudestChords)
    {
        const float peak = chordPeak (chord, loudestStyle, -1, -1.0f);
        SCOPED_TRACE (testing::Message() << "chord from " << chord.front() << " to " << chord.back());
        EXPECT_LT (peak, 0.95f);
        EXPECT_GT (peak, 0.3f) << "still a healthy level";
    }
}

TEST (GuitarDefaultLevel, ChordsStruckAllAtOnceStayBelowFullScaleOnEveryPickup)
{
    const std::vector<int> pickups { 0, 1, 2, 3, 4 };
    GuitarLibrary library (std::vector<int> {});
    writeStandInBank (library, pickups);
    const auto banks = holdBanks (library, pickups);

    for (int style : { loudestStyle, jangleChords })
        for (int pickup : pickups)
            for (const auto& chord : loudestChords)
            {
                const float peak = chordPeak (chord, style, pickup, 0.0f);
                SCOPED_TRACE (testing::Message() << guitar::styles[(size_t) style].title << ", " << guitar::pickupNames[(size_t) pickup]
                                                 << ", chord from " << chord.front() << " to " << chord.back() << ": "
                                                 << juce::Decibels::gainToDecibels (peak) << " dBFS");
                EXPECT_LT (peak, 1.0f);
                EXPECT_GT (peak, 0.3f) << "still a healthy level";
            }
}
