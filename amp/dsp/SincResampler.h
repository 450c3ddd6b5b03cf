#pragma once

// Polyphase windowed-sinc sample-rate converter: 64 taps, 513 phase rows with linear blending
// between neighbouring rows. Used to run the captures at their 48 kHz training rate whatever rate
// the host runs at.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SincResamplerLoops.h"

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
        `maxIn` input samples per call, with the loops built for `isa` (the next narrower ones where
        there are none or this processor lacks it). Allocates. */
    void prepare (double inRate, double outRate, int maxIn, cpu::Isa isa = cpu::widest());

    /** Consumes `n` input samples and writes every output sample the buffered input allows to
        `out`, returning their count. Each output needs the input up to 32 samples past its
        position, so up to 32 input samples wait for the next call. No allocation while `n` stays
        within the `maxIn` given to prepare. */
    int process (const float* in, int n, float* out) noexcept;

    /** Forgets the input seen so far, as prepare leaves it; no allocation. */
    void reset() noexcept;

    double getRatio() const noexcept { return ratio; }
    /** Row r of the table: the 64 taps for the fractional position r / 512. */
    const float* getRow (int r) const noexcept { return table.data() + (std::size_t) r * numTaps; }

    /** The modified Bessel function of the first kind of order zero (39-term series). */
    static double besselI0 (double z) noexcept;

    /** Output phases with a filter of their own (the two neighbouring rows blended ahead of
        time), when the rate ratio is a fraction with at most maxPhases steps; 0 otherwise, and then
        every output blends its two rows itself. */
    int getNumOutputPhases() const noexcept { return phaseCount; }
    static constexpr int maxPhases = 2048;

private:
    int processBlended (const float* x, int64_t size, float* out) noexcept;
    int processPhases (const float* x, int64_t size, float* out) noexcept;

    /** The most samples a call leaves in the history: the taps around the next read position. */
    static constexpr int historyKept = numTaps;

    std::vector<float> table;
    // Rational ratios (every common pair of host rates): position = index + phase / phaseCount,
    // advanced by phaseStep / phaseCount per output, exactly.
    std::vector<float> phaseTable;
    int phaseOffset = 0; // where the first filter starts in phaseTable
    // The run over the phases for this ratio and instruction set (SincResamplerLoops.h).
    resampler_loops::PhaseRun phaseRun = nullptr;
    int phaseStep = 0, phaseCount = 0, phase = 0;
    // The input from history[begin] to history[end]; position counts from history[begin].
    std::vector<float> history;
    int64_t begin = 0, end = 0;
    double ratio = 1.0;
    double position = 0.0;
};
