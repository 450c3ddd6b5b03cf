/*
 * Turns a mono signal, one sample per call, into a stereo reverb tail. Each sample passes a short
 * delay, a high-pass and a chain of allpasses, then enters modulated delay lines that feed back
 * into one another. prepare sizes the buffers for the sample rate and has to run before process
 * gives any sound. setDecay only recomputes gains, and reset silences the state but keeps buffers
 * and gains.
 */
#include "TailReverb.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.28318530717958647692;

struct LineConstants
{
    float seconds;
    float modulationHz;
};

// Kept in seconds so that prepare can scale them: 0.0297 s is 1425.6 samples at 48 kHz.
constexpr LineConstants lineConstants[TailReverb::numLines] = {
    { 0.0297f, 0.31f }, { 0.0371f, 0.47f }, { 0.0411f, 0.23f }, { 0.0437f, 0.59f },
    { 0.0533f, 0.37f }, { 0.0599f, 0.67f }, { 0.0673f, 0.29f }, { 0.0731f, 0.53f },
};

// Allpass lengths at 48 kHz, in processing order; scaled with the rate.
constexpr float allpassSamples48k[TailReverb::numAllpasses] = { 229.0f, 173.0f, 607.0f, 449.0f };
} // namespace

void TailReverb::prepare (double rate)
{
    sampleRate = rate;
    const auto q = (float) (rate / 48000.0);
    modDepth = (float) (0.00035 * rate);

    // The modulated read reaches modDepth samples past the nominal length, so the margin must
    // cover it at every rate (a fixed 64 no longer does from about 183 kHz up).
    const auto margin = (size_t) std::max (minLineMargin, (int) std::ceil (modDepth) + 4);

    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        line.length = (float) rate * lineConstants[k].seconds;
        line.buffer.assign ((size_t) line.length + margin, 0.0f);
        line.writePos = 0;
        line.dampState = 0.0f;
        line.phase = (float) k / (float) numLines;
        line.phaseInc = (float) (lineConstants[k].modulationHz / rate);
    }

    for (int s = 0; s < numAllpasses; ++s)
    {
        allpasses[(size_t) s].buffer.assign ((size_t) (allpassSamples48k[s] * q) + 1, 0.0f);
        allpasses[(size_t) s].index = 0;
    }

    predelay.buffer.assign ((size_t) (0.012 * rate) + 1, 0.0f);
    predelay.index = 0;
    hpState = 0.0f;

    hpCoef = (float) (1.0 - std::exp (-twoPi * 160.0 / rate));
    dampCoef = (float) (1.0 - std::exp (-twoPi * 5200.0 / rate));

    // The gains depend on the line lengths and rate set above, so they are recomputed last, from
    // the stored decay.
    setDecay (decay);
}

void TailReverb::reset() noexcept
{
    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePos = 0;
        line.dampState = 0.0f;
        line.phase = (float) k / (float) numLines;
    }

    const auto clear = [] (Stage& stage)
    {
        std::fill (stage.buffer.begin(), stage.buffer.end(), 0.0f);
        stage.index = 0;
    };
    for (auto& stage : allpasses)
        clear (stage);
    clear (predelay);

    hpState = 0.0f;
}

void TailReverb::setDecay (float seconds) noexcept
{
    // std::min would pass a NaN through, so it is caught first and becomes minDecay.
    decay = seconds < minDecay || std::isnan (seconds) ? minDecay : std::min (seconds, maxDecay);

    // Each pass through a line takes its share of a 60 dB fall over decay seconds: a 0.05 s line
    // with decay at 1 gets 10^-0.15, about 0.71.
    for (auto& line : lines)
        line.gain = std::pow (10.0f, (float) (-3.0 * line.length / (sampleRate * decay)));

    outGain = 0.6f / std::sqrt (decay + 1.0f);
}

void TailReverb::process (float d, float& left, float& right) noexcept
{
    if (predelay.buffer.empty())
    {
        left = right = 0.0f;
        return;
    }

    auto advance = [] (Stage& stage) noexcept
    {
        if (++stage.index == stage.buffer.size())
            stage.index = 0;
    };

    // Read before overwrite: the slot holds the sample from one full buffer length ago, so the
    // delay equals the buffer size.
    const float p = predelay.buffer[predelay.index];
    predelay.buffer[predelay.index] = d;
    advance (predelay);

    hpState += (p - hpState) * hpCoef;
    float h = p - hpState;

    for (auto& stage : allpasses)
    {
        const float b = stage.buffer[stage.index];
        const float v = h + allpassCoef * b;
        stage.buffer[stage.index] = v;
        h = b - allpassCoef * v;
        advance (stage);
    }

    float o[numLines];
    float sum = 0.0f;

    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        line.phase += line.phaseInc;
        if (line.phase >= 1.0f)
            line.phase -= 1.0f;

        // Triangle running from 1 at phase 0 to -1 at phase 0.5 and back, so the delay stays
        // within modDepth of the nominal length.
        const float tri = 4.0f * std::abs (line.phase - 0.5f) - 1.0f;
        const float delay = line.length + modDepth * tri;
        const auto size = (uint64_t) line.buffer.size();

        float r = (float) line.writePos - delay;
        if (r < 0.0f)
            r += (float) size;

        const float whole = std::floor (r);
        // A tiny negative r plus size can round up to size itself in float; the modulo then folds
        // it to slot 0.
        const auto i0 = (uint64_t) whole % size;
        const auto i1 = i0 + 1 == size ? 0 : i0 + 1;
        const float sample = line.buffer[i0] + (line.buffer[i1] - line.buffer[i0]) * (r - whole);

        line.dampState += (sample - line.dampState) * dampCoef;
        o[k] = line.dampState * line.gain;
        sum += o[k];
    }

    // Needs the outputs of all eight lines, hence the second loop for writing. 0.25 is 2 / 8,
    // which makes o[k] - feedback a Householder reflection: it mixes the lines without changing
    // their total energy, so the decay is set by the gains and damping.
    const float feedback = 0.25f * sum;

    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        line.buffer[line.writePos] = h + o[k] - feedback;
        if (++line.writePos == line.buffer.size())
            line.writePos = 0;
    }

    left = (o[0] - o[2] + o[4] - o[6]) * outGain;
    right = (o[1] - o[3] + o[5] - o[7]) * outGain;
}
