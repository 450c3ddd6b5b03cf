// Kestrune Guitar's processor in-process: its parameters and playing styles, the bank hand-over
// from the sample loader (real time and offline), block-size independence and the audio thread's
// allocation-free path while pickups change.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/plugin/PlayingStyle.h"
#include "guitar/plugin/SampleBankLoader.h"
#include "support/AllocationCounter.h"
#include "GuitarTestSupport.h"
#include "ProcessorProbe.h"

using namespace guitartest;

// The rows are compared with the processor's parameters by position, so the order is pinned as
// well as the values. Other tests cast a plain number to Parameters::Index and rely on that order:
// 0 to 10 are what a style sets, 11 is the volume and 12 the wheel range.
TEST (GuitarProcessor, ParameterTable)
{
    GuitarProcessor processor;
    struct Row
    {
        const char* id;
        const char* name;
        float minimum, maximum, defaultValue, interval;
        const char* label;
    };
    const Row rows[] = {
        { "pickup", "Pickup", 0, 4, 4, 1, "" },
        { "mode", "Mode", 0, 1, 0, 1, "" },
        { "legato", "Legato", 0, 2, 1, 1, "" },
        { "bendTime", "Bend Time", 40, 600, 160, 1, "ms" },
        { "vibDepth", "Vibrato Depth", 0, 100, 35, 1, "cents" },
        { "vibRate", "Vibrato Rate", 3, 8, 5.4f, 0.1f, "Hz" },
        { "vibDelay", "Vibrato Delay", 0, 1500, 350, 10, "ms" },
        { "mute", "Palm Mute", 0, 100, 0, 1, "%" },
        { "release", "Release", 20, 800, 80, 1, "ms" },
        { "strum", "Strum", 0, 40, 10, 0.5f, "ms" },
        { "tone", "Tone", 0, 100, 100, 1, "%" },
        { "volume", "Volume", -24, 12, -12, 0.1f, "dB" },
        { "wheelRange", "Wheel Range", 1, 12, 2, 1, "semitones" },
    };
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 13);
    for (int i = 0; i < 13; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (64), row.name);
        EXPECT_EQ (parameter->getLabel(), row.label);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue, 1e-4f);
    }
    // The skewed ranges put their stated values at the centre.
    EXPECT_NEAR (processor.apvts.getParameter ("bendTime")->convertFrom0to1 (0.5f), 160.0f, 0.6f);
    EXPECT_NEAR (processor.apvts.getParameter ("release")->convertFrom0to1 (0.5f), 120.0f, 0.6f);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("pickup"))->choices,
               juce::StringArray ({ "Neck", "Neck + Middle", "Middle", "Middle + Bridge", "Bridge" }));
}

TEST (GuitarProcessor, EveryStyleAppliesItsElevenValuesOnTheMessageThread)
{
    GuitarProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 16);
    EXPECT_EQ (processor.getProgramName (16), "");
    EXPECT_EQ (processor.getProgramName (-1), "");
    setParameter (processor, guitar::Parameters::volume, -6.0f);
    setParameter (processor, guitar::Parameters::wheelRange, 7.0f);

    // Program 0 is current in a new processor and choosing the current program does nothing, so
    // the round starts at 1 and comes to 0 second. It ends on 2, the program the last checks
    // choose again.
    for (int i : { 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2 })
    {
        const auto& style = guitar::styles[(size_t) i];
        SCOPED_TRACE (style.title);
        EXPECT_EQ (processor.getProgramName (i), style.title);
        processor.setCurrentProgram (i);
        EXPECT_EQ (processor.getCurrentProgram(), i);
        runMessageLoop();
        // Listed in the order of Parameters::Index, because the loop below uses the position here
        // as the index there.
        const float expected[] = { (float) style.pickup, (float) style.mode, (float) style.legato, style.bendTime,
                                   style.vibDepth, style.vibRate, style.vibDelay, style.mute, style.release,
                                   style.strum, style.tone };
        for (int p = 0; p < 11; ++p)
            EXPECT_NEAR (value (processor, (guitar::Parameters::Index) p), expected[p], 1e-3f) << guitar::Parameters::idOf ((guitar::Parameters::Index) p);
        EXPECT_EQ ((int) processor.getStateProperty ("program"), i);
        EXPECT_EQ (processor.getStateProperty ("presetName").toString(), "");
    }
    // Volume and wheel range belong to no style.
    EXPECT_NEAR (value (processor, guitar::Parameters::volume), -6.0f, 1e-4f);
    EXPECT_NEAR (value (processor, guitar::Parameters::wheelRange), 7.0f, 1e-4f);

    // Out of range, or the current one again: nothing happens.
    setParameter (processor, guitar::Parameters::bendTime, 300.0f);
    for (int i : { 16, -1, 2 })
        processor.setCurrentProgram (i);
    runMessageLoop();
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_NEAR (value (processor, guitar::Parameters::bendTime), 300.0f, 1e-3f);
}

