/*
 * Simulates rising heat on a grid stored row by row, top row first, and draws it as an image. step
 * carries heat up from the bottom row, which it only fades, so new heat has to be written into the
 * cells from outside step. getImage repaints only when the cells are marked dirty.
 */
#include "ui/kit/TruneField.h"

#include <algorithm>

TruneField::TruneField() = default;

void TruneField::resize (int w, int h)
{
    width = std::max (w, 0);
    height = std::max (h, 0);
    cells.assign ((size_t) width * (size_t) height, 0.0f);
    image = width > 0 && height > 0 ? juce::Image (juce::Image::ARGB, width, height, true) : juce::Image();
    quiet = true;
    dirty = true;
}

void TruneField::step (float dt)
{
    if (width <= 0 || height <= 0)
        return;

    auto* bottom = cells.data() + (size_t) (height - 1) * (size_t) width;

    if (height == 1)
    {
        quiet = true;
        std::for_each (bottom, bottom + width, [] (float& v) { v *= 0.6f; });
        dirty = true;
        return;
    }

    float m = 0.0f;
    // Top to bottom, so each row reads the rows below it as the previous step left them.
    for (int i = 0; i <= height - 2; ++i)
    {
        const auto* below = cells.data() + (size_t) (i + 1) * (size_t) width;
        // Clamped for the second-lowest row, where both pointers give the bottom row.
        const auto* twoBelow = cells.data() + (size_t) std::min (i + 2, height - 1) * (size_t) width;
        auto* row = cells.data() + (size_t) i * (size_t) width;

        for (int j = 0; j < width; ++j)
        {
            const auto k = std::clamp (j + rng.nextInt (3) - 1, 0, width - 1);
            const auto s = below[std::max (k - 1, 0)] + below[k] + below[std::min (k + 1, width - 1)] + twoBelow[k];
            const auto cooling = (0.65f + 0.7f * rng.nextFloat()) * dt;
            // The mean of four cells less the cooling: with all four at 1.0 and dt 0.016, the
            // result lies between about 0.978 and 0.990.
            row[j] = std::max (0.25f * s - cooling, 0.0f);
            m = std::max (m, row[j]);
        }
    }

    // The bottom row is left out of m. The limit lies below the 0.04 at which heatToPixel starts
    // to draw.
    quiet = m < 0.02f;
    // Faded last, so the rows above have already read it at full strength.
    std::for_each (bottom, bottom + width, [] (float& v) { v *= 0.6f; });
    dirty = true;
}

juce::PixelARGB TruneField::heatToPixel (float v) noexcept
{
    if (! (v > 0.04f)) // invisible (and safe for NaN written by a careless user)
        return { 0, 0, 0, 0 };
    const auto clamp01 = [] (float x) { return std::clamp (x, 0.0f, 1.0f); };
    const auto h = std::min (v, 1.2f);
    const auto a = clamp01 (3.2f * (h - 0.04f));
    const auto r = clamp01 (2.4f * h + 0.25f);
    const auto g = clamp01 (1.5f * (h - 0.28f));
    const auto b = clamp01 (2.0f * (h - 0.9f));
    const auto byte = [] (float x) { return (juce::uint8) (255.0f * x); };
    // PixelARGB holds premultiplied colour, hence the factor a. Heat 0.5 gives alpha 255, red 255,
    // green 84 and blue 0.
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
