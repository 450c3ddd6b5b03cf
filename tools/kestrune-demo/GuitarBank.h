#pragma once

// The stand-in guitar sample bank: one file per string, fret and pickup position, made with the
// plucked-string model of GuitarString, in the folder layout the guitar's sample loader reads:
//   ROOT/guitar/egfxset/<pickup folder>/<string number>-<fret>.wav
// with string number 1 the high E string, frets 0 .. 22, mono 24-bit WAV at 48 kHz.

#include <array>
#include <filesystem>
#include <ostream>
#include <vector>

#include "GuitarString.h"

namespace demo
{
/** Length of a note's files: 3.2 s up to the middle of the neck on the low strings, falling to
    1.5 s for the highest note. */
double guitarNoteSeconds (int stringIndex, int fret);

/** The file of one string index (0 = high E), fret and pickup position below a library root. */
std::filesystem::path guitarSampleFile (const std::filesystem::path& root, Pickup pickup, int stringIndex, int fret);

/** The five files' samples of one note, as written: 48 kHz, at a DI guitar's level, the last 60 ms
    faded out. The same numbers on every call. */
std::array<std::vector<float>, pickupCount> guitarNote (int stringIndex, int fret);

/** Writes all 690 files below `root` (existing files are replaced); throws std::runtime_error when
    a file cannot be written. */
void writeGuitarBank (const std::filesystem::path& root, std::ostream& log);

/** Reads every file of the bank back and checks it: present, mono 48 kHz, long enough, finite,
    audible but well below full scale, its measured fundamental within a cent of the note, and the
    neck pickup darker (lower spectral centroid) than the bridge pickup wherever the neck pickup
    lies farther from the string's ends. Prints a table; returns false on any failure. */
bool checkGuitarBank (const std::filesystem::path& root, std::ostream& log);

/** Whether the neck pickup is expected to sound darker than the bridge pickup for this note: true
    unless the fret is so high that the neck pickup comes near the fret end of the string. */
bool neckDarkerThanBridge (int stringIndex, int fret);
} // namespace demo
