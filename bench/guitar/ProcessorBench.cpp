// Kestrune Guitar's processor: how long the loader takes for a whole pickup bank (138 recordings of
// 3 seconds), how long destroying an instance takes while it loads, and the processor's real-time
// factor at 48 kHz in blocks of 128 with all 14 voices sounding, held and bent by the pitch wheel,
// with vibrato, tone and palm mute on.
//
// Counters: "realtime_factor" is seconds of audio per second of one core (run it pinned:
// taskset -c 2 build/bench/guitar/guitar_processor_bench); "voices_sounding" confirms the load.
//
// Memory: the process's resident bytes (from /proc/self/statm) that instances add, each loading
// a pickup bank of 138 recordings of 1.5 s (a 20 MB folder, 40 MB of samples): per instance with
// 1 and 8 instances on one pickup, and for one instance after its pickup went 4, 0, 4, 0, 2.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/EngineProbe.h" // the tests' access to the voices
#include "guitar/plugin/SampleBankLoader.h"
#include "guitar/ToneBank.h"
#include "guitar/ProcessorProbe.h"

namespace
{
/** A library with a full bridge-pickup bank of 3-second notes at their exact pitches. */
class BenchLibrary
{
public:
    BenchLibrary()
    {
        guitartest::writeToneBank (root.getChildFile ("guitar/egfxset/Bridge"), guitar::numFrets, 3 * 48000, 48000.0);
        setenv ("KESTRUNE_LIBRARY", root.getFullPathName().toRawUTF8(), 1);
    }
    ~BenchLibrary() { root.deleteRecursively(); }

    juce::File bridge() const { return root.getChildFile ("guitar/egfxset/Bridge"); }

private:
    juce::File root = juce::File::createTempFile ("guitar-bench");
};

BenchLibrary& library()
{
    static BenchLibrary instance;
    return instance;
}

void BM_LoadWholeBank (benchmark::State& state)
{
    const auto folder = library().bridge();
    for (auto _ : state)
    {
        auto result = guitar::SampleBankLoader::load (folder, {});
        benchmark::DoNotOptimize (result.bank);
    }
    state.SetLabel ("138 recordings of 3 s, 24-bit WAV");
}
BENCHMARK (BM_LoadWholeBank)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_DestroyWhileLoading (benchmark::State& state)
{
    // An instance destroyed a moment after it began loading the bridge bank (a host scanning the
    // plug-in does this): the time is the destructor's, waiting for the loader to stop.
    library();
    juce::ScopedJuceInitialiser_GUI framework;
    for (auto _ : state)
    {
        auto processor = std::make_unique<GuitarProcessor>();
        juce::Thread::sleep (20);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
    }
    state.SetLabel ("20 ms into a load of 138 recordings of 3 s");
}
BENCHMARK (BM_DestroyWhileLoading)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_Processor14Voices (benchmark::State& state)
{
    library();
    juce::ScopedJuceInitialiser_GUI framework;
    GuitarProcessor processor;
    auto* release = processor.apvts.getParameter ("release");
    release->setValueNotifyingHost (release->convertTo0to1 (800.0f));
    auto* mute = processor.apvts.getParameter ("mute");
    mute->setValueNotifyingHost (mute->convertTo0to1 (40.0f));
    for (const auto& [id, value] : { std::pair { "mode", 1.0f }, std::pair { "vibDepth", 40.0f }, std::pair { "vibDelay", 0.0f } })
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    auto* tone = processor.apvts.getParameter ("tone");
    tone->setValueNotifyingHost (tone->convertTo0to1 (60.0f));
    processor.setNonRealtime (true); // the first block waits for the bank
    constexpr int block = 128;
    processor.prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi); // waits for the bank

