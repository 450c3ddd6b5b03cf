#pragma once

// Quick forms of the few transcendental functions the voice engine needs per sample, accurate to
// about 1e-7 (far below a hundredth of a cent in pitch), free of library calls and branches, so
// that the per-sample loops stay cheap and the compiler can vectorise them. Every instruction set's
// build of the voice loops includes them: they are always inlined and call only the compiler's
// built-ins, so no build ever calls another's copy.

#include <cstdint>
#include <numbers>

namespace guitar::fastmath
{
/** std::min and std::max as the library writes them (the same comparisons, so the same results
    for values that are no number, and the same code). */
template <typename T>
[[nodiscard, gnu::always_inline]] inline const T& lesser (const T& a, const T& b) noexcept
{
    return b < a ? b : a;
}

template <typename T>
[[nodiscard, gnu::always_inline]] inline const T& greater (const T& a, const T& b) noexcept
{
    return a < b ? b : a;
}

/** 2^x for |x| < 100 (larger values are clamped). */
[[nodiscard, gnu::always_inline]] inline float exp2 (float x) noexcept
{
    x = lesser (greater (x, -100.0f), 100.0f);
    // Nearest whole power, then a short series for the rest in [-0.5, 0.5].
    const float shifted = x + 0.5f;
    auto whole = (int32_t) shifted;
    whole -= shifted < (float) whole ? 1 : 0;
    const float f = x - (float) whole;
    const float p = 1.0f + f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * (0.00133335581f + f * 0.000154035304f)))));
    return p * __builtin_bit_cast(float, (uint32_t) (whole + 127) << 23);
}

/** The fractional part of t, for 0 <= t < 2^31. */
[[nodiscard, gnu::always_inline]] inline double fraction (double t) noexcept
{
    return t - (double) (int32_t) t;
}

/** sin (2 pi x) for x in [0, 1). */
[[nodiscard, gnu::always_inline]] inline float sinOfFraction (float x) noexcept
{
    // sin (2 pi x) = -sin (2 pi y) with y in [-0.5, 0.5); fold |y| onto [0, 0.25], where the series
    // is short.
    const float y = x - 0.5f;
    const float a = __builtin_fabsf (y);
    const float w = lesser (a, 0.5f - a) * (float) (2.0 * std::numbers::pi);
    const float w2 = w * w;
    const float s = w * (1.0f + w2 * (-1.0f / 6.0f + w2 * (1.0f / 120.0f + w2 * (-1.0f / 5040.0f + w2 * (1.0f / 362880.0f + w2 * (-1.0f / 39916800.0f))))));
    return __builtin_copysignf (s, -y);
}

/** sin (2 pi t) for t in cycles, 0 <= t < 2^31. */
[[nodiscard, gnu::always_inline]] inline float sinCycles (double t) noexcept
{
    return sinOfFraction ((float) fraction (t));
}

/** cos (2 pi t) for t in cycles, 0 <= t < 2^31; never above 1. */
[[nodiscard, gnu::always_inline]] inline float cosCycles (double t) noexcept
{
    return lesser (sinOfFraction ((float) fraction (t + 0.25)), 1.0f);
}
} // namespace guitar::fastmath
