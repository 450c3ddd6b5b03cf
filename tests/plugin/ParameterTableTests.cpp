// Both plug-ins' parameter rows as a host meets them: the texts it shows and reads back, and the
// normalised values its automation stores, which must keep their meaning from version to version.

#include <gtest/gtest.h>

#include <cmath>

#include "amp/plugin/Parameters.h"
#include "guitar/plugin/GuitarParameters.h"
#include "support/PlainProcessor.h"

namespace
{
/** A processor without audio that holds one plug-in's parameters as its host builds them. */
class Host : public testing_support::PlainProcessor
{
public:
    explicit Host (params::Rows r) : rows (r) {}

    params::Rows rows;
    juce::AudioProcessorValueTreeState tree { *this, nullptr, "T", params::createLayout (rows) };
};

const params::Row& row (params::Rows rows, const char* id)
{
    const auto* r = params::find (rows, id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}

const std::array<params::Rows, 2> bothPlugIns { params::Rows (parameterRows), params::Rows (guitar::parameterRows) };
} // namespace

TEST (ParameterTable, EveryValueReadsTheSameInTheHostAndReadsBackToItsText)
{
    // Where the read-out says "OFF" the host shows the number: a host reads a range from its ends.
    const juce::ScopedJuceInitialiser_GUI framework;
    for (auto rows : bothPlugIns)
    {
        Host host (rows);
        for (const auto& r : rows)
        {
            auto* parameter = host.tree.getParameter (r.id);
            ASSERT_NE (parameter, nullptr) << r.id;
            // Every step of a short range, a hundred points along a long one.
            const int points = parameter->getNumSteps() <= 101 ? parameter->getNumSteps() : 101;
            for (int i = 0; i < points; ++i)
            {
                const float normalised = (float) i / (float) (points - 1);
                const float plain = parameter->convertFrom0to1 (normalised);
                const auto text = params::toText (r, plain);
                SCOPED_TRACE (testing::Message() << r.id << " at " << plain << " reads \"" << text << "\"");
                if (text != "OFF")
                    EXPECT_EQ (parameter->getText (normalised, 0), text);
                EXPECT_EQ (params::toText (r, params::fromText (r, text)), text);
                EXPECT_EQ (params::toText (r, parameter->convertFrom0to1 (parameter->getValueForText (text))), text);
                EXPECT_EQ (params::toText (r, parameter->convertFrom0to1 (parameter->getValueForText (parameter->getText (normalised, 0)))), text);
            }
        }
    }
}

TEST (ParameterTable, TheLabelHostsShowIsTheUnitOfTheText)
{
    // Hosts show the label beside the value, and "--list" after a range's ends: the unit the
    // texts end with, never a second spelling of it.
    const juce::ScopedJuceInitialiser_GUI framework;
    for (auto rows : bothPlugIns)
    {
        Host host (rows);
        for (const auto& r : rows)
        {
            const auto* parameter = host.tree.getParameter (r.id);
            const auto label = parameter->getLabel();
            if (r.kind != params::Row::Kind::number)
                EXPECT_EQ (label, "") << r.id;
            else
                EXPECT_TRUE (parameter->getText (1.0f, 0).endsWith (" " + label))
                    << r.id << ": \"" << parameter->getText (1.0f, 0) << "\" and \"" << label << "\"";
        }
    }
}

TEST (ParameterTable, TextsReadAsTheValuesTheyName)
{
    struct Case
    {
        params::Rows rows;
        const char* id;
        const char* text;
        float value;
    };
    const params::Rows amp (parameterRows), guitar (guitar::parameterRows);
    const Case cases[] = {
        { amp, "gate", "OFF", -90.0f },
        { amp, "gate", "-62.5 dB", -62.5f },
        { amp, "input", "+3.0 dB", 3.0f },
        { amp, "input", " -6 ", -6.0f },
        { amp, "output", "40 dB", 24.0f }, // within the range
        { amp, "reverbDecay", "2.5 s", 2.5f },
        { amp, "delayOn", "On", 1.0f },
        { amp, "pedalOn", "off", 0.0f },
        { guitar, "strum", "OFF", 0.0f },
        { guitar, "vibDepth", "off", 0.0f },
        { guitar, "volume", "-6.0 dB", -6.0f },
        { guitar, "wheelRange", "1 semitone", 1.0f },
        { guitar, "wheelRange", "12 semitones", 12.0f },
        { guitar, "pickup", "Bridge", 4.0f },
        { guitar, "pickup", "neck + middle", 1.0f },
        { guitar, "legato", "Slide", 2.0f },
        { guitar, "mode", "Chords", 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (params::fromText (row (c.rows, c.id), c.text), c.value) << c.id << " \"" << c.text << "\"";
}

TEST (ParameterTable, SkewedRangesMapNormalisedValuesAsTheyAlwaysHave)
{
    // The skews the ranges were first given as numbers; hosts store automation as normalised values.
    struct Case
    {
        params::Rows rows;
        const char* id;
        float skew;
    };
    const Case cases[] = { { params::Rows (guitar::parameterRows), "bendTime", 0.449966f },
                           { params::Rows (guitar::parameterRows), "release", 0.337442f } };
    for (const auto& c : cases)
    {
        const auto& r = row (c.rows, c.id);
        const auto range = r.range();
        const juce::NormalisableRange<float> before (r.minimum, r.maximum, r.step, c.skew);
        EXPECT_EQ (range.skew, before.skew) << c.id;
        for (int i = 0; i <= 4096; ++i)
        {
            const float normalised = (float) i / 4096.0f;
            EXPECT_EQ (range.convertFrom0to1 (normalised), before.convertFrom0to1 (normalised)) << c.id << " " << normalised;
        }
        for (float plain = r.minimum; plain <= r.maximum; plain += r.step)
            EXPECT_EQ (range.convertTo0to1 (plain), before.convertTo0to1 (plain)) << c.id << " " << plain;
    }

    // Every other number maps linearly, or around the centre it has always had.
    for (auto rows : bothPlugIns)
        for (const auto& r : rows)
            if (r.kind == params::Row::Kind::number && std::string (r.id) != "bendTime" && std::string (r.id) != "release")
            {
                auto expected = juce::NormalisableRange<float> (r.minimum, r.maximum, r.step);
                if (std::string (r.id) == "delayTime" || std::string (r.id) == "reverbDecay")
                    expected.setSkewForCentre (r.id == std::string ("delayTime") ? 380.0f : 2.0f);
                EXPECT_EQ (r.range().skew, expected.skew) << r.id;
            }
}
