#pragma once

// Levels in decibels as both plug-ins turn them into gains. Plain C++: the guitar's engine, which
// runs without the framework, reads it as the effect does.

#include <cmath>

/** The gain of a level in dB, 10^(dB/20), with -100 dB and below silent (0). The dB are scaled by
    0.05f, not divided by 20: renders keep their bits only with the one rounding they always had. */
inline float dbToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }
