#include "DelayLine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.28318530717958647692;
constexpr double toneHz = 3200.0;
constexpr double bassHz = 140.0;
} // namespace

void DelayLine::prepare (double newRate, float delayMs)
{
    rate = newRate;
    line.assign ((size_t) (maxSeconds * rate) + 8, 0.0f);
    writeIndex = 0;

    toneCoef = (float) (1.0 - std::exp (-twoPi * toneHz / rate));
    bassCoef = (float) (1.0 - std::exp (-twoPi * bassHz / rate));
    toneState = 0.0f;
    bassState = 0.0f;

    glide = (float) (1.0 - std::exp (-1.0 / (glideSeconds * rate)));

    // The time must be recomputed for the new rate: the old target counts samples of the old rate
    // and can lie beyond the end of a shorter line.
    target = targetFor (delayMs);
    current = target;
}

void DelayLine::reset() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
    toneState = 0.0f;
    bassState = 0.0f;
    current = target;
}

float DelayLine::targetFor (float delayMs) const noexcept
{
    const auto t = (float) (delayMs * 0.001 * rate);

    if (! (t >= minDelaySamples))
        return minDelaySamples;

    return std::min (t, (float) line.size() - 4.0f);
}

void DelayLine::setParameters (float delayMs, float feedbackPercent) noexcept
{
    target = targetFor (delayMs);

    const float f = feedbackPercent * 0.01f;
    feedbackGain = f < 0.0f || std::isnan (f) ? 0.0f : std::min (f, maxFeedback);
}

void DelayLine::process (const float* input, const float* wet, float* output, int n) noexcept
{
    const auto length = (int64_t) line.size();
    if (length == 0)
    {
        std::copy_n (input, n, output);
        return;
    }

    // The state lives in locals over the block; each sample does what it always did, in the same
    // order, so the output is the same to the bit.
    float* const samples = line.data();
    const double lengthD = (double) length;
    const double to = (double) target;
    const double step = (double) glide;
    const float toneK = toneCoef, bassK = bassCoef, feedback = feedbackGain;
    double now = current;
    float tone = toneState, bass = bassState;
    auto w = (int64_t) writeIndex;

    for (int i = 0; i < n; ++i)
    {
        const float x = input[i];
        const double diff = to - now;
        now = std::abs (diff) < 1.0e-6 ? to : now + diff * step;

        double p = (double) w - now;
        if (p < 0.0)
            p += lengthD;

        // p lies in [0, length]: truncation is the floor, and a position rounded up to the length
        // wraps to 0.
        const auto whole = (int64_t) p;
        const auto i0 = whole >= length ? whole - length : whole;
        const auto i1 = i0 + 1 == length ? 0 : i0 + 1;
        const auto frac = (float) (p - (double) whole);
        const float s = samples[i0] + (samples[i1] - samples[i0]) * frac;

        tone += (s - tone) * toneK;
        bass += (tone - bass) * bassK;
        const float echo = tone - bass;

        samples[w] = x + std::tanh (feedback * echo);
        w = w + 1 == length ? 0 : w + 1;

        output[i] = x + wet[i] * echo;
    }

    current = now;
    toneState = tone;
    bassState = bass;
    writeIndex = (uint64_t) w;
}
