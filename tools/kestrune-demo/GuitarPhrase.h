#pragma once

// A clean electric-guitar phrase synthesised with plucked-string models (Karplus-Strong with a
// fractional delay, a pick-position comb and a damping loop filter): a short single-note line,
// then two strummed chords that ring out.

#include <vector>

namespace demo
{
/** The phrase at 48 kHz, about `seconds` long (the timeline is compressed to fit; at least 2 s),
    peaking at -6 dBFS like a direct guitar signal. */
std::vector<float> guitarPhrase (double seconds = 7.0);
} // namespace demo
