#pragma once

// Painting components and drawing code into images for pixel checks.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace kit_test
{
/** An opaque w x h picture on `background`, drawn by `draw`. */
inline juce::Image paintInto (int w, int h, const std::function<void (juce::Graphics&)>& draw,
                              juce::Colour background = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}

/** The component, sized w x h, painted with its children onto `background`. */
inline juce::Image snapshot (juce::Component& c, int w, int h, juce::Colour background = juce::Colours::black)
{
    c.setBounds (0, 0, w, h);
    return paintInto (
        w, h, [&] (juce::Graphics& g) { c.paintEntireComponent (g, true); }, background);
}

/** Orange-to-yellow accent (ember or flame) as it shows on a dark background. */
inline bool isAccent (juce::Colour c) { return c.getRed() > 180 && c.getBlue() < 120 && c.getRed() > c.getBlue() + 120; }

/** Dark grey or black: no accent at all. */
inline bool isDark (juce::Colour c) { return c.getRed() < 90 && c.getGreen() < 90 && c.getBlue() < 90; }

/** The point at `angle` (radians clockwise from twelve o'clock) and `radius` around (cx, cy). */
inline juce::Point<int> polar (float cx, float cy, float radius, float angle)
{
    return { (int) std::floor (cx + radius * std::sin (angle)), (int) std::floor (cy - radius * std::cos (angle)) };
}
} // namespace kit_test
