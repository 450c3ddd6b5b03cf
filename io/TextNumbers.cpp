/*
 * Accumulates the digits in 64 bits and clamps at each one, so a run of digits however long cannot
 * overflow.
 */
#include "io/TextNumbers.h"

#include <cstdint>
#include <limits>

int parseLeadingInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    std::int64_t value = 0;
    // One past the largest int, 2147483648, so that "-2147483648" still reaches the smallest int
    // once negated; the final clamp brings the positive case back to 2147483647.
    constexpr std::int64_t limit = (std::int64_t) std::numeric_limits<int>::max() + 1;

    while (*p >= '0' && *p <= '9')
        value = std::min (limit, value * 10 + (std::int64_t) (*p++ - '0'));

    value = negative ? -value : value;
    return (int) juce::jlimit ((std::int64_t) std::numeric_limits<int>::min(),
                               (std::int64_t) std::numeric_limits<int>::max(), value);
}
