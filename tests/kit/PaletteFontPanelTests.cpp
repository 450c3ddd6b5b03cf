// The palette, the embedded fonts, the panel painter and the look-and-feel's menus and knobs.

#include "KitTestSupport.h"
#include "kit/Colours.h"
#include "kit/DrawPanel.h"
#include "kit/TruneKnob.h"
#include "kit/TruneLookAndFeel.h"
#include "kit/UiFont.h"

#include <gtest/gtest.h>

namespace
{
// Fixes every shade as an opaque ARGB value, so a change to the palette has to be made here as
// well. A failure prints the expected value in hex.
TEST (Palette, HoldsTheTwelveColours)
{
    const std::pair<juce::Colour, juce::uint32> table[] = {
        { colours::bgTop, 0xff181514 },
        { colours::bgBottom, 0xff0b0a0a },
        { colours::panelTop, 0xff272322 },
        { colours::panelBottom, 0xff191716 },
        { colours::inset, 0xff0b0a09 },
        { colours::ember, 0xffff5a1f },
        { colours::flame, 0xffffb347 },
        { colours::amber, 0xffffc67a },
        { colours::text, 0xffe8e2dc },
        { colours::dim, 0xff8d857e },
        { colours::faint, 0xff575049 },
        { colours::error, 0xffff7b6b },
    };
    for (const auto& [colour, argb] : table)
        EXPECT_EQ (colour.getARGB(), argb) << std::hex << argb;
}

// Checks the fonts from three sides: which typeface object they use, how wide their text runs and
// how much ink it leaves. The last two would catch a font that claims to be bold but is drawn as
// regular.
TEST (UiFont, ComesFromTheEmbeddedFacesAndBoldIsBold)
{
    const auto regular = truneui::uiFont (20.0f, false, 0.0f);
    const auto bold = truneui::uiFont (20.0f, true, 0.0f);
    const auto spaced = truneui::uiFont (20.0f, true, 0.2f);

    // Compares pointers, so uiTypeface has to hand out the same object that the font holds; an
    // equal but separate copy would fail.
    EXPECT_EQ (regular.getTypefacePtr(), truneui::uiTypeface (truneui::Weight::regular));
    EXPECT_EQ (bold.getTypefacePtr(), truneui::uiTypeface (truneui::Weight::bold));
    EXPECT_EQ (bold.getTypefaceName(), "Liberation Sans");
    EXPECT_TRUE (bold.isBold());
    EXPECT_FALSE (regular.isBold());
    EXPECT_FLOAT_EQ (regular.getHeight(), 20.0f);

    // Bold is wider and inkier, and extra kerning widens further; the framework silently losing
    // bold (its fallback when a family is missing) would make the first two equal.
    const juce::String sample ("Output level");
    // The margins keep rounding from passing as a difference: bold must be over 1% wider than
    // regular, and the spaced text over 10% wider than bold.
    EXPECT_GT (bold.getStringWidthFloat (sample), regular.getStringWidthFloat (sample) * 1.01f);
    EXPECT_GT (spaced.getStringWidthFloat (sample), bold.getStringWidthFloat (sample) * 1.1f);

    const auto ink = [] (const juce::Font& font) {
        const auto image = kit_test::paintInto (200, 50, [&] (juce::Graphics& g) {
            g.setColour (juce::Colours::white);
            g.setFont (font.withHeight (40.0f));
            g.drawText ("IIII", 0, 0, 200, 50, juce::Justification::centredLeft);
        });
        int sum = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 200; ++x)
                sum += image.getPixelAt (x, y).getRed();
        return sum;
    };
    // In whole numbers, bold must leave more than 1.3 times the ink of regular.
    EXPECT_GT (ink (bold), ink (regular) * 13 / 10);
}