    // 14 keys down over the whole neck, started again before their 3-second recordings end, and
    // the pitch wheel moving: every voice sounds, bends and vibrates.
    const auto startVoices = [&] {
        static constexpr int notes[] = { 40, 45, 50, 55, 59, 64, 43, 48, 52, 57, 62, 67, 71, 76 };
        // On a silent engine, so that no new note steals the voice of another one just started.
        GuitarProcessorProbe::engine (processor).silence();
        for (const int note : notes)
            GuitarProcessorProbe::engine (processor).start (note, 0.8f, guitar::Engine::Attack::picked, -1, 0);
        for (auto& voice : guitar::EngineProbe::voices (GuitarProcessorProbe::engine (processor)))
        {
            voice.held = true;
            voice.releaseStep = 0.0f;
            voice.releaseLevel = 1.0f;
        }
    };
    int count = 0;
    const auto play = [&] {
        if (count % 1000 == 0)
            startVoices();
        midi.clear();
        if (count % 4 == 0)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (count % 64) * 64), 0);
        processor.processBlock (buffer, midi);
        ++count;
    };
    play();

    for (auto _ : state)
        play();

    int sounding = 0;
    for (const auto& voice : GuitarProcessorProbe::engine (processor).getVoices())
        sounding += voice.active ? 1 : 0;
    state.counters["voices_sounding"] = sounding;
    const double seconds = (double) block / 48000.0;
    state.counters["realtime_factor"] = benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_Processor14Voices);

/** A library of three pickups (neck, middle, bridge) with full banks of 1.5-second notes. */
class MemoryLibrary
{
public:
    static constexpr int frames = 72000;

    MemoryLibrary()
    {
        for (const int pickup : { 0, 2, 4 })
            guitartest::writeToneBank (root.getChildFile ("guitar/egfxset").getChildFile (guitar::pickups[(size_t) pickup].folder),
                                       guitar::numFrets, frames, 48000.0);
    }
    ~MemoryLibrary() { root.deleteRecursively(); }

    juce::File root = juce::File::createTempFile ("guitar-memory-bench");
};

double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

/** The resident bytes before instances are made: what earlier benchmarks freed is handed back
    first, so that it is not counted against them. */
double residentBaseline()
{
    malloc_trim (0);
    return residentBytes();
}

/** Plays blocks in real time until the loader has finished `pickup` and the bank is taken. */
void playUntilLoaded (GuitarProcessor& processor, int pickup)
{
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20000; ++i)
    {
        processor.processBlock (buffer, midi);
        if (processor.getLoadedPickup() == pickup && ! processor.isLoaderBusy())
        {
            processor.processBlock (buffer, midi);
            return;
        }
        juce::Thread::sleep (1);
    }
}

void BM_ResidentBytesPerInstance (benchmark::State& state)
{
    const MemoryLibrary memoryLibrary;
    const auto previousLibrary = juce::SystemStats::getEnvironmentVariable ("KESTRUNE_LIBRARY", {});
    setenv ("KESTRUNE_LIBRARY", memoryLibrary.root.getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI framework;
    const auto instances = (int) state.range (0);

    double added = 0.0;
    for (auto _ : state)
    {
        const auto before = residentBaseline();
        std::vector<std::unique_ptr<GuitarProcessor>> processors;
        for (int i = 0; i < instances; ++i)
        {
            processors.push_back (std::make_unique<GuitarProcessor>());
            processors.back()->prepareToPlay (48000.0, 128);
        }
        for (auto& processor : processors)
            playUntilLoaded (*processor, 4);
        added = residentBytes() - before;
    }
    state.counters["resident_MB_per_instance"] = added / instances / 1.0e6;
    setenv ("KESTRUNE_LIBRARY", previousLibrary.toRawUTF8(), 1);
}
BENCHMARK (BM_ResidentBytesPerInstance)->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_ResidentBytesAfterPickupChanges (benchmark::State& state)
{
    const MemoryLibrary memoryLibrary;
    const auto previousLibrary = juce::SystemStats::getEnvironmentVariable ("KESTRUNE_LIBRARY", {});
    setenv ("KESTRUNE_LIBRARY", memoryLibrary.root.getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI framework;

    double added = 0.0, oneBank = 0.0;
    for (auto _ : state)
    {
        const auto before = residentBaseline();
        GuitarProcessor processor;
        processor.prepareToPlay (48000.0, 128);
        playUntilLoaded (processor, 4);
        oneBank = residentBytes() - before;

        auto* pickup = processor.apvts.getParameter ("pickup");
        for (const int next : { 0, 4, 0, 2 })
        {
            pickup->setValueNotifyingHost (pickup->convertTo0to1 ((float) next));
            playUntilLoaded (processor, next);
        }
        added = residentBytes() - before;
    }
    state.counters["resident_MB_first_bank"] = oneBank / 1.0e6;
    state.counters["resident_MB_after_changes"] = added / 1.0e6;
    setenv ("KESTRUNE_LIBRARY", previousLibrary.toRawUTF8(), 1);
}
BENCHMARK (BM_ResidentBytesAfterPickupChanges)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
