// Kestrune Guitar's processor: how long the loader takes for a whole pickup bank (138 recordings of
// 3 seconds), and the processor's real-time factor at 48 kHz in blocks of 128 with all 14 voices
// sounding, held and bent by the pitch wheel, with vibrato, tone and palm mute on.
//
// Counters: "realtime_factor" is seconds of audio per second of one core (run it pinned:
// taskset -c 2 build/bench/guitar/guitar_processor_bench); "voices_sounding" confirms the load.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "guitar/GuitarProcessor.h"
#include "guitar/EngineProbe.h" // the tests' access to the voices
#include "guitar/SampleBankLoader.h"

namespace
{
/** A library with a full bridge-pickup bank of 3-second notes at their exact pitches. */
class BenchLibrary
{
public:
    BenchLibrary()
    {
        const auto folder = root.getChildFile ("guitar/egfxset/Bridge");
        folder.createDirectory();
        juce::WavAudioFormat wav;
        constexpr int frames = 3 * 48000;
        juce::AudioBuffer<float> buffer (1, frames);
        for (int s = 0; s < guitar::numStrings; ++s)
            for (int f = 0; f < guitar::numFrets; ++f)
            {
                const double hz = 440.0 * std::pow (2.0, (guitar::openStringNote[(size_t) s] + f - 69) / 12.0);
                for (int i = 0; i < frames; ++i)
                    buffer.setSample (0, i, (float) (0.4 * std::exp (-i / 48000.0) * std::sin (2.0 * M_PI * hz * i / 48000.0)));
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                    new juce::FileOutputStream (guitar::SampleBankLoader::fileFor (folder, s + 1, f)), 48000.0, 1, 24, {}, 0));
                writer->writeFromAudioSampleBuffer (buffer, 0, frames);
            }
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
        processor.engine.silence();
        for (const int note : notes)
            processor.engine.start (note, 0.8f, guitar::Engine::Attack::picked, -1, 0);
        for (auto& voice : guitar::EngineProbe::voices (processor.engine))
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
    for (const auto& voice : processor.engine.getVoices())
        sounding += voice.active ? 1 : 0;
    state.counters["voices_sounding"] = sounding;
    const double seconds = (double) block / 48000.0;
    state.counters["realtime_factor"] = benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_Processor14Voices);
} // namespace

BENCHMARK_MAIN();
