/*
 * Mono feedback delay: each sample reads an interpolated echo from a circular buffer, band-limits
 * it with two one-pole filters and writes the input plus the saturated echo back. prepare sizes
 * the buffer, and until then process returns its input. setParameters only moves the target time;
 * process glides the read position towards it.
 */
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

    // The negated test also sends NaN to the minimum, since NaN fails every ordered comparison.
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

float DelayLine::process (float x, float wet) noexcept
{
    const auto length = (uint64_t) line.size();
    if (length == 0)
        return x;

    const double diff = (double) target - current;
    // Closes a fixed share of the remaining distance per sample, so a new time slides in without a
    // jump.
    current = std::abs (diff) < 1.0e-6 ? (double) target : current + diff * (double) glide;

    double p = (double) writeIndex - current;
    if (p < 0.0)
        p += (double) length;

    const double whole = std::floor (p);
    // With writeIndex 10, current 100.25 and length 1000, p is 909.75: slots 909 and 910 mix at
    // 0.75. The modulo covers a tiny negative p whose sum rounds up to length.
    const auto i0 = (uint64_t) whole % length;
    const auto i1 = i0 + 1 == length ? 0 : i0 + 1;
    const auto frac = (float) (p - whole);
    const float s = line[i0] + (line[i1] - line[i0]) * frac;

    toneState += (s - toneState) * toneCoef;
    bassState += (toneState - bassState) * bassCoef;
    const float echo = toneState - bassState;

    // tanh bounds the fed-back part to ±1, however loud the echo.
    line[writeIndex] = x + std::tanh (feedbackGain * echo);
    writeIndex = writeIndex + 1 == length ? 0 : writeIndex + 1;

    return x + wet * echo;
}
