/*
 * Draws two rows of 36 segments straight from levelA and levelB, with no smoothing or peak hold of
 * its own.
 */
#include "kit/LevelMeter.h"

#include "kit/Colours.h"

#include <cmath>

LevelMeter::LevelMeter() = default;
LevelMeter::~LevelMeter() = default;

float LevelMeter::levelToDecibels (float level) noexcept
{
    if (! (level > 0.0f)) // also NaN
        return -100.0f;
    // A level of 0.5 gives about -6.02 dB.
    return std::max (20.0f * std::log10 (level), -100.0f);
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto e = std::max (1.5f * W / 280.0f, 1.0f);
    // 36 segments share what 35 gaps leave: W = 280 gives e = 1.5 and sw of about 6.3.
    const auto sw = (W - 35.0f * e) / 36.0f;
    const auto rh = (H - 2.0f * e) / 2.0f;

    // Narrower than the gaps or lower than the row gap: nothing sensible fits.
    if (! (sw > 0.0f) || ! (rh > 0.0f))
        return;

    const auto corner = std::min (0.3f * rh, 1.5f);
    const float rowY[2] = { 0.0f, rh + 2.0f * e };
    const float rowDb[2] = { levelToDecibels (levelA), levelToDecibels (levelB) };

    for (int row = 0; row < 2; ++row)
    {
        for (int k = 1; k <= 36; ++k)
        {
            // k = 1 stands for -52.5 dB and k = 36 for 0 dB; the comparisons are strict, so the
            // segment at -3 dB is still flame.
            const auto threshold = 1.5f * (float) k - 54.0f;
            const auto colour = threshold > -3.0f    ? juce::Colour (0xffff3b30)
                                : threshold > -12.0f ? colours::flame
                                                     : colours::ember;
            // A segment lights half a step early, which rounds to the nearest one: -6.02 dB lights
            // 32.
            const auto lit = rowDb[row] >= threshold - 0.75f;
            g.setColour (lit ? colour : colour.withAlpha ((juce::uint8) 0x21));
            g.fillRoundedRectangle ((float) (k - 1) * (sw + e), rowY[row], sw, rh, corner);
        }
    }
}