// 512 samples in blocks of 512 make a single block, and nothing here waits for the loader.
// Offline, processBlock itself therefore has to hold until the bank is in place; otherwise the
// note at sample 0 would be lost from the render.
TEST (GuitarProcessor, OfflineRenderingSoundsFromTheFirstBlock)
{
    GuitarLibrary library;
    GuitarProcessor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 512);
    const auto out = render (processor, { { 0, 64, 100 } }, 512, 512);
    EXPECT_GT (rms (out), 1e-3);
    EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::loaded);
}

// The offline wait has to end on a negative answer too: a block that waited for a bank to arrive
// would hang here. The output is compared with exactly 0.0, so not even a trace of noise is
// accepted.
TEST (GuitarProcessor, OfflineWithoutSamplesWaitsForTheLoaderThenRendersSilence)
{
    GuitarProcessor processor; // the empty library of the test run
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 256);
    const auto out = render (processor, { { 0, 64, 100 } }, 256, 256);
    EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::notFound);
    EXPECT_EQ (rms (out), 0.0);
}

TEST (GuitarProcessor, DamagedSampleFilesLeaveTheRestOfTheBankPlayable)
{
    // The files that once hung the loader, made it grow without end or ask for 4 GB, each in place
    // of the bridge pickup's first recording; the instance is also destroyed while it loads.
    const auto hostile = juce::File (KESTRUNE_FAILED_INPUTS).getChildFile ("guitar_sample_file").findChildFiles (juce::File::findFiles, false);
    // Without this an empty or moved folder would let the loop below run zero times and the test
    // pass.
    ASSERT_GE (hostile.size(), 5);

    GuitarLibrary library ({ 4 });
    const auto firstFile = guitar::SampleBankLoader::fileFor (library.pickupFolder (4), 1, 0);
    for (const auto& file : hostile)
    {
        SCOPED_TRACE (file.getFileName());
        // The copy replaces the damaged file of the round before, so one recording at a time is
        // bad and the count below holds in each round.
        ASSERT_TRUE (file.copyFileTo (firstFile));

        // A processor made and destroyed in one statement: its destructor has to bring the loader
        // to an end even in the middle of the damaged file.
        std::make_unique<GuitarProcessor>().reset();

        GuitarProcessor processor;
        processor.setNonRealtime (true);
        processor.prepareToPlay (48000.0, 256);
        const auto out = render (processor, { { 0, 50, 100 } }, 4096, 256);
        EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::loaded);
        ASSERT_NE (GuitarProcessorProbe::engine (processor).getBank(), nullptr);
        // One less than a full pickup: the damaged recording is dropped alone, without taking its
        // string or the files after it along.
        EXPECT_EQ (GuitarProcessorProbe::engine (processor).getBank()->count, guitar::numStrings * GuitarLibrary::frets - 1);
        EXPECT_GT (rms (out), 1e-3);
    }
}

