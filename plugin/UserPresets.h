#pragma once

// The folders the plug-ins keep their user presets in (".ktpreset" files).

#include <juce_core/juce_core.h>

namespace userpresets
{
/** The user's Music folder, then "Kestrune", "Presets" and sub ("Effect" or "Guitar"). Not
    created here: the preset writer creates it. */
juce::File folder (const juce::String& sub);

/** Every ".ktpreset" file anywhere below folder (sub), extension matched ignoring case, hidden
    files included, sorted by full path ignoring case. Empty when the folder does not exist. */
juce::Array<juce::File> list (const juce::String& sub);
} // namespace userpresets
