// A pickup change while a note rings: the note fades out on the bank it started on instead of
// being cut off in one sample, and the next note plays on the new bank; a change away and back
// while the other bank loads leaves the note as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "guitar/plugin/GuitarProcessor.h"
#include "GuitarTestSupport.h"
#include "ProcessorProbe.h"

using namespace guitartest;

namespace
{
float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
        largest = std::max (largest, std::abs (x[i] - x[i - 1]));
    return largest;
}
} // namespace

TEST (GuitarPickupChange, ARingingNoteFadesOutInsteadOfStoppingInOneSample)
{
    struct Case
    {
        double rate;
        bool offline;
    };
    for (const auto& c : { Case { 44100.0, true }, Case { 44100.0, false }, Case { 48000.0, true }, Case { 48000.0, false } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.offline ? " Hz offline" : " Hz real time"));
        GuitarLibrary library ({ 0, 4 });
        GuitarProcessor processor;
        processor.setNonRealtime (c.offline);
        constexpr int block = 256;
        processor.prepareToPlay (c.rate, block);
        ASSERT_TRUE (waitForLoader (processor, 4));

        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, block);
        const auto play = [&] (int blocks, juce::MidiBuffer midi = {}) {
            for (int b = 0; b < blocks; ++b)
            {
                processor.processBlock (buffer, midi);
                midi.clear();
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }
        };

        juce::MidiBuffer noteOn;
        noteOn.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 110), 0);
        play (1, noteOn);
        play ((int) (0.3 * c.rate) / block);
        const auto* bridge = GuitarProcessorProbe::engine (processor).getBank();

        // The key stays down across the change. In real time the audio runs on only once the new
        // bank waits, so that the hand-over falls on the next block; offline the block waits.
        setParameter (processor, guitar::Parameters::pickup, 0.0f);
        const size_t change = out.size();
        if (! c.offline)
        {
            play (1);
            ASSERT_TRUE (waitForLoader (processor, 0));
        }
        const size_t handOver = out.size();
        play (1);
        ASSERT_NE (GuitarProcessorProbe::engine (processor).getBank(), bridge) << "the new bank is in use";
        play ((int) (0.05 * c.rate) / block);

        const auto previous100ms = (size_t) (0.1 * c.rate);
        const float ownStep = largestStep (out, change - previous100ms, change);
        ASSERT_GT (ownStep, 1e-3f) << "the note rings before the change";
        EXPECT_LE (largestStep (out, change, out.size()), ownStep);

        // It fades within a few milliseconds of the hand-over.
        const auto fade = (size_t) (0.01 * c.rate);
        EXPECT_GT (rms (out, handOver, handOver + fade / 4), 1e-3);
        EXPECT_EQ (rms (out, handOver + fade, out.size()), 0.0);
        EXPECT_EQ (GuitarProcessorProbe::engine (processor).fadingBank(), nullptr);

        // The next note plays on the new bank.
        juce::MidiBuffer next;
        next.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 110), 0);
        play (4, next);
        EXPECT_GT (rms (out, out.size() - 3 * block, out.size()), 1e-3);
        const auto& neck = GuitarProcessorProbe::engine (processor).getBank()->samples;
        bool onNeck = false;
        for (const auto& voice : GuitarProcessorProbe::engine (processor).getVoices())
            onNeck = onNeck || (voice.active && voice.sample == &neck[(size_t) voice.string][(size_t) voice.fret]);
        EXPECT_TRUE (onNeck);
    }
}

TEST (GuitarPickupChange, AFlickAwayAndBackWhileTheBankLoadsLeavesAHeldNoteRinging)
{
    // Live: Bridge -> Neck and back while the neck's (larger) bank loads, with blocks at the pace
    // of the audio. The note sounding on the bridge goes on as it was: no step larger than its own.
    GuitarLibrary library (std::vector<int> {});
    writeToneBank (library.pickupFolder (4), GuitarLibrary::frets, 480000, 240000.0, 0.75); // long notes
    writeToneBank (library.pickupFolder (0), 12, 96000, 48000.0, 0.15);
    GuitarProcessor processor;
    processor.setNonRealtime (false);
    constexpr int block = 256;
    constexpr double rate = 48000.0;
    processor.prepareToPlay (rate, block);
    ASSERT_TRUE (waitForLoader (processor, 4));

    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    const auto play = [&] (juce::MidiBuffer midi = {}) {
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        std::this_thread::sleep_for (std::chrono::microseconds ((int) (1e6 * block / rate)));
    };

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 110), 0);
    play (noteOn);
    while (out.size() < (size_t) (0.2 * rate))
        play();
    const auto* bridge = GuitarProcessorProbe::engine (processor).getBank();
    const size_t change = out.size();

    setParameter (processor, guitar::Parameters::pickup, 0.0f);
    for (int b = 0; b < 400 && processor.getLoadStatus() != GuitarProcessor::LoadStatus::loading; ++b)
        play();
    ASSERT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::loading) << "the neck's bank is loading";
    setParameter (processor, guitar::Parameters::pickup, 4.0f);
    for (int b = 0; b < 4000 && processor.isLoaderBusy(); ++b)
        play();
    ASSERT_FALSE (processor.isLoaderBusy());
    while (out.size() < change + (size_t) (0.1 * rate))
        play();

    const float ownStep = largestStep (out, change - (size_t) (0.1 * rate), change);
    ASSERT_GT (ownStep, 1e-3f) << "the note rings before the change";
    EXPECT_LE (largestStep (out, change, out.size()), ownStep);
    const auto& voices = GuitarProcessorProbe::engine (processor).getVoices();
    EXPECT_TRUE (std::any_of (voices.begin(), voices.end(), [] (const auto& v) { return v.active && v.held; }))
        << "the note still rings, its key held";
    EXPECT_EQ (GuitarProcessorProbe::engine (processor).getBank(), bridge);
}
