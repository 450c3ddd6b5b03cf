// The cabinet stage's candidates at 48 kHz, blocks of 128, one 48000-tap response (one second):
// the framework's convolution in its uniform zero-latency setting, in its non-uniform setting with
// several head sizes (still zero latency), the runtime's partitioned engine (nam::Linear) and the
// stage itself (CabinetStage, which runs that engine on a response file, trimmed and normalised as
// the framework does). Outputs are checked equal to the uniform setting first (float precision,
// relative to the peak; the stage against the framework loading the same file). Counters:
// x_realtime per candidate, measured in turn within one run (processor time); target for the one
// the processor uses (stage_x_rt): at least 250.

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "amp/dsp/CabinetStage.h"
#include "nam/linear.h"
#include "support/ModelFixtures.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kTaps = 48000, kBlock = 128;

double processorSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

std::vector<float> cabinetResponse()
{
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> taps (kTaps);
    for (int i = 0; i < kTaps; ++i)
        taps[(size_t) i] = dist (rng) * std::exp (-6.0f * (float) i / kTaps);
    return taps;
}

std::unique_ptr<juce::dsp::Convolution> makeConvolution (const std::vector<float>& taps, int head)
{
    auto convolution = head > 0 ? std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { head })
                                : std::make_unique<juce::dsp::Convolution>();
    juce::AudioBuffer<float> ir (1, (int) taps.size());
    std::copy (taps.begin(), taps.end(), ir.getWritePointer (0));
    convolution->loadImpulseResponse (std::move (ir), kRate, juce::dsp::Convolution::Stereo::no,
                                      juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolution->prepare ({ kRate, (juce::uint32) kBlock, 1 }); // installs the queued response
    return convolution;
}

void BM_Cabinet48k (benchmark::State& state)
{
    const auto taps = cabinetResponse();
    const std::vector<int> heads { 0, 512, 1024, 2048, 4096 };
    std::vector<std::unique_ptr<juce::dsp::Convolution>> engines;
    for (int head : heads)
        engines.push_back (makeConvolution (taps, head));
    nam::Linear linear (1, 1, kTaps, false, taps, kRate, nam::LinearImplementation::PartitionedFFT);
    linear.ResetAndPrewarm (kRate, kBlock);

    // The stage loads a file: the same response, with the framework's convolution loading it too
    // (trimmed and normalised) as the stage's reference.
    testing_support::TempFolder folder;
    testing_support::writeBytes (folder / "cab.wav", testing_support::wavBytes ({ taps }, (uint32_t) kRate, 32, true));
    const juce::File file ((folder / "cab.wav").string());
    CabinetStage stage;
    stage.queue (file);
    stage.prepare (kRate, kBlock);
    juce::dsp::Convolution reference { juce::dsp::Convolution::NonUniform { 2048 } };
    reference.loadImpulseResponse (file, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::yes, 0,
                                   juce::dsp::Convolution::Normalise::yes);
    reference.prepare ({ kRate, (juce::uint32) kBlock, 1 });

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const int checkBlocks = kTaps / kBlock + 40;
    std::vector<float> input ((size_t) checkBlocks * kBlock);
    for (auto& x : input)
        x = dist (rng);

    // candidate c processes block k of the input into out; the last is the stage, then its reference
    const size_t linearIndex = engines.size(), stageIndex = engines.size() + 1, referenceIndex = engines.size() + 2;
    const size_t candidates = engines.size() + 3;
    auto run = [&] (size_t c, int k, float* out) {
        std::copy_n (input.data() + (size_t) (k % checkBlocks) * kBlock, kBlock, out);
        juce::dsp::AudioBlock<float> block (&out, 1, (size_t) kBlock);
        if (c < engines.size())
        {
            engines[c]->process (juce::dsp::ProcessContextReplacing<float> (block));
        }
        else if (c == stageIndex)
        {
            stage.beginBlock (false);
            stage.process (out, kBlock);
        }
        else if (c == referenceIndex)
        {
            reference.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
        else
        {
            float* in[1] = { input.data() + (size_t) (k % checkBlocks) * kBlock };
            float* o[1] = { out };
            linear.process (in, o, kBlock);
        }
    };

    std::vector<std::vector<float>> outputs (candidates, std::vector<float> (input.size()));
    for (int k = 0; k < checkBlocks; ++k)
        for (size_t c = 0; c < candidates; ++c)
            run (c, k, outputs[c].data() + (size_t) k * kBlock);
    for (size_t c = 1; c < candidates; ++c)
    {
        const size_t against = c == stageIndex ? referenceIndex : c == referenceIndex ? stageIndex
                                                                                      : 0;
        double worst = 0.0, peak = 1e-30;
        for (size_t i = 0; i < input.size(); ++i)
        {
            worst = std::max (worst, (double) std::abs (outputs[c][i] - outputs[against][i]));
            peak = std::max (peak, (double) std::abs (outputs[against][i]));
        }
        if (! (worst <= 1e-5 * peak))
        {
            state.SkipWithError (("candidate " + std::to_string (c) + " differs: " + std::to_string (worst / peak)).c_str());
            return;
        }
    }

    std::vector<double> seconds (candidates, 0.0);
    (void) linearIndex;
    std::vector<float> out (kBlock);
    const int blocksPerTurn = 64;
    long frames = 0;
    for (auto _ : state)
    {
        for (size_t c = 0; c < stageIndex + 1; ++c)
        {
            const double start = processorSeconds();
            for (int k = 0; k < blocksPerTurn; ++k)
                run (c, k, out.data());
            seconds[c] += processorSeconds() - start;
        }
        frames += (long) blocksPerTurn * kBlock;
        benchmark::DoNotOptimize (out.data());
    }
    const double audio = (double) frames / kRate;
    for (size_t c = 0; c < engines.size(); ++c)
        state.counters[heads[c] == 0 ? std::string ("uniform_x_rt") : "nonuniform" + std::to_string (heads[c]) + "_x_rt"] = audio / seconds[c];
    state.counters["linear_x_rt"] = audio / seconds[linearIndex];
    state.counters["stage_x_rt"] = audio / seconds[stageIndex];
}
} // namespace

BENCHMARK (BM_Cabinet48k)->Unit (benchmark::kMillisecond)->MinTime (2.0);
