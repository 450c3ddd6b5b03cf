#pragma once

// Polyphase windowed-sinc sample-rate converter: 64 taps, 513 phase rows with linear blending
// between neighbouring rows. Used to run the captures at their 48 kHz training rate whatever rate
// the host runs at.

#include <cstddef>
#include <cstdint>
#include <vector>

class SincResampler
{
public:
    SincResampler() = default;
    // Copying would duplicate the buffers by accident; moving is fine.
    SincResampler (const SincResampler&) = delete;
    SincResampler& operator= (const SincResampler&) = delete;
    SincResampler (SincResampler&&) = default;
    SincResampler& operator= (SincResampler&&) = default;

    static constexpr int numTaps = 64;
    static constexpr int numPhases = 512;
    static constexpr int numRows = numPhases + 1;
    /** Taps standing before the centre tap; the history always keeps this many samples before the
        read position. */
    static constexpr int tapsBefore = 31;
    static constexpr double kaiserBeta = 7.0;
    /** Cutoff as a fraction of the lower of the two rates. */
    static constexpr double cutoff = 0.48;

    /** Builds the table for the rate pair, forgets every buffered sample and reserves room for
        `maxIn` input samples per call. Allocates. */
    void prepare (double inRate, double outRate, int maxIn);

    /** Consumes `n` input samples and writes every output sample the buffered input allows to
        `out`, returning their count. Each output needs the input up to 32 samples past its
        position, so up to 32 input samples wait for the next call. No allocation while `n` stays
        within the `maxIn` given to prepare. */
    int process (const float* in, int n, float* out) noexcept;

    /** Forgets the input seen so far, as prepare leaves it; no allocation. */
    void reset() noexcept
    {
        history.assign ((std::size_t) tapsBefore, 0.0f);
        position = tapsBefore;
    }

    double getRatio() const noexcept { return ratio; }
    /** Row r of the table: the 64 taps for the fractional position r / 512. */
    const float* getRow (int r) const noexcept { return table.data() + (std::size_t) r * numTaps; }

    /** The modified Bessel function of the first kind of order zero (39-term series). */
    static double besselI0 (double z) noexcept;

private:
    std::vector<float> table;
    std::vector<float> history;
    double ratio = 1.0;
    double position = 0.0;
};
