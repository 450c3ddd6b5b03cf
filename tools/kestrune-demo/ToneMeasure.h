#pragma once

// Measurements on a recorded note: the exact frequency of a component, its level, and the
// brightness of the whole sound. Used to check the guitar bank and by its tests.

#include <vector>

namespace demo
{
/** One stretch of a signal: `seconds` long from `fromSeconds` (both clipped to the signal). */
struct Segment
{
    double fromSeconds = 0.0;
    double seconds = 1.0;
};

/** The level of the component at `frequency` in dB, from the Hann-windowed spectrum of the segment
    evaluated exactly at that frequency; a sine of peak amplitude 1 reads 0 dB. */
double toneLevelDb (const std::vector<float>& signal, double rate, double frequency, Segment segment);

/** The frequency in Hz of the strongest component within 60 cents of `expected`, located to far
    better than a cent for a clean partial. A result at the edge of the range means none was there. */
double measureFrequency (const std::vector<float>& signal, double rate, double expected, Segment segment);

/** Spectral centroid in Hz: the power-weighted mean frequency of the segment (Hann frames of 4096). */
double spectralCentroid (const std::vector<float>& signal, double rate, Segment segment);
} // namespace demo
