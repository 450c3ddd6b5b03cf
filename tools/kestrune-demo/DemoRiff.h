#pragma once

// The demo riff for Kestrune Guitar, about 13 seconds at 100 bpm in A minor, as a Standard MIDI
// File (format 0, 480 ticks per quarter, MIDI channel 1). Program changes pick the guitar's
// playing styles by number, each in a rest before its phrase:
//   bar 1  program 0 "Blues Lead (bends)": a whole-tone bend by an overlapping key and let down,
//          then a pitch-wheel bend up a whole tone and back;
//   bar 2  program 2 "Shred Legato (hammer-ons)": hammer-ons and pull-offs (overlapping keys);
//   bar 3  program 3 "Slide Lead": slides up and down (overlapping keys within a fourth), with
//          vibrato from the modulation wheel on the top note;
//   bars 4-6  program 5 "Open Chords (strummed)": Am, G, C strummed down and up (the notes of a
//          strum share one tick, in string order; the guitar spaces them), then E held by the
//          sustain pedal.

#include <cstdint>
#include <vector>

namespace demo
{
[[nodiscard]] std::vector<uint8_t> demoRiff();
} // namespace demo
