#pragma once

// The effect's tail reverb: a pre-delay, a 160 Hz high-pass, four series allpass diffusers and an
// eight-line feedback delay network with modulated, damped lines and a Householder feedback matrix.
// A mono input becomes a stereo output (alternating signs of the line outputs).

#include <array>
#include <cstdint>
#include <cstddef>
#include <vector>

class TailReverb
{
public:
    TailReverb() = default;
    // Copying would duplicate the buffers by accident; moving is fine.
    TailReverb (const TailReverb&) = delete;
    TailReverb& operator= (const TailReverb&) = delete;
    TailReverb (TailReverb&&) = default;
    TailReverb& operator= (TailReverb&&) = default;

    struct Line
    {
        std::vector<float> buffer;
        uint64_t writePos = 0;
        float length = 1000.0f;
        float gain = 0.5f;
        float dampState = 0.0f;
        float phase = 0.0f;
        float phaseInc = 0.0f;
    };

    static constexpr int numLines = 8;
    static constexpr int numAllpasses = 4;
    /** Room a line buffer keeps beyond its nominal length, at least; more where the modulation
        reaches further. */
    static constexpr int minLineMargin = 64;
    static constexpr float allpassCoef = 0.6f;
    static constexpr float minDecay = 0.2f;
    static constexpr float maxDecay = 12.0f;

    /** Sizes and clears every buffer and state for `rate`. Allocates. */
    void prepare (double rate);

    /** Clears every buffer and filter state; no allocation. */
    void reset() noexcept;

    /** Decay time in seconds (to fall by 60 dB); sets the line gains and the output gain. */
    void setDecay (float seconds) noexcept;

    /** One sample in, a left and a right sample out. */
    void process (float d, float& left, float& right) noexcept { process (&d, &left, &right, 1); }

    /** `n` samples in, `n` left and `n` right samples out; the same as `n` calls of the one-sample
        form. `left` and `right` may not overlap `input`. */
    void process (const float* input, float* left, float* right, int n) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const Line& getLine (int k) const noexcept { return lines[(std::size_t) k]; }
    std::size_t getAllpassSize (int stage) const noexcept { return allpasses[(std::size_t) stage].buffer.size(); }
    std::size_t getPredelaySize() const noexcept { return predelay.buffer.size(); }
    float getDecay() const noexcept { return decay; }
    float getOutGain() const noexcept { return outGain; }
    float getModDepth() const noexcept { return modDepth; }

private:
    struct Stage
    {
        std::vector<float> buffer;
        uint64_t index = 0;
    };

    double sampleRate = 48000.0;
    std::array<Line, numLines> lines;
    std::array<Stage, numAllpasses> allpasses;
    Stage predelay;
    float decay = 2.0f;
    /** The rate the line gains and the output gain were worked out for (0: not yet). */
    double gainsRate = 0.0;
    float outGain = 0.3f;
    float modDepth = 16.0f;
    float hpState = 0.0f;
    float hpCoef = 0.02f;
    float dampCoef = 0.5f;
};
