#pragma once

// The one font factory of the kit and both editors.

#include <juce_graphics/juce_graphics.h>

namespace truneui
{
enum class Weight
{
    regular,
    bold
};

/** A font of the embedded family (Liberation Sans 2, compiled into the binary, so the same text
    has the same width on every machine and bold is always bold). `size` is the height in pixels,
    already multiplied by the caller's scale (the framework keeps it within 0.1 to 10000);
    `kerning` is extra space between letters as a fraction of the height.
    [message thread, or any thread that draws] */
[[nodiscard]] juce::Font uiFont (float size, bool bold, float kerning);

/** The embedded faces themselves (never null). */
[[nodiscard]] juce::Typeface::Ptr uiTypeface (Weight weight);
} // namespace truneui
