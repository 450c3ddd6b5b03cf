// The level meter's segments, the buttons' looks, and the gallery of the kit's pieces written
// into the build folder for a reader to look at.

#include "KitTestSupport.h"
#include "kit/Colours.h"
#include "kit/DrawPanel.h"
#include "kit/FlameLogo.h"
#include "kit/LevelMeter.h"
#include "kit/TruneButton.h"
#include "kit/TruneKnob.h"
#include "kit/TruneLookAndFeel.h"
#include "kit/UiFont.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Lit segments among the 36 of a 280 x 20 meter's top row (gap 1.5, segments 6.32 wide), read at
// each segment's centre: a lit segment is drawn in its full colour, an unlit one at alpha 0x21.
int litSegments (float level, float other = 0.0f)
{
    // Pitch is 6.32 + 1.5 = 7.82 pixels, so the centre of k = 0 is read at x = 3 and that of k =
    // 35 at x = 276. Only row y = 4 is read, so levelB never changes the count.
    LevelMeter meter;
    meter.levelA = level;
    meter.levelB = other;
    const auto image = kit_test::snapshot (meter, 280, 20);
    const auto sw = (280.0f - 35.0f * 1.5f) / 36.0f;
    int lit = 0;
    for (int k = 0; k < 36; ++k)
    {
        const auto c = image.getPixelAt ((int) ((float) k * (sw + 1.5f) + sw * 0.5f), 4);
        // Red between 60 and 200 fails, so a half-lit segment or a probe that has slipped into the
        // wrong place is reported instead of being counted as dark.
        EXPECT_TRUE (c.getRed() > 200 || c.getRed() < 60) << "segment " << k + 1 << " neither lit nor dim";
        if (c.getRed() > 200)
        {
            // lit equals k only while every segment before this one was lit. With segments 1 and 2
            // lit, 3 dark and 4 lit, lit is 2 when k is 3, and the check fails.
            EXPECT_EQ (lit, k) << "lit segments must be contiguous from the left";
            ++lit;
        }
    }
    return lit;
}

