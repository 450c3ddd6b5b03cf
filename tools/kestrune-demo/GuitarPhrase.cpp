#include "GuitarPhrase.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace demo
{
namespace
{
constexpr double rate = 48000.0;

double noteFrequency (int midi)
{
    return 440.0 * std::pow (2.0, (midi - 69) / 12.0);
}

/** One plucked string, added into `out` from `start` for `duration` seconds, then damped. */
void pluck (std::vector<double>& out, double start, double duration, int midi, double velocity, uint32_t seed)
{
    const double f = noteFrequency (midi);
    const double period = rate / f - 0.5; // the loop's averaging filter adds half a sample
    int whole = (int) period;
    double fraction = period - whole;
    if (fraction < 0.5) // keep the all-pass delay in [0.5, 1.5), where its phase is near linear
    {
        --whole;
        fraction += 1.0;
    }
    // first-order all-pass for the fractional part of the loop delay
    const double allpass = (1.0 - fraction) / (1.0 + fraction);

    const size_t size = (size_t) whole + 4;
    std::vector<double> line (size, 0.0);

    // Excitation: a noise burst one period long, softened (pick) and combed at the pick position.
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<double> burst ((size_t) whole);
    double soft = 0.0;
    for (auto& s : burst)
    {
        soft += 0.3 * (noise (random) - soft);
        s = soft;
    }
    const int pickOffset = std::max (1, (int) (whole * 0.13));
    for (int i = (int) burst.size() - 1; i >= pickOffset; --i)
        burst[(size_t) i] -= burst[(size_t) (i - pickOffset)];
    double mean = 0.0;
    for (double s : burst)
        mean += s / (double) burst.size();
    for (size_t i = 0; i < burst.size(); ++i)
        line[i] = velocity * (burst[i] - mean);

    // Ring time: low strings ring longer; after the note's duration the fretting hand damps it.
    const double ringSeconds = std::clamp (4.5 - 0.04 * (midi - 40), 1.5, 4.5);
    const double ringGain = std::pow (10.0, -3.0 / (ringSeconds * f));
    const double dampGain = std::pow (10.0, -3.0 / (0.08 * f));
    const double brightness = std::clamp (0.5 + 0.002 * (midi - 40), 0.5, 0.6);

    size_t read = 0;
    double previous = 0.0, allpassState = 0.0, allpassInput = 0.0;
    const auto first = (size_t) (start * rate);
    const auto end = std::min (out.size(), first + (size_t) ((duration + 0.15) * rate));

    for (size_t n = first; n < end; ++n)
    {
        const double current = line[read];
        // loop filter: weighted two-point average, then the all-pass
        const double averaged = brightness * current + (1.0 - brightness) * previous;
        previous = current;
        const double delayed = allpass * averaged + allpassInput - allpass * allpassState;
        allpassInput = averaged;
        allpassState = delayed;

        const double gain = (double) (n - first) < duration * rate ? ringGain : dampGain;
        out[n] += current;
        line[read] = delayed * gain;
        read = (read + 1) % (size_t) whole;
    }
}
} // namespace

std::vector<float> guitarPhrase (double seconds)
{
    seconds = std::max (2.0, seconds);
    const double scale = seconds / 7.0; // the timeline below is written for 7 seconds
    std::vector<double> mix ((size_t) (seconds * rate), 0.0);
    uint32_t seed = 7;

    // A minor-pentatonic line: A3 C4 D4 E4 G4 E4, the last note held.
    const int line[] = { 57, 60, 62, 64, 67, 64 };
    for (int i = 0; i < 6; ++i)
    {
        const double held = i == 5 ? 0.9 : 0.3;
        pluck (mix, (0.05 + 0.32 * i) * scale, held * scale, line[i], i == 5 ? 0.9 : 0.75, seed++);
    }

    // Strummed chords: E major down, then A major down; strings 12 ms apart, bass first.
    const int eMajor[] = { 40, 47, 52, 56, 59, 64 };
    const int aMajor[] = { 45, 52, 57, 61, 64 };
    for (int s = 0; s < 6; ++s)
        pluck (mix, 2.9 * scale + 0.012 * s, 2.0 * scale, eMajor[s], 0.6, seed++);
    for (int s = 0; s < 5; ++s)
        pluck (mix, 5.0 * scale + 0.012 * s, 1.8 * scale, aMajor[s], 0.6, seed++);

    // A little pickup-like tilt: remove DC and a touch of the lowest lows.
    double previousIn = 0.0, previousOut = 0.0, peak = 1e-9;
    for (auto& s : mix)
    {
        const double y = s - previousIn + 0.995 * previousOut;
        previousIn = s;
        previousOut = y;
        s = y;
        peak = std::max (peak, std::abs (y));
    }

    // Fade the very end so a compressed timeline never stops mid-ring.
    const auto fade = (size_t) (0.1 * rate);
    for (size_t i = 0; i < fade && i < mix.size(); ++i)
        mix[mix.size() - 1 - i] *= (double) i / (double) fade;

    std::vector<float> out (mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        out[i] = (float) (0.5 * mix[i] / peak);
    return out;
}
} // namespace demo
