/*
 * Turns a cabinet's name into voicing numbers, and those into an impulse response. cabinetVoiceFor
 * looks the name up in a fixed table or derives the numbers from its hash; cabinetImpulse then
 * runs a short excitation through a chain of second-order filters, fades the tail and scales the
 * peak. One random generator, seeded from the name, shapes the break-up filters first and the room
 * reflections after them, so an added or moved draw changes what is drawn later. magnitudeDb
 * measures a finished response at a single frequency.
 */
#include "CabinetDesigner.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>

#include "FilterDesign.h"
#include "StableHash.h"

namespace demo
{
namespace
{
// The filters and magnitudeDb both work at this rate, and writeLibrary labels the file 48000 Hz,
// so the values must change together.
constexpr double rate = 48000.0;
constexpr int length = 4096;

CabinetVoice cab (std::string name, double resonance, double q, double midHz, double midDb, double presence,
                  double presenceDb, double cutoff, double darkDb, double room, bool floatFile = false)
{
    // Positional initialisation: the order here must follow the field order of CabinetVoice.
    return { std::move (name), resonance, q, midHz, midDb, presence, presenceDb, cutoff, darkDb, room, floatFile };
}

const std::vector<CabinetVoice>& voices()
{
    static const std::vector<CabinetVoice> table {
        //   name                          res   Q    mid   dB    pres  dB   cut   dark room
        cab ("Greenback 4x12 SM57", 95, 1.5, 700, 1.5, 2600, 5, 5200, 0, 0),
        cab ("Greenback 4x12 Room", 90, 1.3, 700, 1.0, 2500, 3, 4800, -2, 0.6),
        cab ("Greenback 4x12 Edge", 95, 1.5, 800, 2.0, 2200, 3, 4500, -4, 0),
        cab ("Greenback 4x12 Ribbon", 85, 1.6, 500, 2.0, 2400, 2, 4200, -5, 0, true),
        cab ("Greenback 4x12 Fat", 80, 2.0, 400, 3.0, 2500, 3, 4800, -1, 0),
        cab ("V30 4x12 Tight", 110, 1.2, 500, -2.0, 3200, 6, 5800, 0, 0),
        cab ("V30 4x12 Smooth", 100, 1.4, 600, 0.0, 2800, 3, 5000, -3, 0, true),
        cab ("V30 4x12 Lead", 100, 1.5, 1000, 2.5, 3000, 5, 5500, -1, 0),
        cab ("V30 4x12 Scooped", 105, 1.6, 550, -5.0, 3400, 6, 6000, 0, 0),
        cab ("Jensen 2x12 Bright", 110, 1.2, 700, -1.0, 3600, 6, 6500, 1, 0),
        cab ("Jensen 2x12 Clean", 105, 1.3, 600, -1.5, 3200, 4, 6200, 0, 0.2),
        cab ("Jensen 2x12 Wide", 100, 1.2, 600, -1.0, 3000, 4, 6000, -1, 0.7, true),
        cab ("Alnico Blue 2x12 Chime", 115, 1.3, 900, 1.0, 3800, 7, 6500, 1, 0),
        cab ("Open Back 1x12", 120, 1.0, 800, 1.0, 3000, 5, 6000, 0, 0.3),
        cab ("Closed Back 2x12 Grunge", 90, 1.8, 450, -2.0, 2600, 4, 5000, -2, 0),
        cab ("Stoner 4x12", 80, 2.2, 500, 2.0, 2500, 5, 4500, -2, 0),
        cab ("Modern 4x12 Tight", 110, 1.4, 450, -3.0, 3300, 6, 5800, 0, 0),
        cab ("Modern 4x12 Djent", 120, 1.3, 400, -4.0, 3500, 7, 6000, 1, 0, true),
    };
    return table;
}
} // namespace

CabinetVoice cabinetVoiceFor (const std::string& name)
{
    for (const auto& v : voices())
        if (v.name == name)
            return v;

    const auto h = stableHash (name);
    // Two fractions from different parts of the hash, both below 1: h = 1000 gives a = 3/997 and b
    // = 1/991. The resonance below therefore stays between 80 and 120 Hz.
    const double a = (double) (h % 997) / 997.0, b = (double) ((h / 997) % 991) / 991.0;
    return cab (name, 80 + 40 * a, 1.2 + 0.8 * b, 400 + 600 * b, -3 + 6 * a, 2200 + 1600 * a, 2 + 5 * b,
                4500 + 2000 * b, -3 + 3 * a, 0);
}

std::vector<float> cabinetImpulse (const CabinetVoice& v)
{
    std::vector<Biquad> chain;
    chain.push_back (Biquad::highPass (v.resonance, v.resonanceQ, rate));
    chain.push_back (Biquad::highPass (v.resonance * 0.6, 0.7, rate)); // the cabinet's steep low end
    chain.push_back (Biquad::peak (v.midFrequency, 0.9, v.midDb, rate));
    chain.push_back (Biquad::peak (v.presence, 1.6, v.presenceDb, rate));
    chain.push_back (Biquad::highShelf (2500, v.darkDb, rate));

    // Cone break-up: a few narrow bumps and dips between 1 and 5 kHz, fixed per cabinet.
    std::mt19937 random ((uint32_t) stableHash (v.name));
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // The power of 5 spaces the centres evenly by ratio rather than by Hz: a draw of 0.5 lands at
    // about 2236 Hz, not 3000.
    for (int i = 0; i < 4; ++i)
        chain.push_back (Biquad::peak (1000.0 * std::pow (5.0, unit (random)), 4 + 4 * unit (random),
                                       -3 + 6 * unit (random), rate));

    for (double q : { 0.54, 0.63, 0.92, 2.2 }) // eighth-order roll-off with a slight edge at the corner
        chain.push_back (Biquad::lowPass (v.cutoff, q, rate));

    // Excitation: the direct sound and, for room mics, a few early reflections.
    std::vector<double> x ((size_t) length, 0.0);
    x[0] = 1.0;
    if (v.room > 0)
        for (int i = 0; i < 6; ++i)
        {
            // The delay runs from 2 to 37 ms, samples 96 to 1776, so the index stays inside the
            // 4096 samples without a check. Reflections that fall on the same sample add up, and
            // later ones are weaker.
            const auto at = (size_t) (rate * (0.002 + 0.035 * unit (random)));
            x[at] += v.room * (unit (random) < 0.5 ? -0.45 : 0.45) * (1.0 - at / (double) length);
        }

    std::vector<float> ir ((size_t) length);
    double peak = 0.0;
    for (int n = 0; n < length; ++n)
    {
        double y = x[(size_t) n];
        // By reference, because the filter state must carry over from one sample to the next.
        for (auto& section : chain)
            y = section.process (y);
        // fade the last quarter so the response ends in silence
        const int fadeStart = length * 3 / 4;
        // Half a cosine: the factor is 1 at sample 3072, 0.5 at 3584 and almost 0 at 4095. The
        // peak is taken after it, so it describes the faded response.
        if (n >= fadeStart)
            y *= 0.5 + 0.5 * std::cos (std::numbers::pi * (n - fadeStart) / (length - fadeStart));
        ir[(size_t) n] = (float) y;
        peak = std::max (peak, std::abs (y));
    }

    for (auto& s : ir)
        s = (float) (s * 0.7 / peak);
    return ir;
}

double magnitudeDb (const std::vector<float>& impulse, double frequency)
{
    std::complex<double> sum = 0.0;
    const double w = -2.0 * std::numbers::pi * frequency / rate;
    for (size_t n = 0; n < impulse.size(); ++n)
        sum += (double) impulse[n] * std::polar (1.0, w * (double) n);
    // The small offset keeps the logarithm finite: an empty or silent response gives -240 dB.
    return 20.0 * std::log10 (std::abs (sum) + 1e-12);
}
} // namespace demo
