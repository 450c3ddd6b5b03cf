/*
 * Turns parameter values into the text that hosts and editors show, and reads such text back into
 * values, all driven by the row's data. toText handles the "OFF" reading and passes the rest to
 * hostText, which formats the number and then appends a unit. fromText goes the other way and
 * keeps its result within the row's range. Nothing is kept between calls.
 */
#include "plugin/ParameterRows.h"

#include <cmath>
#include <cstdio>

namespace params
{
namespace
{
// Ties go to even under the default rounding mode: 2.5 reads "2" and 3.5 reads "4". The integer
// cast also drops the sign of a negative zero, so -0.3 reads "0".
juce::String wholeText (float v) { return juce::String ((long long) std::nearbyint ((double) v)); }

juce::String oneDecimalText (float v)
{
    // Rounded before printing because "%.1f" alone may turn the exact tie 0.25 into "0.2"; here
    // 2.5 rounds to 3 and gives "0.3".
    double r = std::round ((double) v * 10.0) / 10.0;
    if (r == 0.0)
        r = 0.0; // no "-0.0"
    char text[48];
    std::snprintf (text, sizeof (text), "%.1f", r);
    return text;
}

juce::String shortestText (float v)
{
    char text[48];
    std::snprintf (text, sizeof (text), "%g", (double) v);
    return text;
}

juce::String numberText (Text::Number number, float v)
{
    switch (number)
    {
        case Text::Number::whole: return wholeText (v);
        case Text::Number::oneDecimal: return oneDecimalText (v);
        case Text::Number::gain: return (v > 0.04f ? "+" : "") + oneDecimalText (std::abs (v) < 0.05f ? 0.0f : v);
        case Text::Number::shortest: return shortestText (v);
    }
    return {};
}

int choiceIndex (const Row& row, float v) { return juce::jlimit (0, row.numChoices - 1, (int) v); }

/** The framework's reading of a toggle's text: on, yes, true or a non-zero integer. */
bool isOnText (const juce::String& text)
{
    for (const char* on : { "on", "yes", "true" })
        if (text.equalsIgnoreCase (on))
            return true;
    for (const char* off : { "off", "no", "false" })
        if (text.equalsIgnoreCase (off))
            return false;
    return text.getIntValue() != 0;
}
} // namespace

juce::NormalisableRange<float> Row::range() const
{
    juce::NormalisableRange<float> r (minimum, maximum, step);
    // A range without a skew is already linear. For 0 to 100 with centre 25 the skew becomes log
    // 0.5 / log 0.25 = 0.5.
    if (centre != minimum + (maximum - minimum) / 2.0f)
        r.setSkewForCentre (centre);
    return r;
}

juce::String toText (const Row& row, float v)
{
    if (row.kind == Row::Kind::number && row.text.offAtMinimum && v <= row.minimum + row.step / 2.0f)
        return "OFF";
    return hostText (row, v);
}

juce::String hostText (const Row& row, float v)
{
    switch (row.kind)
    {
        case Row::Kind::toggle: return v >= 0.5f ? "On" : "Off";
        case Row::Kind::choice: return row.choices[choiceIndex (row, v)];
        case Row::Kind::number: break;
    }

    const auto number = numberText (row.text.number, v);
    // The singular is chosen from the formatted text, after rounding: 0.8 as a whole number is "1"
    // and takes unitForOne, while -1 keeps the plural.
    const char* unit = row.text.unitForOne != nullptr && number == "1" ? row.text.unitForOne : row.text.unit;
    return *unit != 0 ? number + " " + unit : number;
}

float fromText (const Row& row, const juce::String& text)
{
    const auto t = text.trim();
    switch (row.kind)
    {
        case Row::Kind::toggle: return isOnText (t) ? 1.0f : 0.0f;
        case Row::Kind::choice:
            // The choices' own texts are tried before an index, so a choice called "4" at index 1
            // gives 1.
            for (int i = 0; i < row.numChoices; ++i)
                if (t.equalsIgnoreCase (row.choices[i]))
                    return (float) i;
            return (float) choiceIndex (row, (float) t.getIntValue());
        case Row::Kind::number: break;
    }

    // Without this test "OFF" would parse as 0, which need not be the minimum.
    if (row.text.offAtMinimum && t.equalsIgnoreCase ("OFF"))
        return row.minimum;
    const float v = t.getFloatValue();
    return std::isfinite (v) ? juce::jlimit (row.minimum, row.maximum, v) : row.defaultValue;
}

const Row* find (Rows rows, const juce::String& id) noexcept
{
    for (const auto& row : rows)
        if (id == row.id)
            return &row;
    return nullptr;
}
} // namespace params