TEST (LevelMeter, LightsSegmentsUpToTheLevel)
{
    const auto inf = std::numeric_limits<float>::infinity();
    // The counts fit 1.5 dB a segment above -54 dB, rounded to the nearest: 0.5 is about -6 dB, 48
    // / 1.5 = 32 segments, and -47 dB gives 7 / 1.5 = 4.67, so 5. Levels above 1 fill the row,
    // while negative and NaN levels must light nothing.
    const std::pair<float, int> cases[] = {
        { 1.0f, 36 },
        { 2.0f, 36 },
        { 0.5f, 32 },
        { 0.0019953f, 0 }, /* -54 dB */
        { 0.0039811f, 4 },
        /* -48 dB */ { 0.0044668f, 5 }, /* -47 dB */
        { 0.0f, 0 },
        { -1.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { inf, 36 },
        { -inf, 0 },
    };
    for (const auto& [level, lit] : cases)
        EXPECT_EQ (litSegments (level), lit) << level;

    // The rows are independent: the bottom row shows levelB.
    LevelMeter meter;
    // litSegments reads the top row only, so both rows are probed by hand here. x = 270 falls in
    // segment 35, which spans about 265.9 to 272.2, and is therefore lit only near full level.
    meter.levelA = 0.0f;
    meter.levelB = 1.0f;
    const auto image = kit_test::snapshot (meter, 280, 20);
    EXPECT_LT (image.getPixelAt (270, 4).getRed(), 60);
    EXPECT_GT (image.getPixelAt (270, 16).getRed(), 200);
}

// Both levels are at full, so a segment that found any room would show up. The sizes cover zero,
// one-pixel and just-too-small cases in each direction.
TEST (LevelMeter, MetersTooNarrowOrFlatForTheirSegmentsDrawNothing)
{
    // Below 35 gaps of one pixel, or two rows 2 gaps apart, no segment has room.
    for (const auto& [w, h] : { std::pair { 0, 0 }, std::pair { 30, 20 }, std::pair { 35, 20 }, std::pair { 280, 3 },
                                std::pair { 280, 1 }, std::pair { 1, 400 } })
    {
        LevelMeter meter;
        meter.levelA = meter.levelB = 1.0f;
        // The image needs at least one pixel each way, but the meter gets w and h unchanged, so
        // its paint code really runs with a width or height of 0.
        const auto image = kit_test::paintInto (std::max (w, 1), std::max (h, 1), [&] (juce::Graphics& g) {
            meter.setBounds (0, 0, w, h);
            meter.paintEntireComponent (g, true);
        });
        // ASSERT ends the test at the first painted pixel, so a broken size gives one message and
        // not thousands.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::black) << w << " x " << h;
    }
}

// Takes two snapshots of one button that differ only in toggle state, then checks which kinds
// change state on a click at all.
TEST (TruneButton, ToggleLedAndLabelFollowTheState)
{
    TruneButton toggle (TruneButton::Kind::Toggle);
    toggle.text = "DELAY";
    EXPECT_TRUE (toggle.getClickingTogglesState());
    // 100 x 40: the LED is centred at (16.8, 20), diameter 18.4.
    const auto off = kit_test::snapshot (toggle, 100, 40);
    // The state is set without notification, so no click callback takes part and the second
    // snapshot differs through the paint code alone.
    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = kit_test::snapshot (toggle, 100, 40);
    // The two probes differ on purpose: off is read at the LED's centre, on about 4.4 pixels away
    // from it, still well inside the 9.2 radius.
    EXPECT_TRUE (kit_test::isDark (off.getPixelAt (17, 20)));
    EXPECT_TRUE (kit_test::isAccent (on.getPixelAt (20, 23)));

    // The arrows and the read-out act on a click but hold no state. Toggle and Pill are the kinds
    // that flip, so a new kind should be added to one of these checks.
    for (auto kind : { TruneButton::Kind::Prev, TruneButton::Kind::Next, TruneButton::Kind::Display })
        EXPECT_FALSE (TruneButton (kind).getClickingTogglesState());
    EXPECT_TRUE (TruneButton (TruneButton::Kind::Pill).getClickingTogglesState());
}

// Knobs at several values, the five button kinds off and on, the meter at several levels, a
// panel and the flame logo, on the editors' background.
TEST (Gallery, WritesTheKitsPiecesIntoTheBuildFolder)
{
    TruneLookAndFeel lf;
    juce::Image gallery (juce::Image::RGB, 900, 560, true);
    juce::Graphics g (gallery);
    g.setGradientFill (juce::ColourGradient (colours::bgTop, 0.0f, 0.0f, colours::bgBottom, 0.0f, 560.0f, false));
    g.fillAll();

    // Paints one component without a window. paintEntireComponent draws from the component's own
    // (0, 0), so the origin is moved to r first, and the saved state puts it back before the next
    // piece. The look-and-feel is detached again so that no component still refers to lf when lf
    // is destroyed.
    const auto place = [&] (juce::Component& c, juce::Rectangle<int> r) {
        c.setLookAndFeel (&lf);
        c.setBounds (r);
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (r.getPosition());
        c.paintEntireComponent (g, true);
        c.setLookAndFeel (nullptr);
    };

    truneui::drawPanel (g, { 16.0f, 16.0f, 868.0f, 150.0f }, 1.5f);
    // Each row is minimum, maximum, value. The first three ranges are symmetric about zero and the
    // last three start at zero, so both ways of drawing the value arc appear.
    const double values[][3] = { { -24, 24, -24 }, { -24, 24, 0 }, { -24, 24, 12 }, { 0, 10, 0 }, { 0, 10, 3 }, { 0, 10, 10 } };
    int x = 40;
    for (const auto& v : values)
    {
        TruneKnob knob;
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The sweep is 1.6 pi long and its middle, 2 pi, points straight up.
        knob.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
        knob.setRange (v[0], v[1]);
        knob.setValue (v[2], juce::dontSendNotification);
        place (knob, { x, 40, 110, 110 });
        // Six knobs 110 wide at a step of 138 run from x = 40 to 840, inside the panel, whose
        // right edge is at 884.
        x += 138;
    }

    const std::pair<TruneButton::Kind, const char*> kinds[] = {
        { TruneButton::Kind::Toggle, "REVERB" },
        { TruneButton::Kind::Pill, "LEVEL MATCH" },
        { TruneButton::Kind::Prev, "" },
        { TruneButton::Kind::Next, "" },
        { TruneButton::Kind::Display, "Crunch (Plexi style) with a long name that wraps" },
    };
    // The first pass draws the buttons off at y = 190, the second on at y = 260. The read-out is
    // 60 high, so it ends at 250 and the rows don't touch.
    for (int state = 0; state < 2; ++state)
    {
        x = 30;
        for (const auto& [kind, text] : kinds)
        {
            TruneButton button (kind);
            button.text = text;
            button.caption = "Amp";
            button.scale = 1.5f;
            // Only the read-out in the off row is dimmed, which shows both its looks one above the
            // other.
            button.dim = state == 0 && kind == TruneButton::Kind::Display;
            button.setToggleState (state == 1, juce::dontSendNotification);
            const auto wide = kind == TruneButton::Kind::Display ? 300 : kind == TruneButton::Kind::Prev || kind == TruneButton::Kind::Next ? 40
                                                                                                                                            : 150;
            place (button, { x, 190 + state * 70, wide, kind == TruneButton::Kind::Display ? 60 : 36 });
            // The widths 150, 150, 40, 40 and 300 with gaps of 24 end at x = 806, within the 900
            // of the image. A further kind needs its width checked against that.
            x += wide + 24;
        }
    }

    const float levels[] = { 0.0f, 0.01f, 0.1f, 0.5f, 1.0f };
    for (int i = 0; i < 5; ++i)
    {
        LevelMeter meter;
        meter.levelA = levels[i];
        // The bottom row runs through the levels backwards: the first meter shows 0 over 1, the
        // last 1 over 0. The 4 is the last index of levels and must change with its size.
        meter.levelB = levels[4 - i];
        place (meter, { 30, 340 + i * 22, 280, 16 });
    }

    FlameLogo logo;
    logo.tag = "GUITAR";
    // The scan for accent pixels at the end of the test uses this same rectangle, x 340 to 880 and
    // y 340 to 540, so the two must move together.
    place (logo, { 340, 340, 540, 200 });

    g.setColour (colours::ember);
    g.setFont (truneui::uiFont (13.0f, true, 0.1f));

    const juce::File out (KESTRUNE_GALLERY);
    // FileOutputStream writes on at the end of an existing file, so without this a second run
    // would append a new picture to the old one.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    ASSERT_TRUE (stream.openedOk());
    juce::PNGImageFormat png;
    EXPECT_TRUE (png.writeImageToStream (gallery, stream));
    // The logo is burning in its corner of the gallery.
    int hot = 0;
    // Every fourth pixel each way gives 50 x 135 = 6750 samples. Asking for more than 50 accent
    // hits proves that a flame was drawn without fixing its shape.
    for (int yy = 340; yy < 540; yy += 4)
        for (int xx = 340; xx < 880; xx += 4)
            hot += kit_test::isAccent (gallery.getPixelAt (xx, yy)) ? 1 : 0;
    EXPECT_GT (hot, 50);
}
} // namespace
