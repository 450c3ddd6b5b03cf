#pragma once

// The effect's edges: the host's input channels mixed down to the mono chain, the chain's stereo
// pair written to the host's output channels, and the output meters. Audio thread; no allocation.

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>

namespace channelmix
{
/** `m` samples from `start` of the first `numIn` (>= 1) channels, averaged into `mono`. */
void mixToMono (const juce::AudioBuffer<float>& buffer, int numIn, int start, int m, float* mono) noexcept;

/** Writes `left` and `right` to the first two output channels (or their average to a mono output)
    and clears every further output channel, over `m` samples from `start`. */
void writeStereo (const float* left, const float* right, juce::AudioBuffer<float>& buffer, int numOut, int start,
                  int m) noexcept;

/** Raises `peak` to the largest absolute value of `samples`; never loses a larger peak to the
    editor taking the value with an exchange of 0. */
void holdPeak (std::atomic<float>& peak, const float* samples, int numSamples) noexcept;
} // namespace channelmix
