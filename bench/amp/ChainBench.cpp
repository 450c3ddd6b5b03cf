// Speed of the whole effect chain on one core: 44.1 kHz host, blocks of 128, two standard captures
// (8-channel A2 WaveNet documents with generated weights) run at 48 kHz through the rate path, a
// 1-second cabinet response, delay and reverb on. Also the same chain at 48 kHz (no rate path), the
// 44.1 kHz chain without captures, the rate path alone and the delay with the reverb alone, so the
// share of each stage shows.
//
// Counter: "x_realtime" is seconds of host audio processed per second of one core. Target for the
// full chain at 44.1 kHz: at least 40.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include "amp/dsp/DelayLine.h"
#include "amp/dsp/ModelRatePath.h"
#include "amp/plugin/PluginProcessor.h"
#include "amp/dsp/TailReverb.h"
#include "support/ModelFixtures.h"

namespace
{
using json = nlohmann::json;

std::vector<float> captureWeights (int channels, uint32_t seed)
{
    auto weights = testing_support::randomWeights (testing_support::standardCaptureWeightCount (channels), seed, 0.15f);
    weights.back() = 1.0f;
    return weights;
}

struct Chain
{
    testing_support::TempFolder folder;
    std::unique_ptr<KestruneProcessor> processor;

    Chain (double rate, int block, bool withCaptures)
    {
        processor = std::make_unique<KestruneProcessor>();

        if (withCaptures)
        {
            const auto pedal = folder / "pedal.nam";
            const auto amp = folder / "amp.nam";
            testing_support::writeText (pedal, testing_support::modelDocument ("WaveNet", testing_support::standardCaptureConfig (8), captureWeights (8, 1)).dump());
            testing_support::writeText (amp, testing_support::modelDocument ("WaveNet", testing_support::standardCaptureConfig (8), captureWeights (8, 2)).dump());
            check (processor->loadSlot (KestruneProcessor::pedal, juce::File (pedal.string())));
            check (processor->loadSlot (KestruneProcessor::amp, juce::File (amp.string())));
        }

        // A decaying noise response, one second long at the host rate.
        std::vector<float> response ((size_t) rate);
        std::mt19937 random (7);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = dist (random) * std::exp (-6.0f * (float) i / (float) rate);
        const auto cab = folder / "cab.wav";
        testing_support::writeBytes (cab, testing_support::wavBytes ({ response }, (uint32_t) rate, 32, true));
        check (processor->loadSlot (KestruneProcessor::cab, juce::File (cab.string())));

        for (const auto [id, value] : { std::pair { "delayOn", 1.0f }, std::pair { "reverbOn", 1.0f } })
        {
            auto* parameter = processor->apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor->setBusesLayout (layout);
        // Offline, the cabinet is installed at the first block instead of on the loader thread.
        processor->setNonRealtime (true);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
    }

    void check (bool loaded)
    {
        if (! loaded)
            throw std::runtime_error (processor->lastError.toStdString());
    }
};

void runChain (benchmark::State& state, double rate, bool withCaptures)
{
    const int block = (int) state.range (0);
    Chain chain (rate, block, withCaptures);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::mt19937 random (3);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    std::vector<float> input ((size_t) block * 64);
    for (auto& v : input)
        v = dist (random);

    size_t offset = 0;
    auto next = [&] {
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (input.data() + offset, block, buffer.getWritePointer (ch));
        offset = (offset + (size_t) block) % input.size();
        chain.processor->processBlock (buffer, midi);
    };

    // Past the start-up: the cabinet is installed and the FIFO is in steady operation.
    for (int i = 0; i < 64; ++i)
        next();

    for (auto _ : state)
    {
        next();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * block / rate, benchmark::Counter::kIsRate);
}

/** The rate path alone (identity captures): 44.1 kHz to 48 kHz and back, with the FIFO. */
void BM_RatePath44k (benchmark::State& state)
{
    const int block = (int) state.range (0);
    ModelRatePath path;
    path.prepare (44100.0, block);
    std::vector<float> samples ((size_t) block, 0.1f);

    for (auto _ : state)
    {
        path.process (samples.data(), block, [] (float*, int) {});
        benchmark::DoNotOptimize (samples.data());
    }

    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * block / 44100.0, benchmark::Counter::kIsRate);
}

/** The delay and the reverb over blocks, at 44.1 kHz, as the chain runs them. */
void BM_DelayReverb44k (benchmark::State& state)
{
    const int block = (int) state.range (0);
    DelayLine delay;
    TailReverb reverb;
    delay.prepare (44100.0, 380.0f);
    delay.setParameters (380.0f, 30.0f);
    reverb.prepare (44100.0);
    std::vector<float> input ((size_t) block), wet ((size_t) block, 0.2f), echoed ((size_t) block);
    std::vector<float> left ((size_t) block), right ((size_t) block);
    float x = 0.1f;

    for (auto _ : state)
    {
        for (auto& v : input)
            v = x = -x;
        delay.process (input.data(), wet.data(), echoed.data(), block);
        reverb.process (echoed.data(), left.data(), right.data(), block);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations() * block / 44100.0, benchmark::Counter::kIsRate);
}

void BM_Chain44k (benchmark::State& state) { runChain (state, 44100.0, true); }
void BM_Chain48k (benchmark::State& state) { runChain (state, 48000.0, true); }
void BM_Chain44kNoCaptures (benchmark::State& state) { runChain (state, 44100.0, false); }
} // namespace

BENCHMARK (BM_Chain44k)->Arg (128)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_Chain48k)->Arg (128)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_Chain44kNoCaptures)->Arg (128)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_RatePath44k)->Arg (128)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DelayReverb44k)->Arg (128)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The processor's asynchronous updates and the convolution engine need the framework running.
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