TEST (TruneLookAndFeel, MenusUseTheKitFontAndColoursAndEveryFontTheEmbeddedFaces)
{
    TruneLookAndFeel lf;
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 15.0f);
    EXPECT_FALSE (lf.getPopupMenuFont().isBold());
    // The menu background is a shade of its own, not one of the twelve in the palette, which is
    // why it is written out here.
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xff1b1817u);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::textColourId), colours::text);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::headerTextColourId), colours::flame);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId), colours::ember);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colours::black);

    // A font that names another family still gets an embedded face; of the request only bold or
    // plain is kept. This covers text drawn by framework code that knows nothing of uiFont.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font ("Helvetica Neue", 12.0f, juce::Font::bold)),
               truneui::uiTypeface (truneui::Weight::bold));
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font ("Helvetica Neue", 12.0f, juce::Font::plain)),
               truneui::uiTypeface (truneui::Weight::regular));
}

TEST (DrawPanel, AccentBarAndOutlineNeverThinnerThanOnePixel)
{
    // A panel at (20, 20), 200 x 80; the accent bar is 0.45 of the width from x + 10 s, at y + t,
    // max (1.5 s, 1) high; t = max (s, 1).
    struct Case
    {
        float s;
        int barRows; // whole rows the bar covers
    };
    // At s = 0.5 the bar would be 0.75 high and is raised to 1, starting at y = 21. At s = 2 it is
    // 3 high and covers rows 22 to 24.
    for (const auto& c : { Case { 0.5f, 1 }, Case { 2.0f, 3 } })
    {
        SCOPED_TRACE (c.s);
        const auto image = kit_test::paintInto (240, 140, [&] (juce::Graphics& g) {
            truneui::drawPanel (g, { 20.0f, 20.0f, 200.0f, 80.0f }, c.s);
        });
        const auto t = (int) std::max (c.s, 1.0f);
        // Four pixels into the bar, near its left end where the fading accent is still strong: x =
        // 29 at s = 0.5 and x = 44 at s = 2.
        const auto barX = 20 + (int) (10.0f * c.s) + 4;
        for (int row = 0; row < c.barRows; ++row)
            EXPECT_TRUE (kit_test::isAccent (image.getPixelAt (barX, 20 + t + row))) << "bar row " << row;
        // The first row below the bar, y = 22 or 25, proves that it is no thicker than expected.
        EXPECT_FALSE (kit_test::isAccent (image.getPixelAt (barX, 20 + t + c.barRows))) << "below the bar";
        // The bar fades to nothing at 0.45 of the width, and it lies inside the outline.
        EXPECT_FALSE (kit_test::isAccent (image.getPixelAt (20 + (int) (10.0f * c.s) + 92, 20 + t)));
        // The row just above the bar belongs to the outline: y = 20 at s = 0.5 and y = 21 at s =
        // 2.
        EXPECT_FALSE (kit_test::isAccent (image.getPixelAt (barX, 20 + t - 1)));
        // The body is the panel's dark gradient, not the accent.
        EXPECT_TRUE (kit_test::isDark (image.getPixelAt (120, 60)));
        // Dark alone would also be true of a black pixel, so some red is required to show that the
        // body was painted.
        EXPECT_GT (image.getPixelAt (120, 60).getRed(), 10);
    }
}

// A 120 x 120 knob (u = 2, arc radius 55) with the editors' rotary arc (1.2 pi to 2.8 pi).
struct ArcCase
{
    const char* name;
    double minimum, maximum, value;
    float probe; // where to look on the arc, as a fraction from the start angle to the end angle
    // Whether the value arc covers the probe; if not, the dark track must show there.
    bool lit;
    friend void PrintTo (const ArcCase& c, std::ostream* os) { *os << c.name; }
};

// Carries no state; it gives the ArcCase table below its own test suite.
class KnobArc : public testing::TestWithParam<ArcCase>
{
};

