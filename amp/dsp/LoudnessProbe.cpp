/*
 * Plays a fixed noise signal through a capture and turns the RMS of its answer into a level in dB.
 * The probe is built on the first measurement and reused by later ones. Each block is copied to
 * scratch, run, and read back from the caller's buffer before any of its squares are summed.
 */
#include "LoudnessProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace loudnessprobe
{
std::vector<float> makeProbe()
{
    std::vector<float> probe ((size_t) probeLength);

    // A 48-bit-style linear congruential generator with a fixed seed: every capture hears exactly
    // the same noise, on every machine.
    uint64_t state = 42;
    float y = 0.0f;
    double sumSquares = 0.0;

    for (auto& sample : probe)
    {
        state = state * 25214903917ull + 11ull;
        const auto bits = (uint32_t) (state >> 16);
        const float u = (float) bits * 2.3283064e-10f; // 2^-32
        // The largest values of `bits` round up to u = 1.0 as floats; the cap keeps v below 1.
        const float v = 2.0f * std::min (u, 0.99999988f) - 1.0f;
        // One-pole low-pass with its corner near 2 kHz at 48 kHz, so the probe resembles a guitar
        // more than white noise does.
        y = 0.76966542f * y + 0.23033458f * v;
        sample = y;
        sumSquares += (double) y * (double) y;
    }

    const double rms = std::sqrt (sumSquares / probeLength + 1e-20);
    const auto scale = (float) (0.12589254 / rms); // -18 dBFS

    for (auto& sample : probe)
        sample *= scale;

    return probe;
}

LoudnessMeasurement measure (nam::DSP& dsp, std::vector<float>& outputBuffer)
{
    if (outputBuffer.size() < (size_t) blockSize)
        throw std::invalid_argument ("loudness probe needs an output buffer of 512 samples");

    static const std::vector<float> probe = makeProbe();

    std::vector<float> block ((size_t) blockSize);
    float* inputs[1] = { block.data() };
    float* outputs[8];
    std::fill (std::begin (outputs), std::end (outputs), outputBuffer.data());

    double sumSquares = 0.0;
    long counted = 0;

    // Only whole blocks run: 46 of 512 samples, leaving the probe's last 448 unplayed.
    for (int start = 0; start + blockSize <= probeLength; start += blockSize)
    {
        std::copy_n (probe.begin() + start, blockSize, block.begin());
        dsp.process (inputs, outputs, blockSize);
        std::copy_n (outputBuffer.begin(), blockSize, block.begin());

        // Counting begins with the block at 5120, the first multiple of 512 past 4800, so 36
        // blocks count.
        if (start >= settleSamples)
        {
            for (const float s : block)
                sumSquares += (double) s * (double) s;

            counted += blockSize;
        }
    }

    const double out = std::sqrt (sumSquares / (double) std::max (1L, counted));

    LoudnessMeasurement result;
    // NaN, infinity and anything at or below 1e-6 (-120 dB) give no loudness, which also keeps
    // zero out of the logarithm.
    result.hasLoudness = std::isfinite (out) && out > 1e-6;
    result.loudnessDb = result.hasLoudness ? 20.0 * std::log10 (out) : 0.0;
    return result;
}
} // namespace loudnessprobe
