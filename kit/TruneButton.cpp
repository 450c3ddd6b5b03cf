/*
 * Draws one button class in five looks and keeps pop-up-menu clicks from pressing it. The kind,
 * fixed at construction, decides both whether clicks toggle the state and which paint method runs.
 * mouseDown records whether the press is a pop-up click, and mouseDrag and mouseUp follow that
 * record instead of testing again. Most measures are fractions of the button's height, so the
 * drawing grows with it; the display takes its text sizes from scale.
 */
#include "kit/TruneButton.h"
#include "kit/PopupClick.h"

#include "kit/Colours.h"
#include "kit/UiFont.h"

#include <cmath>

namespace
{
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }
juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }

// The one-pixel margin leaves room for outlines, whose stroke lies half outside the rectangle.
// Buttons under 2 pixels give an empty size instead of a negative one.
juce::Rectangle<float> innerRect (int w, int h)
{
    return { 1.0f, 1.0f, (float) std::max (w - 2, 0), (float) std::max (h - 2, 0) };
}
} // namespace

juce::Font TruneButton::captionFont (const juce::String& caption, float width, float sc)
{
    // 9 units, smaller (down to 7) when that is what it takes for the whole caption to fit.
    auto font = truneui::uiFont (9.0f * sc, true, 0.1f);
    // Text width grows roughly in step with font size, so one division finds the fit. At scale 1
    // and 60 available, a caption 72 wide gets 9 * 60 / 72 = 7.5; one 100 wide would need 5.4, is
    // held at 7 and still does not fit.
    const float wide = font.getStringWidthFloat (caption);
    if (wide > width && wide > 0.0f)
        font = truneui::uiFont (std::max (9.0f * sc * width / wide, 7.0f * sc), true, 0.1f);
    return font;
}

TruneButton::TruneButton (Kind k) : juce::Button (juce::String()), kind (k)
{
    // Only these two kinds keep an on or off state; the others just report clicks.
    setClickingTogglesState (kind == Kind::Toggle || kind == Kind::Pill);
}

TruneButton::~TruneButton() = default;

void TruneButton::showAsReleased()
{
    // The framework redraws a button as pressed whenever it re-evaluates its state while any mouse
    // button is down (a focus change on the press does), and a right-button drag would press it
    // too: a swallowed pop-up click must leave it drawn released.
    setState (isMouseOver() ? buttonOver : buttonNormal);
}

void TruneButton::mouseDown (const juce::MouseEvent& e)
{
    // Kept for the whole press, because the control key may be let go before the mouse button.
    popupClick = truneui::isPopupClick (e.mods);
    if (popupClick)
    {
        showAsReleased();
        return;
    }
    juce::Button::mouseDown (e);
}

void TruneButton::mouseDrag (const juce::MouseEvent& e)
{
    // The base class never saw this press, so it must not see the drag either.
    if (popupClick)
        return;
    juce::Button::mouseDrag (e);
}

void TruneButton::mouseUp (const juce::MouseEvent& e)
{
    // The base class fires the click on release, so leaving it out is what keeps a pop-up click
    // from acting as a normal one.
    if (! popupClick)
        juce::Button::mouseUp (e);
    else
        showAsReleased();
    popupClick = false;
}

void TruneButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    switch (kind)
    {
        case Kind::Toggle: paintToggle (g, highlighted); break;
        case Kind::Pill: paintPill (g, highlighted, down); break;
        case Kind::Prev:
        case Kind::Next: paintChevron (g, highlighted, down); break;
        case Kind::Display: paintDisplay (g, highlighted); break;
    }
}

void TruneButton::paintToggle (juce::Graphics& g, bool highlighted)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto on = getToggleState();
    const auto d = 0.46f * H;
    const auto cx = 0.42f * H, cy = 0.5f * H;
    // The lamp's centre falls on (cx, cy): 0.19 + 0.23 = 0.42 across and 0.27 + 0.23 = 0.5 down,
    // in heights. At height 20 it is 9.2 wide, centred on (8.4, 10).
    const juce::Rectangle<float> led (0.19f * H, 0.27f * H, d, d);

    if (on)
    {
        // The glow reaches to half a pixel short of the nearest edge, so it fades out before the
        // bounds would cut it: 7.9 at height 20.
        const auto rg = std::min (0.42f * H, 0.5f * H) - 0.5f;
        g.setGradientFill (juce::ColourGradient (colours::ember.withAlpha ((juce::uint8) 0x80), cx, cy,
                                                 colours::ember.withAlpha ((juce::uint8) 0x00), cx + rg, cy, true));
        g.fillEllipse (cx - rg, cy - rg, 2.0f * rg, 2.0f * rg);
    }

    // The bright centre sits up and to the left of the lamp's middle, which makes it look round
    // and lit from above.
    g.setGradientFill (juce::ColourGradient (on ? juce::Colour (0xffffe2b0) : juce::Colour (0xff4a2a1e),
                                             cx - 0.2f * d, cy - 0.25f * d,
                                             on ? colours::ember : juce::Colour (0xff1c100c), led.getRight(),
                                             led.getBottom(), true));
    g.fillEllipse (led);
    g.setColour (black (0xcc));
    g.drawEllipse (led, std::max (0.05f * H, 1.0f));

    g.setColour (on ? colours::text : (highlighted ? colours::dim.brighter (0.3f) : colours::dim));
    g.setFont (truneui::uiFont (0.56f * H, true, 0.14f));
    g.drawText (text, juce::Rectangle<float> (0.92f * H, 0.0f, std::max (W - 0.92f * H, 0.0f), H),
                juce::Justification::centredLeft, true);
}

