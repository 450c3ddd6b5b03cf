/*
 * Measures single components and overall brightness of a recorded signal. The level and frequency
 * measurements cut out a Hann-windowed segment and evaluate its Fourier sum at an arbitrary
 * frequency, so they are not tied to a bin grid. The frequency search repeats that evaluation on
 * the same windowed samples for many candidates. The centroid instead averages over FFT frames. No
 * state is kept between calls.
 */
#include "ToneMeasure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "nam/fft.h"

namespace demo
{
namespace
{
constexpr double pi = std::numbers::pi;

/** The segment's samples times a Hann window; `windowSum` gets the window's sum. */
std::vector<double> windowed (const std::vector<float>& signal, double rate, Segment segment, double& windowSum)
{
    // A start past the end is pulled back to signal.size(), which leaves a count of 0 and an empty
    // result. Negative times count as 0.
    const auto from = std::min (signal.size(), (size_t) std::max (0.0, segment.fromSeconds * rate));
    const auto count = std::min (signal.size() - from, (size_t) std::max (0.0, segment.seconds * rate));
    std::vector<double> out (count);
    windowSum = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        // The half-sample offset makes the window symmetric about the middle of the segment.
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * ((double) i + 0.5) / (double) count);
        out[i] = w * signal[from + i];
        windowSum += w;
    }
    return out;
}

/** |sum x[i] e^(-j w i)| with the rotation re-anchored every 1024 samples so it cannot drift. Four
    rotations one sample apart each step four samples: four independent chains of multiplications
    instead of one long one. */
double dtftMagnitude (const std::vector<double>& x, double rate, double frequency)
{
    constexpr int lanes = 4;
    const double omega = 2.0 * pi * frequency / rate;
    // Each lane advances by four samples per step, so this rotation is four times the
    // single-sample angle.
    const double stepRe = std::cos (lanes * omega), stepIm = -std::sin (lanes * omega);
    double re[lanes] = {}, im[lanes] = {};
    for (size_t from = 0; from < x.size(); from += 1024)
    {
        double zRe[lanes], zIm[lanes];
        for (int k = 0; k < lanes; ++k)
        {
            // The starting angles are computed afresh from the absolute sample index, so rounding
            // errors from the repeated multiplications last for one block at most and the phase
            // stays continuous across blocks.
            zRe[k] = std::cos (omega * (double) (from + (size_t) k));
            zIm[k] = -std::sin (omega * (double) (from + (size_t) k));
        }
        const size_t end = std::min (x.size(), from + 1024);
        size_t i = from;
        for (; i + lanes <= end; i += lanes)
            for (int k = 0; k < lanes; ++k)
            {
                re[k] += x[i + (size_t) k] * zRe[k];
                im[k] += x[i + (size_t) k] * zIm[k];
                const double r = zRe[k] * stepRe - zIm[k] * stepIm;
                zIm[k] = zRe[k] * stepIm + zIm[k] * stepRe;
                zRe[k] = r;
            }
        // Up to three samples remain, and only in the last block, since 1024 is a multiple of
        // four. Lane k already holds the rotation for sample i + k, so no further step is needed.
        for (int k = 0; i < end; ++i, ++k)
        {
            re[k] += x[i] * zRe[k];
            im[k] += x[i] * zIm[k];
        }
    }
    return std::hypot ((re[0] + re[1]) + (re[2] + re[3]), (im[0] + im[1]) + (im[2] + im[3]));
}
} // namespace

double toneLevelDb (const std::vector<float>& signal, double rate, double frequency, Segment segment)
{
    double windowSum = 0.0;
    const auto x = windowed (signal, rate, segment, windowSum);
    // An empty segment has no window sum to divide by. Its result equals the floor that 1e-20 sets
    // below: 20 log10 (1e-20) = -400.
    if (windowSum <= 0.0)
        return -400.0;
    // A sine of amplitude A contributes about A / 2 times the window sum at its own frequency,
    // hence the factor 2 and the division.
    return 20.0 * std::log10 (2.0 * dtftMagnitude (x, rate, frequency) / windowSum + 1e-20);
}

double measureFrequency (const std::vector<float>& signal, double rate, double expected, Segment segment)
{
    double windowSum = 0.0;
    const auto x = windowed (signal, rate, segment, windowSum);
    const auto magnitudeAt = [&] (double cents) { return dtftMagnitude (x, rate, expected * std::pow (2.0, cents / 1200.0)); };

    // A coarse look over +-60 cents, then a golden-section search around the best point.
    constexpr double grid = 4.0;
    double best = 0.0, bestMagnitude = -1.0;
    // The 31 grid points pick the right peak before the fine search, which could settle on a
    // lesser one if it started from the whole range.
    for (double cents = -60.0; cents <= 60.0; cents += grid)
        if (const double m = magnitudeAt (cents); m > bestMagnitude)
        {
            best = cents;
            bestMagnitude = m;
        }

    const double golden = (std::sqrt (5.0) - 1.0) / 2.0;
    // The bracket reaches one grid step to either side of the best point, at most 8 cents in all,
    // and never leaves the +-60 cent range.
    double lo = std::max (-60.0, best - grid), hi = std::min (60.0, best + grid);
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    double ma = magnitudeAt (a), mb = magnitudeAt (b);
    // Each pass shrinks the bracket to about 0.618 of its width, so 30 passes bring 8 cents down
    // to roughly 0.000004 cents.
    for (int i = 0; i < 30; ++i)
    {
        // The peak lies above a, so the part below it is dropped. With the golden ratio the old b
        // lands exactly where the new a belongs, and its magnitude is reused: one new evaluation
        // per pass.
        if (ma < mb)
        {
            lo = a;
            a = b;
            ma = mb;
            b = lo + golden * (hi - lo);
            mb = magnitudeAt (b);
        }
        else
        {
            hi = b;
            b = a;
            mb = ma;
            a = hi - golden * (hi - lo);
            ma = magnitudeAt (a);
        }
    }
    return expected * std::pow (2.0, 0.5 * (lo + hi) / 1200.0);
}

double spectralCentroid (const std::vector<float>& signal, double rate, Segment segment)
{
    constexpr int size = 4096;
    nam::RealFft fft (size);
    nam::AlignedFloats frame (size), spectrum (2 * (size_t) fft.bins());

    const auto from = std::min (signal.size(), (size_t) std::max (0.0, segment.fromSeconds * rate));
    const auto end = std::min (signal.size(), from + (size_t) std::max (0.0, segment.seconds * rate));

    std::vector<double> window (size);
    // Dividing by size rather than size - 1 makes the window periodic, so frames overlapping by
    // half weight the samples between them evenly.
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / size);

    double weighted = 0.0, total = 0.0;
    // Only whole frames count. A segment shorter than 4096 samples gives none, and the result is
    // then 0.
    for (size_t start = from; start + size <= end; start += size / 2)
    {
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = (float) (signal[start + (size_t) i] * window[(size_t) i]);
        fft.forward (frame.data(), spectrum.data());
        // Bin 0 is skipped so that a DC offset adds nothing to the total. The spectrum holds real
        // and imaginary parts in turn.
        for (int k = 1; k < fft.bins(); ++k)
        {
            const double re = spectrum[2 * (size_t) k], im = spectrum[2 * (size_t) k + 1];
            const double power = re * re + im * im;
            // Bin k stands for k * rate / size Hz; at 48 kHz the bins are about 11.7 Hz apart.
            weighted += power * k * rate / size;
            total += power;
        }
    }
    return total > 0.0 ? weighted / total : 0.0;
}
} // namespace demo
