#pragma once

// One shape for both plug-ins' host parameters: a row per parameter (ID, name, range with its
// centre, step, default and how its value reads, unit included), from which the host layout, the
// host's texts and labels, the editors' read-outs and the defaults a restored state falls back on
// all come (the host layout and the values in ParameterTable.h). juce_core only: the state format
// reads the rows too.

#include <array>
#include <span>

#include <juce_core/juce_core.h>

namespace params
{
/** How a value reads: the number, a space and the unit. The unit is also the label hosts show
    beside the value. */
struct Text
{
    enum class Number
    {
        whole, ///< rounded to the nearest integer, ties to even
        oneDecimal, ///< one decimal, rounded half away from zero, never "-0.0"
        gain, ///< one decimal, "+" above 0.04, 0 within 0.05 of it (a level in dB)
        shortest ///< the shortest general form, at most six significant digits
    };

    Number number = Number::whole;
    const char* unit = ""; ///< after a space; empty for none
    /** The read-out says "OFF" for values within half a step of the minimum (a host's rounding
        included). The host's text keeps the number there: hosts and tools read a parameter's
        range from the texts of its ends. */
    bool offAtMinimum = false;
    /** The unit when the number reads 1, if it differs ("semitone"). */
    const char* unitForOne = nullptr;
};

/** One host parameter. A number runs from `minimum` to `maximum` in steps of `step`, with `centre`
    at the middle of the knob's travel (the midpoint for a linear range); a toggle is off (0) or on
    (1); a choice runs 0 .. numChoices - 1 and reads as its choice's text. */
struct Row
{
    enum class Kind
    {
        number,
        toggle,
        choice
    };

    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, centre, step, defaultValue;
    Text text;
    const char* const* choices = nullptr;
    int numChoices = 0;

    /** The range hosts and knobs map through: the step, and the skew that puts `centre` in the
        middle. */
    [[nodiscard]] juce::NormalisableRange<float> range() const;
};

/** A number's range from minimum to maximum, with the value at the middle of the travel. */
struct Span
{
    float minimum, maximum, centre;
};

/** A range mapped linearly. */
constexpr Span linear (float minimum, float maximum) { return { minimum, maximum, minimum + (maximum - minimum) / 2.0f }; }

constexpr Row number (const char* id, const char* name, Span span, float step, float defaultValue, Text text)
{
    return { id, name, Row::Kind::number, span.minimum, span.maximum, span.centre, step, defaultValue, text };
}

constexpr Row toggle (const char* id, const char* name, bool on)
{
    return { id, name, Row::Kind::toggle, 0.0f, 1.0f, 0.5f, 1.0f, on ? 1.0f : 0.0f, {} };
}

template <size_t N>
constexpr Row choice (const char* id, const char* name, const std::array<const char*, N>& choices, int defaultIndex)
{
    return { id, name, Row::Kind::choice, 0.0f, (float) N - 1.0f, ((float) N - 1.0f) / 2.0f, 1.0f, (float) defaultIndex, {}, choices.data(), (int) N };
}

/** The ways both plug-ins' numbers read. */
namespace texts
{
inline constexpr Text gain { Text::Number::gain, "dB" }; ///< a level: "+3.0 dB", "0.0 dB"
inline constexpr Text threshold { Text::Number::shortest, "dB", true }; ///< "-62.5 dB", "OFF" at the bottom
inline constexpr Text ms { Text::Number::whole, "ms" };
inline constexpr Text tenthsOfMsOrOff { Text::Number::oneDecimal, "ms", true }; ///< "10.5 ms", "OFF" at the bottom
inline constexpr Text seconds { Text::Number::oneDecimal, "s" };
inline constexpr Text hertz { Text::Number::oneDecimal, "Hz" };
inline constexpr Text percent { Text::Number::whole, "%" };
inline constexpr Text percentOrOff { Text::Number::whole, "%", true };
inline constexpr Text centsOrOff { Text::Number::whole, "cents", true };
inline constexpr Text semitones { Text::Number::whole, "semitones", false, "semitone" };
} // namespace texts

/** How a plain value reads in the editor's read-out. */
[[nodiscard]] juce::String toText (const Row& row, float plainValue);
/** How a plain value reads in the host: the read-out, with the number where that says "OFF". */
[[nodiscard]] juce::String hostText (const Row& row, float plainValue);
/** The plain value a text names, within the range: the number it starts with ("+3.0 dB", "-6"),
    "OFF" for the minimum where the value reads so, a choice's text or a toggle's "On"/"Off". */
[[nodiscard]] float fromText (const Row& row, const juce::String& text);

using Rows = std::span<const Row>;

/** The row of a parameter ID, or nullptr. */
[[nodiscard]] const Row* find (Rows rows, const juce::String& id) noexcept;
} // namespace params
