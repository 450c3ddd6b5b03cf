#pragma once

// A plain double-precision radix-2 transform for reference results in tests. Twiddles are computed
// per index, not by recurrence, so long transforms stay accurate.

#include <cmath>
#include <complex>
#include <numbers>
#include <utility>
#include <vector>

namespace testing_support
{
/** In place; the size must be a power of two. The inverse is scaled by 1 / size. */
inline void referenceFft (std::vector<std::complex<double>>& a, bool inverse = false)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = 2.0 * std::numbers::pi / (double) len * (inverse ? 1.0 : -1.0);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> w = std::polar (1.0, angle * (double) k);
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
    if (inverse)
        for (auto& x : a)
            x /= (double) n;
}
} // namespace testing_support
