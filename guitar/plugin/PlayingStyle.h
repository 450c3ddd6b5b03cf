#pragma once

// Kestrune Guitar's playing styles: the sixteen host programs. A style sets eleven parameters;
// "volume" and "wheelRange" are never part of one.

#include <array>
#include <cstdint>

namespace guitar
{
struct PlayingStyle
{
    const char* title;
    int32_t pickup, mode, legato; // choice indices
    float bendTime, vibDepth, vibRate, vibDelay, mute, release, strum, tone; // parameter units
};

inline constexpr int numStyles = 16;

/** The playing styles in program order. */
extern const std::array<PlayingStyle, numStyles> styles;
} // namespace guitar
