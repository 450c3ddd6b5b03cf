#pragma once

// The guitar's five pickup positions, in the order of the "pickup" parameter's choices: the name a
// musician chooses and the sample bank's folder that holds its recordings. Plain C++, so that the
// demo's stand-in bank is written to the folders the plug-in reads.

#include <array>

namespace guitar
{
struct Pickup
{
    const char* name; ///< the choice's text
    const char* folder; ///< the sub-folder of the sample bank
};

inline constexpr std::array<Pickup, 5> pickups { {
    { "Neck", "Neck" },
    { "Neck + Middle", "Middle-Neck" },
    { "Middle", "Middle" },
    { "Middle + Bridge", "Bridge-Middle" },
    { "Bridge", "Bridge" },
} };

inline constexpr int numPickups = (int) pickups.size();
} // namespace guitar
