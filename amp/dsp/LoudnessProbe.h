#pragma once

// The fixed noise probe that measures how loud a capture plays, so that level matching compares
// every capture on equal terms.

#include <vector>

#include "nam/dsp.h"

struct LoudnessMeasurement
{
    bool hasLoudness = false;
    double loudnessDb = 0.0;
};

namespace loudnessprobe
{
constexpr int probeLength = 24000; // half a second at the model rate
constexpr int blockSize = 512;
constexpr int settleSamples = 4800; // blocks starting before this only settle the capture

/** The probe signal: low-passed white noise from a fixed seed, scaled to -18 dBFS RMS over all of
    its samples. */
std::vector<float> makeProbe();

/** Runs the capture over the probe in blocks of 512 samples (every output channel lands in
    `outputBuffer`, which must hold at least 512 samples) and returns the RMS level of its answer
    after the settling time. The capture must have been prepared for blocks of 512. Allocates;
    call it on a loading thread. May throw whatever the capture's `process` throws. */
LoudnessMeasurement measure (nam::DSP& dsp, std::vector<float>& outputBuffer);
} // namespace loudnessprobe
