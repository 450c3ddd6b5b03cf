#pragma once

// The cabinet's switch from one response to the next: the old one fades out over 50 ms while the
// new one fades in, with the framework convolution's gain curve (old x g + new x (1 - g), g falling
// linearly from 1 to 0).

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

/** Threads: `prepare` allocates (audio stopped); the rest runs on the audio thread. */
class Crossfade
{
public:
    static constexpr double seconds = 0.05;

    /** Sizes the scratch for chunks of up to `maxBlock` samples at `sampleRate`; no fade runs. */
    void prepare (double sampleRate, int maxBlock);

    void start() noexcept
    {
        gain.setCurrentAndTargetValue (1.0f);
        gain.setTargetValue (0.0f);
    }

    void stop() noexcept { gain.setCurrentAndTargetValue (0.0f); }

    bool isRunning() const noexcept { return gain.isSmoothing(); }

    /** One chunk of `n` (at most the prepared block) samples in place: `runOld (in, out, n)` makes
        the old signal from a copy of the input, `runNew (samples, n)` the new one in place. */
    template <typename RunOld, typename RunNew>
    void process (float* samples, int n, RunOld&& runOld, RunNew&& runNew) noexcept
    {
        std::copy_n (samples, n, dry.data());
        runOld (dry.data(), faded.data(), n);
        for (int i = 0; i < n; ++i)
            gains[(size_t) i] = gain.getNextValue();
        juce::FloatVectorOperations::multiply (faded.data(), gains.data(), n);
        juce::FloatVectorOperations::multiply (gains.data(), -1.0f, n);
        juce::FloatVectorOperations::add (gains.data(), 1.0f, n);
        runNew (samples, n);
        juce::FloatVectorOperations::multiply (samples, gains.data(), n);
        juce::FloatVectorOperations::add (samples, faded.data(), n);
    }

private:
    juce::LinearSmoothedValue<float> gain;
    std::vector<float> dry, faded, gains;
};
