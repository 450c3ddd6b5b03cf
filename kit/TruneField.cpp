/*
 * Simulates rising heat on a grid and colours it into pictures. Users write heat into cells, step
 * carries it upwards while cooling it, and the two getters render on demand. getImage gives one
 * pixel per cell, getImageAt a smooth picture of any size. Each has its own stale flag, so
 * rendering one does not hide a change from the other. Writing to cells sets neither flag, so new
 * heat normally shows after the next step.
 */
#include "kit/TruneField.h"

#include <algorithm>
#include <array>

TruneField::TruneField() = default;

void TruneField::resize (int w, int h)
{
    // Negative sizes count as 0, which leaves no cells and a null image.
    width = std::max (w, 0);
    height = std::max (h, 0);
    cells.assign ((size_t) width * (size_t) height, 0.0f);
    image = width > 0 && height > 0 ? juce::Image (juce::Image::ARGB, width, height, true) : juce::Image();
    quiet = true;
    dirty = true;
    scaledDirty = true;
}

void TruneField::step (float dt)
{
    if (width <= 0 || height <= 0)
        return;

    auto* bottom = cells.data() + (size_t) (height - 1) * (size_t) width;

    if (height == 1)
    {
        // A single row has no row above it to update, so it only decays and counts as quiet.
        quiet = true;
        std::for_each (bottom, bottom + width, [] (float& v) { v *= 0.6f; });
        dirty = true;
        scaledDirty = true;
        return;
    }

    float m = 0.0f;
    // Top to bottom, so each row reads the rows below it as the previous step left them.
    for (int i = 0; i <= height - 2; ++i)
    {
        const auto* below = cells.data() + (size_t) (i + 1) * (size_t) width;
        // The row just above the bottom has nothing two rows below, so it reads the bottom row for
        // both.
        const auto* twoBelow = cells.data() + (size_t) std::min (i + 2, height - 1) * (size_t) width;
        auto* row = cells.data() + (size_t) i * (size_t) width;

        for (int j = 0; j < width; ++j)
        {
            // The two draws per cell, drift first and then cooling, fix the look for a given seed;
            // changing their order or number changes every later flame.
            const auto k = std::clamp (j + rng.nextInt (3) - 1, 0, width - 1);
            // At the edges the clamped neighbour is the column itself: for k = 0, below[0] counts
            // twice.
            const auto s = below[std::max (k - 1, 0)] + below[k] + below[std::min (k + 1, width - 1)] + twoBelow[k];
            const auto cooling = (0.65f + 0.7f * rng.nextFloat()) * dt;
            // Four cells at 1.0 with dt = 0.1 and a draw of 0.5 cool by 0.1 and leave 0.9.
            row[j] = std::max (0.25f * s - cooling, 0.0f);
            m = std::max (m, row[j]);
        }
    }

    // The bottom row is not part of m, so heat waiting there does not show in quiet.
    quiet = m < 0.02f;
    // Decays only after the rows above have read it, so injected heat enters this step in full.
    std::for_each (bottom, bottom + width, [] (float& v) { v *= 0.6f; });
    dirty = true;
    scaledDirty = true;
}

juce::PixelARGB TruneField::heatToPixel (float v) noexcept
{
    if (! (v > 0.04f)) // invisible (and safe for NaN written by a careless user)
        return { 0, 0, 0, 0 };
    const auto clamp01 = [] (float x) { return std::clamp (x, 0.0f, 1.0f); };
    const auto h = std::min (v, 1.2f);
    // For v = 0.3: a = 0.832, r = 0.97, g = 0.03 and b = 0, which gives the bytes 212, 205, 6, 0
    // once the colours are multiplied by alpha.
    const auto a = clamp01 (3.2f * (h - 0.04f));
    const auto r = clamp01 (2.4f * h + 0.25f);
    const auto g = clamp01 (1.5f * (h - 0.28f));
    const auto b = clamp01 (2.0f * (h - 0.9f));
    const auto byte = [] (float x) { return (juce::uint8) (255.0f * x); };
    return { byte (a), byte (r * a), byte (g * a), byte (b * a) };
}

const juce::Image& TruneField::getImage()
{
    if (dirty && width > 0 && image.isValid())
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            const auto* row = cells.data() + (size_t) y * (size_t) width;
            for (int x = 0; x < width; ++x)
                *reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y)) = heatToPixel (row[x]);
        }
    }
    dirty = false;
    return image;
}