TEST_P (KnobArc, ValueArcStartsAtTheCentreOnlyForRangesSymmetricAboutZero)
{
    const auto& c = GetParam();
    TruneLookAndFeel lf;
    TruneKnob knob;
    knob.setLookAndFeel (&lf);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    knob.setRange (c.minimum, c.maximum);
    knob.setValue (c.value, juce::dontSendNotification);

    const auto image = kit_test::snapshot (knob, 120, 120);
    knob.setLookAndFeel (nullptr);

    // Turns the probe into an angle along the 1.6 pi sweep: 0.5 gives 2 pi, straight up, and 0.1
    // gives 1.36 pi, near the start.
    const auto angle = 1.2f * juce::MathConstants<float>::pi + c.probe * 1.6f * juce::MathConstants<float>::pi;
    const auto pixel = image.getPixelAt (kit_test::polar (60.0f, 60.0f, 55.0f, angle).x,
                                         kit_test::polar (60.0f, 60.0f, 55.0f, angle).y);
    EXPECT_EQ (kit_test::isAccent (pixel), c.lit) << pixel.toDisplayString (true).toStdString();
    // Not being accent isn't enough for an unlit probe: it must be dark, so a third colour on the
    // arc fails too.
    if (! c.lit)
    {
        EXPECT_TRUE (kit_test::isDark (pixel)) << pixel.toDisplayString (true).toStdString();
    }
}

// For -24 to 24 the arc spans from the centre, 0.5, to the value: at -24 it covers 0 to 0.5, so
// 0.1 and 0.45 are lit and 0.6 is not, and at 0 it has no length. For -90 to -20 it grows from the
// start: -55 lies at 35 / 70 = 0.5, so 0.4 is lit and 0.7 is not.
INSTANTIATE_TEST_SUITE_P (
    Ranges, KnobArc,
    testing::Values (ArcCase { "symmetricAtZeroLeftOfCentre", -24, 24, 0, 0.4f, false },
                     ArcCase { "symmetricAtZeroRightOfCentre", -24, 24, 0, 0.6f, false },
                     ArcCase { "symmetricAtMinimumNearStart", -24, 24, -24, 0.1f, true },
                     ArcCase { "symmetricAtMinimumBeforeCentre", -24, 24, -24, 0.45f, true },
                     ArcCase { "symmetricAtMinimumPastCentre", -24, 24, -24, 0.6f, false },
                     ArcCase { "symmetricAtMaximumPastCentre", -24, 24, 24, 0.9f, true },
                     ArcCase { "symmetricAtMaximumBeforeCentre", -24, 24, 24, 0.3f, false },
                     ArcCase { "oneSidedFromStart", -90, -20, -55, 0.1f, true },
                     ArcCase { "oneSidedBeforeValue", -90, -20, -55, 0.4f, true },
                     ArcCase { "oneSidedPastValue", -90, -20, -55, 0.7f, false },
                     ArcCase { "oneSidedAtMinimum", -90, -20, -90, 0.3f, false }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (TruneLookAndFeel, KnurlAndPointerTurnWithTheValue)
{
    TruneLookAndFeel lf;
    TruneKnob knob;
    knob.setLookAndFeel (&lf);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    knob.setRange (0.0, 10.0);

    // u = 2: body radius L = 45, cap C = 35.1; the pointer runs from 0.3 C to 0.92 C at the value's angle.
    const auto pointerAt = [&] (double value, float angle) {
        knob.setValue (value, juce::dontSendNotification);
        const auto image = kit_test::snapshot (knob, 120, 120);
        const auto p = kit_test::polar (60.0f, 60.0f, 0.7f * 35.1f, angle);
        return kit_test::isAccent (image.getPixelAt (p.x, p.y));
    };
    const auto pi = juce::MathConstants<float>::pi;
    // Minimum, middle and maximum must land on 1.2, 2.0 and 2.8 pi. The check that the top is
    // empty at value 0 rules out a mark that is drawn there whatever the value.
    EXPECT_TRUE (pointerAt (0.0, 1.2f * pi));
    EXPECT_FALSE (pointerAt (0.0, 2.0f * pi));
    EXPECT_TRUE (pointerAt (5.0, 2.0f * pi));
    EXPECT_TRUE (pointerAt (10.0, 2.8f * pi));
    knob.setLookAndFeel (nullptr);
}
} // namespace
