#pragma once

// The flame simulation behind the logo, the ember backgrounds and the guitar's string flames.

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** A grid of heat values that rises and cools step by step and renders itself to a premultiplied
    ARGB picture. Users write heat straight into `cells` (row-major, row 0 at the top) and set
    `quiet` false when they add some; the bottom row is never computed from others, so heat must
    be injected to keep flames going. The look follows from the generator (seeded 2024 at
    construction, never re-seeded) and the order of its draws. [message thread] */
class TruneField
{
public:
    TruneField();

    /** w x h cold cells and a cleared picture; the generator keeps its state. Allocates. */
    void resize (int w, int h);

    /** One step: each cell but the bottom row becomes a quarter of the sum of three cells of the row
        below (around a column drifted randomly by one) and one two rows below, minus a random
        cooling of (0.65..1.35) x dt, not below 0; the bottom row decays by 0.6. */
    void step (float dt);

    /** The picture of the current heat (re-rendered only when a step or resize made it stale). */
    [[nodiscard]] const juce::Image& getImage();

    /** The picture of the current heat at w x h pixels: the heat interpolated bilinearly between
        cell centres, then coloured. What the editors draw without a per-frame image transform
        (re-rendered only when a step, a resize or another size made it stale). */
    [[nodiscard]] const juce::Image& getImageAt (int w, int h);
    /** The part of getImageAt's last picture that is not fully transparent. */
    [[nodiscard]] juce::Rectangle<int> getHeatBounds() const noexcept { return heatBounds; }

    /** The premultiplied pixel of heat v: black to dark red, orange and yellow, towards white above
        0.9; 0.04 and less is fully transparent. */
    [[nodiscard]] static juce::PixelARGB heatToPixel (float v) noexcept;

    int width = 0;
    int height = 0;
    std::vector<float> cells;
    juce::Image image;
    juce::Random rng { 2024 };
    bool quiet = true; // the last step left no heat of 0.02 or more in the rows it updated
    bool dirty = true; // `image` is out of date
    bool scaledDirty = true; // the picture of getImageAt is out of date

private:
    juce::Image scaled;
    juce::Rectangle<int> heatBounds;
    std::vector<int> columnLeft;
    std::vector<float> columnWeight;
    std::vector<char> rowHot;
    std::vector<float> mixedRow;

public:
    [[nodiscard]] float& cell (int row, int column) noexcept { return cells[(size_t) (row * width + column)]; }
};
