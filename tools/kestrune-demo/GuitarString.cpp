#include "GuitarString.h"

#include "FilterDesign.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <numbers>

namespace demo
{
namespace
{
using Complex = std::complex<double>;
constexpr double pi = std::numbers::pi;

// Geometry of a 25.5-inch scale instrument with three single-coil pickups, in metres from the
// bridge saddle. The bridge pickup is slanted: nearer the saddle under the treble strings.
constexpr double scaleLength = 0.648;
constexpr double neckDistance = 0.160;
constexpr double middleDistance = 0.102;
double bridgeDistance (int string) { return 0.038 + 0.002 * string; }

// The pick strikes between the neck and middle pickups; its tip rounds the string's corner over a
// couple of millimetres, and a pickup's magnetic window is a few millimetres wide.
constexpr double pickDistance = 0.125;
constexpr double pickWidth = 0.0015;
constexpr double pickupWindow = 0.0035;

// A light set (.010 - .046, plain G): inharmonicity coefficient and fundamental ring time (seconds
// to fall 60 dB) of each open string, high E first.
constexpr std::array<double, guitarStringCount> openStiffness { 2.5e-5, 4.0e-5, 1.1e-4, 5.0e-5, 6.0e-5, 8.0e-5 };
constexpr std::array<double, guitarStringCount> openRingSeconds { 5.0, 5.5, 6.0, 7.0, 8.0, 9.0 };

// Losses that grow with frequency: per Hz, and per Hz squared (more on wound strings).
constexpr double linearLoss = 1.5e-3;
constexpr double plainSquareLoss = 6.0e-7;
constexpr double woundSquareLoss = 8.5e-7;

// No mode above this is computed: the coils' resonance has rolled it off by then.
constexpr double highestPartial = 16000.0;

// The silence before the pick releases the string, as a recording has.
constexpr double lead = 0.006;

/** A pickup coil with its cable: a resonant second-order low-pass, run on the coil's voltage as
    a causal filter so that the note starts from silence without a step. */
struct Coil
{
    double resonance, q, output;

