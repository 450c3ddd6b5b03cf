/*
 * Paints a panel from back to front: shadow, body, dark outline, inner highlight and accent bar.
 * Each layer partly covers the one before, so the order of the calls decides the look.
 */
#include "kit/DrawPanel.h"

#include "kit/Colours.h"

#include <cmath>

namespace truneui
{
void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float s)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto t = std::max (s, 1.0f);
    const auto corner = 7.0f * s;

    // drawForRectangle takes whole pixels, so the shadow is rounded while the body keeps its
    // fractional edges.
    const juce::Rectangle<int> shadowArea ((int) std::lround (x), (int) std::lround (y),
                                           (int) std::lround (w), (int) std::lround (h));
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x8c), (int) std::lround (10.0f * s),
                      { 0, (int) std::lround (3.0f * s) })
        .drawForRectangle (g, shadowArea);

    g.setGradientFill (juce::ColourGradient (colours::panelTop.withAlpha ((juce::uint8) 0xdb), 0.0f, y,
                                             colours::panelBottom.withAlpha ((juce::uint8) 0xc7), 0.0f, y + h,
                                             false));
    g.fillRoundedRectangle (r, corner);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xcc));
    g.drawRoundedRectangle (r, corner, t);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x12));
    // Moved in by the outline's thickness so the highlight sits beside the dark line, not under
    // it; the max keeps a tiny panel from getting a negative size.
    g.drawRoundedRectangle ({ x + t, y + t, std::max (w - 2.0f * t, 0.0f), std::max (h - 2.0f * t, 0.0f) },
                            corner - s, std::max (0.8f * s, 1.0f));

    const auto barX = x + 10.0f * s;
    const auto barW = 0.45f * w;
    // The bar keeps its colour but fades to alpha 0 exactly at its right end, so no edge shows at
    // 45 % of the width.
    g.setGradientFill (juce::ColourGradient (colours::ember.withAlpha ((juce::uint8) 0xe6), barX, 0.0f,
                                             colours::ember.withAlpha ((juce::uint8) 0x00), barX + barW, 0.0f,
                                             false));
    g.fillRect (juce::Rectangle<float> (barX, y + t, barW, std::max (1.5f * s, 1.0f)));
}
} // namespace truneui
