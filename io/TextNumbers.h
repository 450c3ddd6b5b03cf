#pragma once

// Whole numbers read from outside text (state properties, environment values).

#include <juce_core/juce_core.h>

/** A decimal integer read the way atoi reads it (leading blanks, an optional sign, digits up to the
    first other character; no digits give 0), except that it cannot overflow: values beyond the
    int range saturate. Any thread. */
[[nodiscard]] int parseLeadingInteger (const juce::String& text) noexcept;