    Biquad filter() const { return Biquad::lowPass (resonance, q, GuitarString::sampleRate); }
};

// Single coils; the bridge pickup is wound hotter. Two coils in parallel halve the inductance (the
// resonance moves up by about the square root of two) and each loads the other (lower Q).
constexpr Coil neckCoil { 4400.0, 2.4, 1.0 };
constexpr Coil middleCoil { 4400.0, 2.4, 1.0 };
constexpr Coil bridgeCoil { 4000.0, 2.6, 1.25 };
constexpr Coil middleNeckCoil { 6200.0, 1.8, 1.0 };
constexpr Coil bridgeMiddleCoil { 5900.0, 1.8, 1.0 };

double noteFrequency (int midi) { return 440.0 * std::pow (2.0, (midi - 69) / 12.0); }

/** Numerical Recipes' LCG; the same numbers everywhere, unlike the standard distributions. */
double nextUniform (uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return (double) (state >> 8) * (1.0 / 8388608.0) - 1.0; // [-1, 1)
}

double distanceOf (Pickup single, int string)
{
    switch (single)
    {
        case Pickup::neck: return neckDistance;
        case Pickup::middle: return middleDistance;
        case Pickup::bridge: return bridgeDistance (string);
        default: break;
    }
    assert (false && "only single pickups have one position");
    return middleDistance;
}
} // namespace

GuitarString::GuitarString (int stringIndex, int fretNumber)
    : string (std::clamp (stringIndex, 0, guitarStringCount - 1)),
      fret (std::clamp (fretNumber, 0, guitarFretCount - 1)),
      length (scaleLength * std::pow (2.0, -fret / 12.0)),
      f1 (noteFrequency (openStringNotes[(size_t) string] + fret)),
      f0 (0.0),
      // B grows with the inverse square of the vibrating length
      stiffness (openStiffness[(size_t) string] * std::pow (2.0, 2.0 * fret / 12.0))
{
    f0 = f1 / std::sqrt (1.0 + stiffness);
}

double GuitarString::partialFrequency (int n) const
{
    return n * f0 * std::sqrt (1.0 + stiffness * n * n);
}

double GuitarString::relativePosition (Pickup single) const
{
    return distanceOf (single, string) / length;
}

PickupSignals GuitarString::pluck (double seconds, uint32_t seed) const
{
    const auto total = (size_t) std::max (0.0, std::round (seconds * sampleRate));
    const auto start = std::min (total, (size_t) std::round (lead * sampleRate));

    // The voltage each single coil's winding sees (neck, middle, bridge), before the coil's own
    // response shapes it.
    std::array<std::vector<double>, 3> emf;
    for (auto& signal : emf)
        signal.assign (total, 0.0);

    // A player's hand is not a machine: the picking point and strength vary a little.
    uint32_t random = seed ^ 0x9e3779b9u;
    const double pickPoint = std::clamp ((pickDistance + 0.004 * nextUniform (random)) / length, 0.02, 0.98);
    // The same pick force moves a shorter (stiffer) string less, and the coil's output follows
    // the flux through it: thin, fast strings give no more than thick, slow ones.
    const double height = (length / scaleLength) * (1.0 + 0.08 * nextUniform (random))
                          * noteFrequency (openStringNotes.back()) / noteFrequency (openStringNotes[(size_t) string]);

    const double ring = openRingSeconds[(size_t) string] / (1.0 + fret / 24.0);
    const double firstLoss = std::log (1000.0) / ring;
    const double squareLoss = string >= 3 ? woundSquareLoss : plainSquareLoss;

    const double xNeck = relativePosition (Pickup::neck);
    const double xMiddle = relativePosition (Pickup::middle);
    const double xBridge = relativePosition (Pickup::bridge);

    constexpr size_t chunk = 1024;
    std::array<double, chunk> re {}, im {};

    for (int n = 1; partialFrequency (n) < highestPartial; ++n)
    {
        const double f = partialFrequency (n);
        const double loss = firstLoss + linearLoss * (f - f1) + squareLoss * (f * f - f1 * f1); // 1/s
        const double omega = 2.0 * pi * f;
        const double k = n * pi / length; // wave number

        // Displacement of the mode at release: a triangle with its peak at the pick, rounded by the pick.
        const double amplitude = 2.0 * height * std::sin (n * pi * pickPoint)
                                 / (n * n * pi * pi * pickPoint * (1.0 - pickPoint))
                                 * std::exp (-0.5 * (k * pickWidth) * (k * pickWidth));

        // What a coil sees of the mode: its velocity (the time derivative of a decaying cosine),
        // weighted by the mode shape over the magnet's window.
        const Complex velocity = amplitude * Complex (-loss, omega) / (2.0 * pi * 100.0);
        const double window = std::exp (-0.5 * (k * pickupWindow) * (k * pickupWindow));
        const auto shape = [&] (double x) { return std::sin (n * pi * x) * window; };

        const std::array<Complex, 3> weight { velocity * shape (xNeck) * neckCoil.output,
                                              velocity * shape (xMiddle) * middleCoil.output,
                                              velocity * shape (xBridge) * bridgeCoil.output };

        // Skip the mode once it has fallen 140 dB.
        const size_t audible = std::min (total - start, (size_t) (std::log (1.0e7) / loss * sampleRate));
        const double decayPerSample = std::exp (-loss / sampleRate);
        const Complex step = decayPerSample * Complex (std::cos (omega / sampleRate), std::sin (omega / sampleRate));

        for (size_t from = 0; from < audible; from += chunk)
        {
            const size_t count = std::min (chunk, audible - from);
            // Each chunk starts from the exact phasor, so the recursion never drifts.
            const double t = (double) from / sampleRate;
            Complex z = std::exp (-loss * t) * Complex (std::cos (omega * t), std::sin (omega * t));
            for (size_t i = 0; i < count; ++i)
            {
                re[i] = z.real();
                im[i] = z.imag();
                z *= step;
            }
            for (size_t p = 0; p < emf.size(); ++p)
            {
                const double wr = weight[p].real(), wi = weight[p].imag();
                double* dest = emf[p].data() + start + from;
                for (size_t i = 0; i < count; ++i)
                    dest[i] += wr * re[i] - wi * im[i];
            }
        }
    }

    // Two pickups in parallel: the mean of their voltages through the pair's coil response.
    const auto& [neck, middle, bridge] = emf;
    const auto through = [total] (Coil coil, auto&& voltage) {
        auto filter = coil.filter();
        std::vector<double> y (total);
        for (size_t i = 0; i < total; ++i)
            y[i] = filter.process (voltage (i));
        return y;
    };
    PickupSignals out;
    out[(size_t) Pickup::neck] = through (neckCoil, [&] (size_t i) { return neck[i]; });
    out[(size_t) Pickup::middleNeck] = through (middleNeckCoil, [&] (size_t i) { return 0.5 * (neck[i] + middle[i]); });
    out[(size_t) Pickup::middle] = through (middleCoil, [&] (size_t i) { return middle[i]; });
    out[(size_t) Pickup::bridgeMiddle] = through (bridgeMiddleCoil, [&] (size_t i) { return 0.5 * (bridge[i] + middle[i]); });
    out[(size_t) Pickup::bridge] = through (bridgeCoil, [&] (size_t i) { return bridge[i]; });
    return out;
}
} // namespace demo
