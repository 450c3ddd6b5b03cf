#pragma once

// The backdrop both editors paint behind their panels when the library has no picture for them:
// a bed of embers (a flame field burnt in from a fixed seed, a glow and sparks), and the header band
// with its ember line.

#include <juce_graphics/juce_graphics.h>

namespace truneui
{
/** Paints the embers over (0, 0, w, h). `s` is the editor's scale (editor width / 640). The same
    size always gives the same pixels (fixed seed 4242). [message thread] */
void drawEmberBackdrop (juce::Graphics& g, float w, float h, float s);

/** Paints the header band across the top 44 design units of an editor `w` pixels wide, with the
    ember line along its bottom edge (never thinner than one pixel). [message thread] */
void drawHeaderBand (juce::Graphics& g, float w, float s);
} // namespace truneui