void TruneButton::paintPill (juce::Graphics& g, bool highlighted, bool down)
{
    const auto H = (float) getHeight();
    const auto on = getToggleState();
    const auto r = innerRect (getWidth(), getHeight());
    // Half the height as radius turns both ends into half circles.
    const auto corner = r.getHeight() * 0.5f;

    // The pressed shade is tested first, since a pressed button is usually highlighted as well.
    // When off, the pill has no shade of its own for being pressed.
    if (on)
        g.setColour (colours::ember.withAlpha ((juce::uint8) (down ? 0x4c : highlighted ? 0x3d
                                                                                        : 0x29)));
    else
        g.setColour (black (highlighted ? 0x80 : 0x59));
    g.fillRoundedRectangle (r, corner);

    g.setColour (on ? colours::ember : (highlighted ? colours::faint : colours::faint.withAlpha ((juce::uint8) 0xcc)));
    g.drawRoundedRectangle (r, corner, 1.0f);

    g.setColour (on ? colours::flame : colours::dim);
    g.setFont (truneui::uiFont (0.46f * H, true, 0.1f));
    g.drawText (text, r, juce::Justification::centred, true);
}

void TruneButton::paintChevron (juce::Graphics& g, bool highlighted, bool down)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto r = innerRect (getWidth(), getHeight());
    const auto corner = 0.22f * H;

    g.setColour (black (down ? 0xa6 : highlighted ? 0x80
                                                  : 0x4c));
    g.fillRoundedRectangle (r, corner);
    g.setColour (white (highlighted ? 0x24 : 0x12));
    g.drawRoundedRectangle (r, corner, 1.0f);

    const auto s = 0.17f * H;
    const auto cx = 0.5f * W, cy = 0.5f * H;
    // The sign of a turns the arrow. With a 20 by 20 button s is 3.4 and a is 1.87 for Prev, so
    // the tip is at x 8.13 and the arms at 11.87, pointing left; Next mirrors this.
    const auto a = (kind == Kind::Prev ? 0.55f : -0.55f) * s;
    juce::Path chevron;
    chevron.startNewSubPath (cx + a, cy - s);
    chevron.lineTo (cx - a, cy);
    chevron.lineTo (cx + a, cy + s);
    g.setColour (highlighted ? colours::flame : colours::dim);
    g.strokePath (chevron, juce::PathStrokeType (std::max (0.09f * H, 1.4f), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}

void TruneButton::paintDisplay (juce::Graphics& g, bool highlighted)
{
    const auto H = (float) getHeight();
    const auto sc = scale;
    const auto r = innerRect (getWidth(), getHeight());
    // The corner follows the height only up to 5 units: at scale 1, a height of 20 gives 4 and a
    // height of 40 gives 5, not 8.
    const auto k = std::min (0.2f * H, 5.0f * sc);

    g.setColour (colours::inset);
    g.fillRoundedRectangle (r, k);
    // A second fill over the same shape darkens the top and fades out 7 units down, so the display
    // looks sunk in.
    g.setGradientFill (juce::ColourGradient (black (0xa6), 0.0f, 1.0f, black (0x00), 0.0f, 1.0f + 7.0f * sc, false));
    g.fillRoundedRectangle (r, k);

    g.setColour (highlighted ? colours::ember.withAlpha ((juce::uint8) 0x8c) : juce::Colours::black);
    g.drawRoundedRectangle (r, k, 1.0f);

    if (! highlighted)
    {
        // A faint light line goes on the pixel row just below the body, between the rounded
        // corners; it is left out when the corners leave no room.
        const auto x0 = 1.0f + k, x1 = 1.0f + r.getWidth() - k;
        if (x1 > x0)
        {
            g.setColour (white (0x0f));
            g.fillRect (juce::Rectangle<float> (x0, std::round (r.getBottom()), x1 - x0, 1.0f));
        }
    }

    auto c = r.withTrimmedLeft (7.0f * sc).withTrimmedRight (7.0f * sc).withTrimmedTop (3.0f * sc).withTrimmedBottom (
        3.0f * sc);
    // Trimming can take more than a small button has, so negative sizes are brought back to zero
    // before the texts are laid out.
    c = c.withSize (std::max (c.getWidth(), 0.0f), std::max (c.getHeight(), 0.0f));

    if (caption.isNotEmpty())
    {
        g.setColour (colours::faint.brighter (0.25f));
        const auto upper = caption.toUpperCase();
        g.setFont (captionFont (upper, c.getWidth(), sc));
        // removeFromTop also shrinks c, so the main text below gets what the caption leaves, or
        // the whole area when there is no caption.
        const auto ch = std::min (c.getHeight(), 11.0f * sc);
        g.drawText (upper, c.removeFromTop (ch), juce::Justification::centredLeft, true);
    }

    g.setColour (dim ? colours::dim : colours::amber);
    g.setFont (truneui::uiFont (12.5f * sc, ! dim, 0.0f));
    // At scale 1, a height of 48 leaves 46 inside the margin, 40 after trimming and 29 under a
    // caption: more than 26, so the text may take two lines.
    const auto twoLines = c.getHeight() > 26.0f * sc;
    g.drawFittedText (text, c.toNearestInt(), twoLines ? juce::Justification::topLeft : juce::Justification::centredLeft,
                      twoLines ? 2 : 1, 0.85f);
}
