// How long a host waits for the effect's first prepareToPlay in a fresh process (as when a DAW opens
// a project): a processor with a 1-second cabinet response loaded, prepared at 48 kHz and at
// 44.1 kHz (the response then resampled), blocks of 512. The cabinet's engine plans its transforms
// there, and nothing planned before in the process can help: every iteration runs in a child
// process of its own and reports the time of that one call.
//
// Time per iteration: the first prepareToPlay (wall clock), in milliseconds.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <juce_events/juce_events.h>

#include "amp/plugin/PluginProcessor.h"
#include "support/ModelFixtures.h"

namespace
{
/** In a child: loads the cabinet, prepares once and returns the seconds that took (negative on
    failure). */
double firstPrepareSeconds (const juce::File& cabinet, double rate, int block)
{
    KestruneProcessor processor;
    if (! processor.loadSlot (KestruneProcessor::cab, cabinet))
        return -1.0;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (rate, block);

    const auto start = std::chrono::steady_clock::now();
    processor.prepareToPlay (rate, block);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void BM_FirstPrepare (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = 512;

    std::vector<float> response (48000);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = dist (random) * std::exp (-6.0f * (float) i / 48000.0f);
    testing_support::TempFolder folder;
    const auto cab = folder / "cab.wav";
    testing_support::writeBytes (cab, testing_support::wavBytes ({ response }, 48000, 32, true));
    const juce::File cabinet (cab.string());

    for (auto _ : state)
    {
        int channel[2];
        if (pipe (channel) != 0)
        {
            state.SkipWithError ("no pipe");
            return;
        }

        const pid_t child = fork();
        if (child == 0)
        {
            close (channel[0]);
            const double seconds = firstPrepareSeconds (cabinet, rate, block);
            const bool written = write (channel[1], &seconds, sizeof (seconds)) == (ssize_t) sizeof (seconds);
            _exit (written ? 0 : 1);
        }

        close (channel[1]);
        double seconds = -1.0;
        const bool read_ = child > 0 && read (channel[0], &seconds, sizeof (seconds)) == (ssize_t) sizeof (seconds);
        close (channel[0]);
        if (child > 0)
            waitpid (child, nullptr, 0);
        if (! read_ || seconds < 0.0)
        {
            state.SkipWithError ("the child could not load or prepare the cabinet");
            return;
        }
        state.SetIterationTime (seconds);
    }
}
} // namespace

BENCHMARK (BM_FirstPrepare)->Arg (48000)->Arg (44100)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