namespace
{
/** heatToPixel over 0..1.2 in 1024 steps (hotter is the same as 1.2). */
struct HeatColours
{
    static constexpr int size = 1024;
    static constexpr float top = 1.2f;
    HeatColours()
    {
        for (int i = 0; i < size; ++i)
            table[(size_t) i] = TruneField::heatToPixel (top * (float) i / (float) (size - 1));
    }
    [[nodiscard]] juce::PixelARGB operator() (float v) const noexcept
    {
        // Catches NaN and negative heat before the conversion to an index, where they would be
        // invalid.
        if (! (v > 0.04f))
            return { 0, 0, 0, 0 };
        // Rounds to the nearest entry: v = 0.3 gives 255.75 + 0.5, so entry 256. Heat somewhat
        // above 1.2 takes the last entry.
        return table[(size_t) std::min ((int) (v * ((float) (size - 1) / top) + 0.5f), size - 1)];
    }
    std::array<juce::PixelARGB, size> table;
};
} // namespace

const juce::Image& TruneField::getImageAt (int w, int h)
{
    w = std::max (w, 1);
    h = std::max (h, 1);
    if (scaled.isNull() || scaled.getWidth() != w || scaled.getHeight() != h)
    {
        scaled = juce::Image (juce::Image::ARGB, w, h, true);
        // The column tables have one entry per picture pixel, so they change size with the
        // picture.
        columnLeft.resize ((size_t) w);
        columnWeight.resize ((size_t) w);
        scaledDirty = true;
    }
    if (! scaledDirty)
        return scaled;
    scaledDirty = false;
    heatBounds = {};
    if (width <= 0 || height <= 0)
    {
        scaled.clear (scaled.getBounds());
        return scaled;
    }

    // Where each pixel's centre falls between cell centres.
    const auto locate = [] (int i, int pixels, int cellCount, int& left, float& weight) {
        // With 4 cells over 8 pixels, pixel 3 falls at 3.5 * 4 / 8 - 0.5 = 1.25: left cell 1,
        // weight 0.25. Pixels outside the outermost cell centres are clamped to them.
        const float at = std::clamp (((float) i + 0.5f) * (float) cellCount / (float) pixels - 0.5f, 0.0f, (float) (cellCount - 1));
        left = std::min ((int) at, cellCount - 1);
        weight = at - (float) left;
    };
    for (int x = 0; x < w; ++x)
        locate (x, w, width, columnLeft[(size_t) x], columnWeight[(size_t) x]);

    // Rows of cells with no visible heat give fully transparent pixel rows.
    mixedRow.resize ((size_t) width);
    rowHot.resize ((size_t) height);
    for (int r = 0; r < height; ++r)
    {
        const auto* row = cells.data() + (size_t) r * (size_t) width;
        // Mixing two rows that stay at or below 0.04 cannot rise above it, so skipping them loses
        // nothing visible.
        rowHot[(size_t) r] = std::any_of (row, row + width, [] (float v) { return v > 0.04f; });
    }

    // Built on first use and shared by all fields.
    static const HeatColours colour;
    const juce::Image::BitmapData pixels (scaled, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        int top = 0;
        float wy = 0.0f;
        locate (y, h, height, top, wy);
        // On the last cell row both rows are the same one.
        const int bottom = std::min (top + 1, height - 1);
        auto* out = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));
        if (! rowHot[(size_t) top] && ! rowHot[(size_t) bottom])
        {
            std::fill (out, out + w, juce::PixelARGB (0, 0, 0, 0));
            continue;
        }
        // The two cell rows mixed once, then each pixel between two mixed cells.
        const auto* upper = cells.data() + (size_t) top * (size_t) width;
        const auto* lower = cells.data() + (size_t) bottom * (size_t) width;
        for (int c = 0; c < width; ++c)
            mixedRow[(size_t) c] = upper[c] + (lower[c] - upper[c]) * wy;
        // These starting values mean that no visible pixel was found; last stays -1 for such a
        // row.
        int first = w, last = -1;
        for (int x = 0; x < w; ++x)
        {
            const int l = columnLeft[(size_t) x];
            const float a = mixedRow[(size_t) l];
            // Heat is interpolated before colouring, so in-between pixels take true flame colours
            // rather than blends of two.
            out[x] = colour (a + (mixedRow[(size_t) std::min (l + 1, width - 1)] - a) * columnWeight[(size_t) x]);
            if (out[x].getAlpha() != 0)
            {
                first = std::min (first, x);
                last = x;
            }
        }
        if (last >= 0)
        {
            const juce::Rectangle<int> row (first, y, last + 1 - first, 1);
            // The first visible row starts the box; later ones widen it.
            heatBounds = heatBounds.isEmpty() ? row : heatBounds.getUnion (row);
        }
    }
    return scaled;
}
