/*
 * Paints a still picture of embers by running a flame field for 220 steps and stretching its image
 * over the lower half of the area. A radial glow and 90 sparks go on top. Flames and sparks draw
 * from one local generator in a fixed sequence, which is what makes repaints identical. The header
 * band is separate and uses no random numbers.
 */
#include "kit/EmberBackdrop.h"

#include <algorithm>
#include <cmath>

#include "kit/Colours.h"
#include "kit/TruneField.h"

namespace truneui
{
namespace
{
// Both ends are settled before the cast, so an alpha outside 0..1 cannot wrap round; 0.5 gives
// 128.
juce::uint8 alphaByte (float alpha)
{
    if (alpha <= 0.0f)
        return 0;
    if (alpha >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (255.0f * alpha);
}
} // namespace

void drawEmberBackdrop (juce::Graphics& g, float w, float h, float s)
{
    TruneField field;
    field.resize (360, 120);
    // An extra or missing nextFloat() anywhere below shifts all later draws, the sparks' included,
    // and so changes the picture.
    juce::Random random (4242);
    for (int round = 0; round < 220; ++round)
    {
        for (int c = 0; c < 360; ++c)
        {
            if (random.nextFloat() < 0.6f)
            {
                const float u2 = random.nextFloat();
                // Two sines of different period make uneven clumps along the bottom row; the sum
                // runs from about 0 to 0.92.
                const float shape = std::max (0.0f, 0.46f + 0.26f * std::sin (0.047f * (float) c + 1.3f)
                                                        + 0.2f * std::sin (0.131f * (float) c + 0.4f));
                auto& cell = field.cell (119, c);
                cell = std::max (cell, (0.6f + 0.6f * u2) * shape);
                field.quiet = false;
            }
        }
        field.step (0.016f);
    }

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (0.85f);
    g.drawImage (field.getImage(), { 0.0f, h / 2.0f, w, h / 2.0f });
    g.setOpacity (1.0f);

    // The second point sets the radius: the glow is centred on the middle of the bottom edge and
    // reaches 0.8 h.
    g.setGradientFill (juce::ColourGradient (colours::ember.withAlpha ((juce::uint8) 0x38), w / 2.0f, h,
                                             colours::ember.withAlpha ((juce::uint8) 0x00), w / 2.0f, 0.2f * h, true));
    g.fillRect (0.0f, 0.0f, w, h);

    for (int spark = 0; spark < 90; ++spark)
    {
        const float a = random.nextFloat();
        const float b = random.nextFloat();
        const float c = random.nextFloat();
        const float d = random.nextFloat();
        const float cx = a * w;
        // Squaring b crowds the sparks near the bottom: b = 0.5 puts one at 0.7625 h. The factor 1
        // - b below also dims the higher ones.
        const float cy = h - 0.95f * b * b * h;
        const float r = (0.7f + 1.5f * c) * s;
        const float k = (0.35f + 0.6f * d) * (1.0f - b);
        g.setColour (colours::ember.withAlpha (alphaByte (0.35f * k)));
        g.fillEllipse (cx - 2.0f * r, cy - 2.0f * r, 4.0f * r, 4.0f * r);
        g.setColour (juce::Colour (0xffffd9a0).withAlpha (alphaByte (k)));
        g.fillEllipse (cx - r / 2.0f, cy - r / 2.0f, r, r);
    }
}

void drawHeaderBand (juce::Graphics& g, float w, float s)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xe61a1716), 0.0f, 0.0f, juce::Colour (0xcc0d0c0c), 0.0f, 44.0f * s, false));
    g.fillRect (0.0f, 0.0f, w, 44.0f * s);
    const float t = std::max (1.2f * s, 1.0f);
    g.setGradientFill (juce::ColourGradient (colours::ember.withAlpha ((juce::uint8) 0xe6), 0.0f, 0.0f,
                                             colours::ember.withAlpha ((juce::uint8) 0x0d), w, 0.0f, false));
    // The line lies inside the band: at s = 1 it runs from y = 42.8 to 44.
    g.fillRect (0.0f, 44.0f * s - t, w, t);
}
} // namespace truneui
