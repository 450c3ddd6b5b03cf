// Speed of the guitar's voice engine on one core: all 14 voices sounding and held at 48 kHz in
// blocks of 128, with bends gliding, vibrato, the pitch wheel moving, the tone filter and the palm
// mute on. The same voices with every effect off run in the same pass as the baseline.
//
// The voice loops are those the engine chooses for the processor, or those of the instruction set
// named with --isa=portable, --isa=avx2 or --isa=avx512 (the AVX2 ones on a machine that would choose
// AVX-512 ones, say); the label names the set measured.
//
// Counters: "x_realtime" is seconds of audio rendered per second of one core (run it pinned:
// taskset -c 2 build/bench/guitar/guitar_bench); target for the full load: at least 250 with the
// AVX2 voice loops. "voices_sounding" is the mean number of voices sounding per block, to confirm
// the load.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "guitar/dsp/SampleBank.h"
#include "guitar/dsp/Engine.h"
#include "guitar/EngineProbe.h" // the tests' access to the voices
#include "guitar/SyntheticBank.h" // the tests' sine banks

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

// The instruction set named on the command line, if any.
std::optional<cpu::Isa> chosenIsa;

// Two seconds per recording: a voice runs for about that long before it is started again.
const guitar::SampleBank& bank()
{
    static const auto shared = guitar_testing::fullBank (96000);
    return *shared;
}

// 14 notes spread over the neck, started as chord notes on a silent engine (so that none steals
// another's voice) and then all made held and unreleased, as if 14 keys were down.
void startVoices (guitar::Engine& engine)
{
    static constexpr int notes[] = { 40, 45, 50, 55, 59, 64, 43, 48, 52, 57, 62, 67, 71, 76 };
    engine.silence();
    for (const int note : notes)
        engine.start (note, 0.8f, guitar::Engine::Attack::picked, -1, 0);

    for (auto& voice : guitar::EngineProbe::voices (engine))
    {
        voice.held = true;
        voice.releaseStep = 0.0f;
        voice.releaseLevel = 1.0f;
    }
}

void bendVoices (guitar::Engine& engine, float target)
{
    for (int v = 0; v < guitar::Engine::numVoices; ++v)
        engine.glide (v, target, 4800, engine.getVoice (v).note);
}

void runEngine (benchmark::State& state, bool effects)
{
    guitar::Engine engine;
    if (chosenIsa && ! engine.useInstructionSet (*chosenIsa))
    {
        state.SkipWithError ("this processor does not run the instruction set asked for");
        return;
    }
    state.SetLabel (cpu::name (engine.getInstructionSet()));
    (void) engine.prepare (rate);
    engine.setBank (&bank());
    guitar::Engine::Settings settings;
    settings.mode = guitar::Engine::Mode::chords;
    guitar::Engine::Touch hands;
    if (effects)
    {
        settings.vibDepth = 40.0f;
        settings.vibDelay = 0.0f;
        hands.modWheel = 0.3f;
        settings.tone = 0.6f;
        settings.mute = 0.4f;
    }
    else
    {
        settings.vibDepth = 0.0f;
    }
    engine.setSettings (settings);

    std::vector<float> out ((size_t) block);
    startVoices (engine);
    int blocks = 0;
    double voicesSounding = 0.0;

    for (auto _ : state)
    {
        engine.render (out.data(), block, hands);
        benchmark::DoNotOptimize (out.data());
        for (const auto& voice : engine.getVoices())
            voicesSounding += voice.active ? 1.0 : 0.0;

        if (++blocks % 64 == 0)
        {
            // Every 170 ms: a new bend and a wheel move; every 1.5 s the notes start again.
            if (effects)
            {
                bendVoices (engine, (blocks / 64) % 2 == 0 ? 2.0f : 0.0f);
                hands.pitchWheel = (blocks / 64) % 3 == 0 ? 0.5f : -0.25f;
            }
            if (blocks % 576 == 0)
                startVoices (engine);
        }
    }

    state.counters["voices_sounding"] = voicesSounding / (double) std::max<int64_t> (state.iterations(), 1);
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * block / rate, benchmark::Counter::kIsRate);
}

void BM_FourteenVoicesAllEffects (benchmark::State& state) { runEngine (state, true); }
void BM_FourteenVoicesPlain (benchmark::State& state) { runEngine (state, false); }
} // namespace

BENCHMARK (BM_FourteenVoicesAllEffects)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_FourteenVoicesPlain)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    // --isa=NAME is ours; the rest goes to the benchmark library.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--isa=", 6) != 0)
        {
            argv[kept++] = argv[i];
            continue;
        }
        chosenIsa.reset();
        for (const auto isa : { cpu::Isa::portable, cpu::Isa::avx2, cpu::Isa::avx512 })
            if (std::strcmp (argv[i] + 6, cpu::name (isa)) == 0)
                chosenIsa = isa;
        if (! chosenIsa)
        {
            std::fprintf (stderr, "unknown instruction set: %s (portable, avx2 or avx512)\n", argv[i] + 6);
            return 1;
        }
    }
    argc = kept;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
