/*
 * Paints the rotary knob and answers the framework's requests for menu colours, the menu font and
 * typefaces. The constructor stores the menu colours once, and the overrides are then called as
 * the framework needs them. The knob is painted from back to front, so the order of the drawing
 * steps decides what covers what. Nothing is kept between paints: lengths and angles are worked
 * out afresh from the arguments and the slider.
 */
#include "kit/TruneLookAndFeel.h"

#include "kit/Colours.h"
#include "kit/UiFont.h"

#include <cmath>

namespace
{
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }

// Angle 0 is at the top and angles grow clockwise, as in the arcs below: y runs downwards, so a
// quarter turn gives (cx + radius, cy).
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}
} // namespace

TruneLookAndFeel::TruneLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1b1817));
    setColour (juce::PopupMenu::textColourId, colours::text);
    setColour (juce::PopupMenu::headerTextColourId, colours::flame);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colours::ember);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::black);
}

TruneLookAndFeel::~TruneLookAndFeel() = default;

juce::Font TruneLookAndFeel::getPopupMenuFont()
{
    return truneui::uiFont (15.0f, false, 0.0f);
}

juce::Typeface::Ptr TruneLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Only the bold flag is read, so a font's family name and italic flag have no effect.
    return truneui::uiTypeface (font.isBold() ? truneui::Weight::bold : truneui::Weight::regular);
}

void TruneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The shorter side sets the scale, so the knob stays round and centred in an oblong area. With
    // a side of 60 pixels u is 1.
    const auto side = (float) std::min (width, height);
    const auto u = side / 60.0f;
    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto hovered = slider.isMouseOverOrDragging();
    const juce::PathStrokeType arcStroke (2.6f * u, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    const auto arcRadius = side * 0.5f - 2.5f * u;

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (black (0xbf));
    g.strokePath (track, arcStroke);

    // On a range symmetric about zero (a gain in dB, a pan) the arc grows from the centre.
    const auto symmetric = std::abs (slider.getMinimum() + slider.getMaximum()) < 1e-6;
    const auto arcStart = symmetric ? (rotaryStartAngle + rotaryEndAngle) * 0.5f : rotaryStartAngle;
    juce::Path value;
    // The smaller angle goes first: below the centre of a symmetric range the value's angle is
    // less than arcStart.
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, std::min (arcStart, angle), std::max (arcStart, angle),
                         true);
    g.setColour (colours::ember.withAlpha ((juce::uint8) 0x40));
    // Wider than the value arc and painted before it, so it shows as a halo on both sides.
    g.strokePath (value, juce::PathStrokeType (2.6f * u * 2.6f, juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
    g.setGradientFill (juce::ColourGradient (colours::ember, (float) x, (float) (y + height), colours::flame,
                                             (float) (x + width), (float) y, false));
    g.strokePath (value, arcStroke);

    const auto body = arcRadius - 5.0f * u;

    const auto shadowY = cy + 3.0f * u;
    const auto shadowR = body + 6.0f * u;
    // A radial gradient: the second point sets the radius, body + 3 u, at which the shadow is
    // fully clear. The ellipse reaches 3 u further, so no hard edge shows.
    g.setGradientFill (juce::ColourGradient (black (0xb2), cx, shadowY, black (0x00), cx, shadowY + body + 3.0f * u,
                                             true));
    g.fillEllipse (cx - shadowR, shadowY - shadowR, 2.0f * shadowR, 2.0f * shadowR);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4744), cx, cy - body, juce::Colour (0xff121110), cx,
                                             cy + body, false));
    g.fillEllipse (cx - body, cy - body, 2.0f * body, 2.0f * body);

    // The knurl turns with the value, so the knob reads as a physical object being turned.
    g.setColour (black (0x8c));
    for (int i = 0; i < 28; ++i)
    {
        const auto a = angle + (float) i * juce::MathConstants<float>::twoPi / 28.0f;
        g.drawLine ({ onCircle (cx, cy, 0.84f * body, a), onCircle (cx, cy, 0.99f * body, a) }, 1.1f * u);
    }

    g.setColour (black (0xe6));
    // At least one pixel wide, so the outline does not fade away on a small knob.
    g.drawEllipse (cx - body, cy - body, 2.0f * body, 2.0f * body, std::max (u, 1.0f));

    const auto cap = 0.78f * body;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6a6663), cx - 0.5f * cap, cy - cap,
                                             juce::Colour (0xff1e1c1b), cx + 0.6f * cap, cy + cap, false));
    g.fillEllipse (cx - cap, cy - cap, 2.0f * cap, 2.0f * cap);

    const auto thin = std::max (0.8f * u, 1.0f);
    // The light ring's radius is 0.6 u less than the cap's, so the dark ring painted after it
    // leaves its inner part visible.
    const auto rimSide = std::max (2.0f * cap - 1.2f * u, 0.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x29));
    g.drawEllipse (cx - rimSide * 0.5f, cy - rimSide * 0.5f, rimSide, rimSide, thin);
    g.setColour (black (0x80));
    g.drawEllipse (cx - cap, cy - cap, 2.0f * cap, 2.0f * cap, thin);

    const juce::Line<float> pointer (onCircle (cx, cy, 0.3f * cap, angle), onCircle (cx, cy, 0.92f * cap, angle));
    // The same line is drawn twice, a wide translucent glow and then a narrow core; hovering or
    // dragging brightens both.
    g.setColour (colours::ember.withAlpha ((juce::uint8) (hovered ? 0x99 : 0x59)));
    g.drawLine (pointer, 5.0f * u);
    g.setColour (hovered ? juce::Colours::white : colours::flame);
    g.drawLine (pointer, 2.2f * u);
}
