#pragma once

// The panel painter used for every control group of both editors.

#include <juce_graphics/juce_graphics.h>

namespace truneui
{
/** Paints one panel into `r` (component coordinates): drop shadow, gradient body, dark outline,
    faint inner highlight and an ember accent bar along the top. `s` is the editor's scale (editor
    width / 640); outlines and the accent bar never get thinner than one pixel. [message thread] */
void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, float s);
} // namespace truneui