TEST (GuitarProcessor, InstancesOnOneFolderShareOneBankAndABankNobodyPlaysIsFreed)
{
    GuitarLibrary library ({ 0, 4 });
    GuitarProcessor first, second;
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer none;
    // Two blocks are needed for a change of pickup: the first lets the processor see the parameter
    // and wake its loader, the second takes the finished bank into the engine. A failed ASSERT
    // leaves the lambda but not the test, hence the null checks on the banks after the calls.
    const auto playUntilLoaded = [&] (GuitarProcessor& processor, int pickup) {
        setParameter (processor, guitar::Parameters::pickup, (float) pickup);
        processor.processBlock (buffer, none);
        ASSERT_TRUE (waitForLoader (processor, pickup));
        processor.processBlock (buffer, none);
    };
    for (auto* processor : { &first, &second })
    {
        processor->prepareToPlay (48000.0, 128);
        playUntilLoaded (*processor, 4);
    }
    ASSERT_NE (GuitarProcessorProbe::engine (first).getBank(), nullptr);
    EXPECT_EQ (GuitarProcessorProbe::engine (first).getBank(), GuitarProcessorProbe::engine (second).getBank());

    // The test keeps just a weak reference; the shared one inside the returned result dies with
    // this statement. Holding it would keep the bank alive, and the wait at the end could not
    // succeed.
    std::weak_ptr<const guitar::SampleBank> bridge =
        guitar::SampleBankLoader::loadShared (library.pickupFolder (4), false, {}).bank;
    EXPECT_EQ (bridge.lock().get(), GuitarProcessorProbe::engine (first).getBank());

    // Both move to the neck: they share that bank too, and once neither plays the bridge bank any
    // more (its notes faded), the loader of the last one lets go of it and it is freed.
    for (auto* processor : { &first, &second })
        playUntilLoaded (*processor, 0);
    EXPECT_EQ (GuitarProcessorProbe::engine (first).getBank(), GuitarProcessorProbe::engine (second).getBank());
    EXPECT_NE (GuitarProcessorProbe::engine (first).getBank(), nullptr);
    // Blocks keep running because the engine lets go of an old bank while it processes, and the
    // sleep gives the loader threads time to free it. 500 rounds of 128 samples are 64000 samples,
    // about 1.3 s of audio at 48 kHz, so the wait has an end even if the bank stays.
    for (int i = 0; i < 500 && ! bridge.expired(); ++i)
    {
        first.processBlock (buffer, none);
        second.processBlock (buffer, none);
        juce::Thread::sleep (2);
    }
    EXPECT_TRUE (bridge.expired());
}

// Samples are compared for exact equality, so neither smoothing nor note timing may depend on
// where a block ends. The event at sample 700 falls at 700 in the block of 4096, at 188 in the
// second block of 512 and at 34 in the nineteenth block of 37.
TEST (GuitarProcessor, OneLongBlockEqualsManyShortOnes)
{
    GuitarLibrary library;
    const std::vector<NoteEvent> events { { 0, 52, 100 }, { 700, 55, 90 }, { 1500, 52, 0 }, { 2222, 59, 110 }, { 3000, 55, 0 }, { 3500, 59, 0 } };
    std::vector<std::vector<float>> outputs;
    for (int blockSize : { 4096, 512, 37 })
    {
        GuitarProcessor processor;
        processor.setNonRealtime (true);
        processor.prepareToPlay (44100.0, blockSize);
        outputs.push_back (render (processor, events, 4096, blockSize));
    }
    // Rules out that the three outputs are equal because they are silent.
    EXPECT_GT (rms (outputs[0]), 1e-3);
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[2]);
}

