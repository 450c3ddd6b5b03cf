/*
 * Computes FIR low-pass coefficients and second-order IIR sections. The Biquad factories turn
 * frequency, Q and gain into raw coefficients, and the private constructor normalises them. Each
 * object then keeps its own signal history in process(), so it serves one signal, fed in sample
 * order.
 */
#include "FilterDesign.h"

#include <cmath>
#include <numbers>

namespace demo
{
std::vector<double> windowedSincLowPass (int taps, double cutoff)
{
    std::vector<double> h ((size_t) taps);
    const double centre = (taps - 1) / 2.0;
    double sum = 0.0;

    for (int i = 0; i < taps; ++i)
    {
        const double t = i - centre;
        // With an odd tap count the middle t is 0 and the quotient would be 0/0; 2 * cutoff is its
        // limit.
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        // The +1 offsets put the window's zeros just outside the array, so the end taps still
        // contribute.
        const double window = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (i + 1) / (taps + 1));
        h[(size_t) i] = sinc * window;
        sum += h[(size_t) i];
    }

    for (auto& value : h)
        value /= sum;
    return h;
}

// Dividing by a0 makes the feedback form's leading coefficient 1, which process() relies on by
// never applying an a0.
Biquad::Biquad (double b0_, double b1_, double b2_, double a0, double a1_, double a2_)
    : b0 (b0_ / a0), b1 (b1_ / a0), b2 (b2_ / a0), a1 (a1_ / a0), a2 (a2_ / a0)
{
}

Biquad Biquad::lowPass (double frequency, double q, double rate)
{
    const double w = 2.0 * std::numbers::pi * frequency / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
    return Biquad ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::highPass (double frequency, double q, double rate)
{
    const double w = 2.0 * std::numbers::pi * frequency / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
    return Biquad ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::peak (double frequency, double q, double gainDb, double rate)
{
    // Half the gain goes to each side of the fraction: +6 dB gives a = 1.41, and a * a = 2.0 at
    // the centre.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * std::numbers::pi * frequency / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
    return Biquad (1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

Biquad Biquad::highShelf (double frequency, double gainDb, double rate)
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * std::numbers::pi * frequency / rate, c = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt (2.0); // shelf slope 1
    const double k = 2.0 * std::sqrt (a) * alpha;
    return Biquad (a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - k),
                   (a + 1) - (a - 1) * c + k, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - k);
}

double Biquad::process (double x)
{
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older slot is filled first; the reverse order would overwrite x1 before it was saved.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}
} // namespace demo
