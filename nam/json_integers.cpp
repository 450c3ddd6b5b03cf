/*
 * Turns JSON numbers into int or int64_t by checking the stored value's range before casting it.
 * The int check sits in one non-throwing function, and the throwing readers for a single value, an
 * object's key and a list are built on it. The 64-bit reader repeats the same split into unsigned,
 * signed and floating values with its own bounds.
 */
#include "json_integers.h"

#include <limits>
#include <stdexcept>

namespace nam
{
namespace
{
// Bounds of the doubles that truncate into the type: the open interval (min - 1, max + 1).
constexpr double kIntLow = (double) std::numeric_limits<int>::min() - 1.0;
// Both int bounds are exact as doubles, so -2147483648.9 passes and truncates to -2147483648,
// while 2147483648.0 is refused.
constexpr double kIntHigh = (double) std::numeric_limits<int>::max() + 1.0;
// No double equals -2^63 - 1, so the lower 64-bit bound is inclusive, unlike the int one.
constexpr double kInt64Low = -9223372036854775808.0; // exactly -2^63, itself representable
constexpr double kInt64High = 9223372036854775808.0; // exactly 2^63, one past the largest

[[noreturn]] void throwOutOfRange (const nlohmann::json& value, const std::string& component)
{
    throw std::out_of_range (component + ": integer value out of range: " + value.dump());
}
} // namespace

std::optional<int> json_int_if_in_range (const nlohmann::json& value)
{
    // Must come before the signed test: is_number_integer() is true for unsigned values as well,
    // and 2^63 read as int64_t would wrap to a negative number.
    if (value.is_number_unsigned())
    {
        const auto v = value.get<uint64_t>();
        if (v > (uint64_t) std::numeric_limits<int>::max())
            return std::nullopt;
        return (int) v;
    }
    if (value.is_number_integer())
    {
        const auto v = value.get<int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return (int) v;
    }
    if (value.is_number_float())
    {
        const auto v = value.get<double>();
        // Written as a negated acceptance so that NaN, which fails both comparisons, is refused
        // too.
        if (! (v > kIntLow && v < kIntHigh))
            return std::nullopt;
        return (int) v;
    }
    return value.get<int>(); // not a number: the JSON reader's own conversion or type error
}

int json_to_int (const nlohmann::json& value, const std::string& component)
{
    const auto result = json_int_if_in_range (value);
    if (! result.has_value())
        throwOutOfRange (value, component);
    return *result;
}

int64_t json_to_int64 (const nlohmann::json& value, const std::string& component)
{
    if (value.is_number_unsigned())
    {
        const auto v = value.get<uint64_t>();
        if (v > (uint64_t) std::numeric_limits<int64_t>::max())
            throwOutOfRange (value, component);
        return (int64_t) v;
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float())
    {
        const auto v = value.get<double>();
        if (! (v >= kInt64Low && v < kInt64High))
            throwOutOfRange (value, component);
        return (int64_t) v;
    }
    return value.get<int64_t>();
}

int json_int_or (const nlohmann::json& object, const char* key, int fallback, const std::string& component)
{
    // On a non-object, find() gives end(), which would pass for an absent key and quietly return
    // the fallback.
    if (! object.is_object())
        return object.value (key, fallback); // the JSON reader's error for a non-object
    const auto it = object.find (key);
    return it == object.end() ? fallback : json_to_int (*it, component);
}

std::vector<int> json_to_int_list (const nlohmann::json& value, const std::string& component)
{
    if (! value.is_array())
        return value.get<std::vector<int>>(); // the JSON reader's own type error

    std::vector<int> result;
    result.reserve (value.size());
    for (const auto& element : value)
        result.push_back (json_to_int (element, component));
    return result;
}
} // namespace nam
