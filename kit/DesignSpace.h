#pragma once

// The design space both editors are laid out in, the one rule for how wide a window may be, and
// the project's version as the editors show it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <utility>
#include <vector>

namespace truneui
{
/** Every editor is laid out in 640 x 400 design units and drawn at s = width / 640 pixels per
    unit, so its window always keeps the aspect 1.6. */
inline constexpr int designWidth = 640;
inline constexpr int designHeight = 400;
inline constexpr int defaultEditorWidth = 1056;
inline constexpr int widestEditor = 1600;
inline constexpr int narrowestEditor = 480;
/** The period of every editor's timer. */
inline constexpr int tickMs = 33;

/** A design-space rectangle in pixels at scale s, each coordinate rounded on its own. */
[[nodiscard]] juce::Rectangle<int> toPixels (juce::Rectangle<float> units, float s);

/** The largest editor width for a primary display user area of the given size (logical pixels):
    85 % of it, never taller than 85 % of its height, at most 1600. No display, or one that reports
    no area (seen while screens are being reconfigured), gives 1600. */
[[nodiscard]] int maxEditorWidth (std::optional<juce::Rectangle<int>> userArea);

/** The width an editor opens at: the stored width (1056 when there is none) clamped to the
    limits, whatever number was stored. */
[[nodiscard]] int openingWidth (std::optional<int> stored, int narrowest, int widest);

/** One child of an editor's layout: its component ID and its design rectangle. */
using Layout = std::vector<std::pair<const char*, juce::Rectangle<float>>>;

/** "v" and the project's version, as the editors' status lines show it. */
[[nodiscard]] juce::String versionText();
} // namespace truneui
