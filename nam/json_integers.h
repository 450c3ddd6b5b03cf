#pragma once

// Integers read from model documents. A JSON number may be far outside any integer type (1e40);
// converting such a value is undefined behaviour, so every reader that wants an integer goes
// through these checks first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam
{
/** The value as a 32-bit integer: whole numbers as they are, fractional ones truncated toward
    zero (as the JSON reader converts them). A number no int can hold throws std::out_of_range
    "<component>: integer value out of range: <value>"; a value that is no number gets the JSON
    reader's own conversion (and its type error). Any thread. */
[[nodiscard]] int json_to_int (const nlohmann::json& value, const std::string& component);

/** As json_to_int, for 64-bit integers. */
[[nodiscard]] int64_t json_to_int64 (const nlohmann::json& value, const std::string& component);

/** object[key] through json_to_int, or fallback when the key is absent. A non-object gets the
    JSON reader's own error, as its value() does. */
[[nodiscard]] int json_int_or (const nlohmann::json& object, const char* key, int fallback,
                               const std::string& component);

/** Every element through json_to_int; a value that is no list gets the JSON reader's own error. */
[[nodiscard]] std::vector<int> json_to_int_list (const nlohmann::json& value, const std::string& component);

/** For shape checks that must not throw: the value as json_to_int reads it, or nothing when it is
    a number no int can hold. */
[[nodiscard]] std::optional<int> json_int_if_in_range (const nlohmann::json& value);
} // namespace nam
