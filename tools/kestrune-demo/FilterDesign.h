#pragma once

// Small filter-design helpers for the demo's captures and cabinets.

#include <vector>

namespace demo
{
/** A linear-phase low-pass of `taps` coefficients (Hann window), cutoff as a fraction of the
    sample rate, scaled to unity gain at DC. */
std::vector<double> windowedSincLowPass (int taps, double cutoff);

/** A second-order section in the common cookbook forms, run in direct form I. */
class Biquad
{
public:
    static Biquad lowPass (double frequency, double q, double rate);
    static Biquad highPass (double frequency, double q, double rate);
    static Biquad peak (double frequency, double q, double gainDb, double rate);
    static Biquad highShelf (double frequency, double gainDb, double rate);

    double process (double x);

private:
    Biquad (double b0, double b1, double b2, double a0, double a1, double a2);

    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};
} // namespace demo
