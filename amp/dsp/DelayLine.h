#pragma once

// The effect's echo: a fractional delay line whose read position glides towards the requested
// time, a band-limiting pair of one-pole filters on the echo and saturated feedback. The dry signal
// always passes at full level; the wet level only scales the echo, so the line keeps recording
// while the delay is switched off.

#include <cstdint>
#include <cstddef>
#include <vector>

class DelayLine
{
public:
    DelayLine() = default;
    // Copying would duplicate the buffers by accident; moving is fine.
    DelayLine (const DelayLine&) = delete;
    DelayLine& operator= (const DelayLine&) = delete;
    DelayLine (DelayLine&&) = default;
    DelayLine& operator= (DelayLine&&) = default;

    /** Longest delay the line is sized for, in seconds. */
    static constexpr double maxSeconds = 1.6;
    /** Shortest delay, in samples. */
    static constexpr float minDelaySamples = 8.0f;
    static constexpr float maxFeedback = 0.95f;
    /** Time constant of the delay-time glide, in seconds. */
    static constexpr double glideSeconds = 0.08;

    /** Sizes and clears the line for `rate` and places the read position at `delayMs` at that rate,
        without a glide. Allocates. */
    void prepare (double rate, float delayMs);

    /** Clears the line and the filters and jumps to the target time; no allocation. */
    void reset() noexcept;

    /** Per block: the requested delay time (ms) and feedback (percent). */
    void setParameters (float delayMs, float feedbackPercent) noexcept;

    /** The read position jumps to the requested time, without a glide; no allocation. */
    void jumpToTarget() noexcept { current = target; }

    /** One sample: records x plus the saturated feedback and returns x + wet x echo. */
    float process (float x, float wet) noexcept
    {
        float y;
        process (&x, &wet, &y, 1);
        return y;
    }

    /** `n` samples, the same as `n` calls of the one-sample form with `input[i]` and `wet[i]`.
        `output` may be `input`. */
    void process (const float* input, const float* wet, float* output, int n) noexcept;

    /** The delay time in samples that `delayMs` asks for at the prepared rate, clamped to the line. */
    float targetFor (float delayMs) const noexcept;

    double getRate() const noexcept { return rate; }
    std::size_t getLineLength() const noexcept { return line.size(); }
    float getTarget() const noexcept { return target; }
    double getCurrent() const noexcept { return current; }
    float getFeedbackGain() const noexcept { return feedbackGain; }
    float getGlide() const noexcept { return glide; }

private:
    double rate = 48000.0;
    std::vector<float> line;
    uint64_t writeIndex = 0;
    float target = 18000.0f;
    // The glide runs in double precision: in single precision its step falls below the spacing of
    // representable positions several samples short of a long target, and the read position stalls
    // there for good.
    double current = 18000.0;
    float feedbackGain = 0.3f;
    float glide = 0.001f;
    float toneState = 0.0f;
    float bassState = 0.0f;
    float toneCoef = 0.3f;
    float bassCoef = 0.02f;
};
