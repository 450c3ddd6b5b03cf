/*
 * Converts design units to pixels and settles how wide an editor window may be and how wide it
 * opens.
 */
#include "kit/DesignSpace.h"

#include <algorithm>
#include <cmath>

#ifndef KESTRUNE_VERSION_STRING
#error "the build gives the project's version as KESTRUNE_VERSION_STRING"
#endif

namespace truneui
{
juce::Rectangle<int> toPixels (juce::Rectangle<float> u, float s)
{
    // Halves round to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
    const auto r = [s] (float v) { return (int) std::nearbyint (v * s); };
    return { r (u.getX()), r (u.getY()), r (u.getWidth()), r (u.getHeight()) };
}

int maxEditorWidth (std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea.has_value() || userArea->isEmpty())
        return widestEditor;
    const double w = std::trunc (0.85 * (double) userArea->getWidth());
    // The height limit expressed as a width: a 1920 x 1080 area gives w = 1632 and h = 1468, so
    // 1468 wins.
    const double h = std::trunc (0.85 * (double) userArea->getHeight() * designWidth / designHeight);
    return (int) std::min ({ w, h, (double) widestEditor });
}

int openingWidth (std::optional<int> stored, int narrowest, int widest)
{
    // std::clamp needs narrowest <= widest.
    return std::clamp (stored.value_or (defaultEditorWidth), narrowest, widest);
}

juce::String versionText() { return "v" KESTRUNE_VERSION_STRING; }
} // namespace truneui
