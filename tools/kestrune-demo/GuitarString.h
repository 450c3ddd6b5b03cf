#pragma once

// One plucked string of a solid-body electric guitar, as a sum of its vibration modes, heard
// through magnetic pickups the way a DI recording hears it.
//
// The physics in the model:
// - the string is stiff: mode n sounds at n f0 sqrt(1 + B n^2), and the first mode is tuned to the
//   exact equal-tempered note, so the measured fundamental is the note;
// - a pick releases it from a rounded triangle at the plucking point, so modes with a node there
//   are missing;
// - losses grow with frequency (air and internal friction), fretted notes lose a little more;
// - a pickup senses the string's velocity over a short magnetic window at its distance from the
//   bridge, and its coil, with the cable, is a resonant low-pass. The neck pickup sits a quarter
//   of the way along the open string (round, full), the bridge pickup near its end (thin,
//   bright). The two in-between positions are two pickups in parallel: their signals add with the
//   phase difference of their positions, which notches the harmonics where the two mode shapes
//   cancel, and the halved inductance moves the resonance up.
//
// One simulation gives all five pickup positions. Everything is computed from fixed numbers and
// fixed seeds, so the same note comes out the same on every run.

#include <array>
#include <cstdint>
#include <vector>

#include "guitar/plugin/Pickups.h"

namespace demo
{
inline constexpr int guitarStringCount = 6;
inline constexpr int guitarFretCount = 23; // frets 0 .. 22

/** MIDI notes of the open strings; index 0 is the high E string (file string number 1). */
inline constexpr std::array<int, guitarStringCount> openStringNotes { 64, 59, 55, 50, 45, 40 };

/** The five pickup positions, in the order of the guitar's pickups (guitar::pickups, which names
    their sample folders). */
enum class Pickup
{
    neck,
    middleNeck,
    middle,
    bridgeMiddle,
    bridge
};

inline constexpr int pickupCount = guitar::numPickups;
inline constexpr std::array<Pickup, pickupCount> allPickups { Pickup::neck, Pickup::middleNeck, Pickup::middle,
                                                              Pickup::bridgeMiddle, Pickup::bridge };

/** One signal per pickup position, indexed by `Pickup`. */
using PickupSignals = std::array<std::vector<double>, pickupCount>;

class GuitarString
{
public:
    static constexpr double sampleRate = 48000.0;

    /** stringIndex: 0 (high E) .. 5 (low E); fret: 0 .. 22 (clamped). */
    GuitarString (int stringIndex, int fret);

    /** The note's equal-tempered frequency (A4 = 440 Hz), which the first mode sounds at. */
    [[nodiscard]] double fundamental() const { return f1; }

    /** The frequency of mode n (n >= 1) in Hz: slightly sharp of n x fundamental, by stiffness. */
    [[nodiscard]] double partialFrequency (int n) const;

    /** Where a single pickup (neck, middle or bridge) sits along the vibrating length, as a
        fraction from the bridge (0) to the fret or nut (1). */
    [[nodiscard]] double relativePosition (Pickup single) const;

    /** Plucks the string and records `seconds` of all five pickups at 48 kHz, in volts of an
        arbitrary but common scale. `seed` varies the picking point and strength a little. */
    [[nodiscard]] PickupSignals pluck (double seconds, uint32_t seed) const;

private:
    int string, fret;
    double length; // vibrating length, m
    double f1; // first mode, Hz
    double f0; // the stiffless string's fundamental, Hz
    double stiffness; // inharmonicity coefficient B
};
} // namespace demo
