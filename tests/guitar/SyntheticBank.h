#pragma once

// Sample banks for the guitar tests: every string and fret holds a sine at exactly the pitch of its
// note (A4 = 440 Hz, recorded at 48 kHz), so pitch and level can be measured on the output.

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "guitar/dsp/SampleBank.h"

namespace guitar_testing
{
inline double noteFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** A sine at `note`'s pitch, `length` samples at 48 kHz, peak `amplitude`. */
inline std::vector<float> sineRecording (int note, std::size_t length, float amplitude = 0.5f)
{
    std::vector<float> x (length);
    const double w = 2.0 * std::numbers::pi * noteFrequency (note) / 48000.0;
    for (std::size_t i = 0; i < length; ++i)
        x[i] = amplitude * (float) std::sin (w * (double) i);
    return x;
}

/** Every string and fret recorded, `length` samples each. */
inline std::unique_ptr<guitar::SampleBank> fullBank (std::size_t length = 24000)
{
    auto bank = std::make_unique<guitar::SampleBank>();
    for (int s = 0; s < guitar::numStrings; ++s)
        for (int f = 0; f < guitar::numFrets; ++f)
            bank->samples[(size_t) s][(size_t) f] = sineRecording (guitar::openStringNote[(size_t) s] + f, length);
    bank->count = guitar::numStrings * guitar::numFrets;
    return bank;
}

/** The bank shared by tests that only read it. */
inline const guitar::SampleBank& sharedBank()
{
    static const auto bank = fullBank();
    return *bank;
}
} // namespace guitar_testing