TEST (GuitarProcessor, BothChannelsCarryTheMonoSignalAndLongBlocksGrowTheBuffer)
{
    GuitarLibrary library;
    GuitarProcessor processor;
    processor.setNonRealtime (true);
    // The processor is told to expect 8 samples and then gets 2048 in one call, so a working
    // buffer sized here has to grow before the mono signal is rendered and copied to both
    // channels.
    processor.prepareToPlay (48000.0, 8);

    juce::AudioBuffer<float> buffer (2, 2048);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    EXPECT_GT (buffer.getRMSLevel (0, 0, 2048), 1e-3f);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;

    EXPECT_TRUE (processor.isBusesLayoutSupported ({ {}, { juce::AudioChannelSet::mono() } }));
    EXPECT_TRUE (processor.isBusesLayoutSupported ({ {}, { juce::AudioChannelSet::stereo() } }));
    EXPECT_FALSE (processor.isBusesLayoutSupported ({ {}, { juce::AudioChannelSet::create5point1() } }));
}

TEST (GuitarProcessor, PickupChangeSoundsFromTheBlockAfterLoadingAndAnEmptyFolderKeepsTheBank)
{
    GuitarLibrary library ({ 0, 4 }); // only neck and bridge have samples
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    ASSERT_TRUE (waitForLoader (processor, 4));

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer none;
    processor.processBlock (buffer, none);
    const auto* bridge = GuitarProcessorProbe::engine (processor).getBank();
    ASSERT_NE (bridge, nullptr);

    // Real time: the block that sees the new pickup wakes the loader; a later block takes the bank.
    setParameter (processor, guitar::Parameters::pickup, 0.0f);
    processor.processBlock (buffer, none);
    ASSERT_TRUE (waitForLoader (processor, 0));
    processor.processBlock (buffer, none);
    const auto* neck = GuitarProcessorProbe::engine (processor).getBank();
    EXPECT_NE (neck, bridge);
    EXPECT_NE (neck, nullptr);
    EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::loaded);

    // "Middle" has no samples: the loader says so and the neck bank keeps playing.
    setParameter (processor, guitar::Parameters::pickup, 2.0f);
    processor.processBlock (buffer, none);
    ASSERT_TRUE (waitForLoader (processor, 2));
    processor.processBlock (buffer, none);
    EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::notFound);
    EXPECT_EQ (GuitarProcessorProbe::engine (processor).getBank(), neck);

    // A new library folder with the same pickup: a reload is forced.
    library.writePickup (2);
    processor.requestReload();
    juce::Thread::sleep (5);
    ASSERT_TRUE (waitForLoader (processor, 2));
    processor.processBlock (buffer, none);
    EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::loaded);
    EXPECT_NE (GuitarProcessorProbe::engine (processor).getBank(), neck);
}

TEST (GuitarProcessor, RapidPickupChangesWhileAudioRunsAllocateNothingOnTheAudioThread)
{
    GuitarLibrary library;
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (waitForLoader (processor, 4));

    std::atomic<bool> stop { false };
    std::atomic<size_t> audioAllocations { 0 };
    std::atomic<bool> finite { true };
    // No ASSERT may stand between here and the join: it would return from the test and destroy a
    // running std::thread, which ends the program. The audio thread therefore records what it
    // finds in atomics, checked after the join.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        int block = 0;
        while (! stop.load())
        {
            midi.clear();
            // A note every eighth block, from 45 to 73 (block 8 gives 53, block 32 gives 47), with
            // no note-off, so old notes may still sound when a bank changes.
            if (block % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 45 + block % 30, (juce::uint8) 100), 0);
            // Started after the MIDI buffer is filled, so that the buffer's own allocations are
            // not counted. Frees count as well: an audio thread that dropped the last reference to
            // a bank would delete it there.
            testing_support::AllocationCounter counter;
            processor.processBlock (buffer, midi);
            audioAllocations += counter.allocations() + counter.frees();
            if (! std::isfinite (buffer.getSample (0, 63)))
                finite = false;
            ++block;
        }
    });

    juce::Random random (7);
    for (int i = 0; i < 200; ++i)
    {
        setParameter (processor, guitar::Parameters::pickup, (float) random.nextInt (5));
        juce::Thread::sleep (random.nextInt (3));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
    // Without counting in the build a zero would prove nothing, so the check is left out.
    if (testing_support::allocationCountingAvailable())
        EXPECT_EQ (audioAllocations.load(), 0u);
}
