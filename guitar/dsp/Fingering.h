#pragma once

// Where a guitarist's hand plays a note, and which of the engine's voices sounds it: plain
// functions of the situation, without audio, so that the choices can be followed one by one.
//
// A note can sound on every string whose open note lies at most 22 frets below it. Each candidate
// costs the hand, in frets of stretch, the distance from the four-fret window it rests on (an open
// string costs a fixed amount instead), extra for high frets, less on the string asked for and, in
// chord mode, more on a string that already holds notes. The cheapest candidate is played; of
// candidates that cost the same, the one on the higher-sounding string (the lower index: string 0
// is the high E string). The window then moves just far enough to cover a fretted note.

#include <array>
#include <span>

#include "guitar/dsp/Fretboard.h"
#include "guitar/dsp/Voice.h"

namespace guitar
{
struct SampleBank;

namespace fingering
{
/** What playing a note at a string and fret costs the hand, in frets of stretch. */
struct HandCosts
{
    double openStringLead; ///< an open string in a lead line sounds out of place
    double openStringChords; ///< in a chord it rings well
    double windowSpan; ///< the window covers its lowest fret and this many above
    int steepFrom; ///< from this fret up each fret costs extra...
    double perSteepFret; ///< ...this much
    double preferredString; ///< taken off for the string asked for
    double heldString; ///< added, in chord mode, per held voice already on the string
    double none; ///< the cost before any candidate
    double noneAbove; ///< a best cost this high found no candidate
};

inline constexpr HandCosts handCosts {
    .openStringLead = 4.0,
    .openStringChords = 0.5,
    .windowSpan = 3.0,
    .steepFrom = 18,
    .perSteepFret = 0.5,
    .preferredString = 1.5,
    .heldString = 100.0,
    .none = 1e9,
    .noneAbove = 1e8,
};

/** A note to place on the fretboard, and what the hand is doing. */
struct Request
{
    int note = lowestNote;
    bool chords = false; ///< chord mode (otherwise a lead line)
    float handPosition = 7.0f; ///< lowest fret of the hand's window
    int preferredString = -1; ///< 0..5, or -1 for none
    /** For each string: the bank holds a recording of the note on it that can be played. */
    std::array<bool, numStrings> recorded {};
    /** For each string: the held voices already sounding on it (counted in chord mode only). */
    std::array<int, numStrings> heldVoices {};
};

/** A string and fret; string -1 when no string can play the note. */
struct Place
{
    int string = -1;
    int fret = 0;
};

/** The cheapest string and fret for the request (see the top of this file). */
[[nodiscard]] Place choosePlace (const Request& request) noexcept;

/** The strings on which `bank` holds a playable recording of `note` (one longer than
    minRecordingFrames, on a fret the string has). */
[[nodiscard]] std::array<bool, numStrings> recordedStrings (const SampleBank& bank, int note) noexcept;

/** Where the hand's window rests after playing `fret`: moved just far enough to cover a fretted
    note; an open string leaves it where it is. */
[[nodiscard]] float handAfter (float handPosition, int fret) noexcept;

/** The voice a new note takes: the first inactive one, or else the one to steal: released before
    held, then the oldest, then the lowest index. `voices` is not empty. */
[[nodiscard]] int voiceToTake (std::span<const Voice> voices) noexcept;
} // namespace fingering
} // namespace guitar
