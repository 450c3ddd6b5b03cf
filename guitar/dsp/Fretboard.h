#pragma once

// The guitar's six strings and 23 frets (0 = open string to 22), and the notes they cover.

#include <array>
#include <cstdint>

namespace guitar
{
inline constexpr int numStrings = 6;
inline constexpr int numFrets = 23;
inline constexpr int highestFret = numFrets - 1;

/** MIDI notes of the open strings. Index 0 is the high E string, index 5 the low E string. */
inline constexpr std::array<int32_t, numStrings> openStringNote { 64, 59, 55, 50, 45, 40 };

/** The instrument's range: the open low E string to fret 22 of the high E string. */
inline constexpr int lowestNote = 40;
inline constexpr int highestNote = 86;
inline constexpr int numNotes = highestNote - lowestNote + 1;
} // namespace guitar
