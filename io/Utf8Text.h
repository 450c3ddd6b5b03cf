#pragma once

// Outside bytes (files, environment values, names read from the file system) on their way into
// framework strings. juce::String keeps invalid UTF-8 as it is, and the framework's file, string
// and XML code then loops, recurses without end or reads past the text, so bytes are checked here
// first.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace utf8text
{
/** True when size bytes are well-formed UTF-8 without zero bytes: no stray continuation bytes,
    no truncated or over-long sequences, no surrogates, nothing above U+10FFFF. Any thread. */
[[nodiscard]] bool isValid (const char* data, std::size_t size) noexcept;

/** True when the string's own bytes are well-formed UTF-8 (see isValid). */
[[nodiscard]] bool isValid (const juce::String& text) noexcept;

/** The bytes as a framework string, or nothing when they are not well-formed UTF-8. */
[[nodiscard]] std::optional<juce::String> toString (const char* data, std::size_t size);

/** A nul-terminated text as a framework string, or nothing when it is not well-formed UTF-8. */
[[nodiscard]] std::optional<juce::String> toString (const char* text);
} // namespace utf8text
