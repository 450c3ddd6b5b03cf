#pragma once

// One shape for both plug-ins' host parameters: a row per parameter (ID, name, range with its
// centre, step, default, unit and how its value reads), from which the host layout, the host's
// texts, the editors' read-outs and the defaults a restored state falls back on all come. No
// drawing code.

#include <atomic>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace params
{
/** How a value reads: the number, a space and the unit. */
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
    const char* label; ///< the unit the host shows beside the value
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

constexpr Row number (const char* id, const char* name, Span span, float step, float defaultValue, const char* label, Text text)
{
    return { id, name, Row::Kind::number, span.minimum, span.maximum, span.centre, step, defaultValue, label, text };
}

constexpr Row toggle (const char* id, const char* name, bool on)
{
    return { id, name, Row::Kind::toggle, 0.0f, 1.0f, 0.5f, 1.0f, on ? 1.0f : 0.0f, "", {} };
}

template <size_t N>
constexpr Row choice (const char* id, const char* name, const std::array<const char*, N>& choices, int defaultIndex)
{
    return { id, name, Row::Kind::choice, 0.0f, (float) N - 1.0f, ((float) N - 1.0f) / 2.0f, 1.0f, (float) defaultIndex, "", {}, choices.data(), (int) N };
}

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
/** The plain default of a parameter ID, or nothing for an ID not in the rows. Any thread. */
[[nodiscard]] std::optional<float> defaultFor (Rows rows, const juce::String& id);

/** The host layout of the rows, in their order (every ID at version 1). The rows must outlive
    the parameters: the texts are read from them. */
[[nodiscard]] juce::AudioProcessorValueTreeState::ParameterLayout createLayout (Rows rows);

/** A plug-in's parameters as its code uses them: the present plain values in row order, read
    lock-free from the tree's raw values (built once, after the tree exists), the defaults, and
    setting a value in its own units. */
class Values
{
public:
    Values (juce::AudioProcessorValueTreeState& tree, Rows rows);

    /** The present plain value of row `index`. Any thread, no locks. */
    [[nodiscard]] float get (size_t index) const noexcept { return values[index]->load(); }

    /** The plain default of a parameter of this plug-in, or nothing for another ID. Any thread. */
    [[nodiscard]] std::optional<float> defaultFor (const juce::String& id) const { return params::defaultFor (rows, id); }

    /** Sets a parameter in its own units, notifying the host. Not the audio thread. */
    void setPlainValue (const char* id, float plainValue);

private:
    juce::AudioProcessorValueTreeState& tree;
    Rows rows;
    std::vector<std::atomic<float>*> values;
};
} // namespace params
