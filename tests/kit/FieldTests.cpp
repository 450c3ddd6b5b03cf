// The flame field: one step against an independent reference of the kit generator, the special
// shapes, quiet detection and the heat-to-pixel mapping.

#include "kit/TruneField.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
// The kit generator as documented: a 48-bit linear congruential generator; each number is bits
// 16 to 47 of the new state.
struct ReferenceGenerator
{
    std::uint64_t state;
    std::uint32_t next()
    {
        state = (state * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1);
        return (std::uint32_t) (state >> 16);
    }
    int nextInt (int k) { return (int) (((std::uint64_t) next() * (std::uint64_t) k) >> 32); }
    float nextFloat() { return std::min ((float) next() / 4294967296.0f, 1.0f - 1.0f / 8388608.0f); }
};

TEST (TruneField, FirstStepMatchesTheReference)
{
    // 5 x 4 with distinct heat everywhere, so any change of draw order, update order or cooling shows.
    constexpr int w = 5, h = 4;
    TruneField field;
    field.resize (w, h);
    std::vector<float> before (w * h);
    for (int i = 0; i < w * h; ++i)
        before[(size_t) i] = field.cells[(size_t) i] = 0.05f * (float) ((i * 7) % 13) + 0.1f;
    const float dt = 0.05f;
    field.step (dt);

    ReferenceGenerator rng { 2024 };
    auto ref = before;
    const auto at = [&] (int row, int col) -> float& { return ref[(size_t) (row * w + col)]; };
    for (int i = 0; i <= h - 2; ++i)
        for (int j = 0; j < w; ++j)
        {
            const auto k = std::clamp (j + rng.nextInt (3) - 1, 0, w - 1);
            const auto s = at (i + 1, std::max (k - 1, 0)) + at (i + 1, k) + at (i + 1, std::min (k + 1, w - 1))
                           + at (std::min (i + 2, h - 1), k);
            const auto cooling = (0.65f + 0.7f * rng.nextFloat()) * dt;
            at (i, j) = std::max (0.25f * s - cooling, 0.0f);
        }
    for (int j = 0; j < w; ++j)
        at (h - 1, j) *= 0.6f;

    for (int i = 0; i < w * h; ++i)
        EXPECT_NEAR (field.cells[(size_t) i], ref[(size_t) i], 1e-6f) << "cell " << i;
    EXPECT_FALSE (field.quiet);
    EXPECT_TRUE (field.dirty);
}

TEST (TruneField, SpecialShapes)
{
    // Height 1: only decays, and counts as quiet.
    TruneField row;
    row.resize (3, 1);
    row.cells = { 1.0f, 0.5f, 0.0f };
    row.quiet = false;
    row.step (0.05f);
    EXPECT_FLOAT_EQ (row.cells[0], 0.6f);
    EXPECT_FLOAT_EQ (row.cells[1], 0.3f);
    EXPECT_TRUE (row.quiet);

    // Cold stays cold.
    TruneField cold;
    cold.resize (6, 5);
    (void) cold.getImage();
    cold.step (0.05f);
    for (auto v : cold.cells)
        EXPECT_EQ (v, 0.0f);
    EXPECT_TRUE (cold.quiet);
    EXPECT_TRUE (cold.dirty);

    // A hot bottom row: the row above becomes 1 - cooling, the bottom row 0.6.
    TruneField hot;
    hot.resize (8, 3);
    std::fill (hot.cells.begin() + 16, hot.cells.end(), 1.0f);
    const float dt = 0.05f;
    hot.step (dt);
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_GE (hot.cell (1, j), 1.0f - 1.35f * dt - 1e-6f);
        EXPECT_LE (hot.cell (1, j), 1.0f - 0.65f * dt + 1e-6f);
        EXPECT_FLOAT_EQ (hot.cell (2, j), 0.6f);
    }
    EXPECT_FALSE (hot.quiet);

    // Never sized: nothing happens, flags untouched.
    TruneField empty;
    empty.quiet = false;
    empty.step (0.05f);
    EXPECT_FALSE (empty.quiet);
}

TEST (TruneField, QuietMeansNoHeatOfTwoHundredthsLeftAboveTheBottomRow)
{
    // One warm bottom row spreads a quarter of itself (less cooling) into the rows above.
    for (const auto& [bottom, quiet] : { std::pair { 0.025f, true }, std::pair { 0.4f, false } })
    {
        TruneField field;
        field.resize (4, 4);
        std::fill (field.cells.begin() + 12, field.cells.end(), bottom);
        field.step (0.01f);
        EXPECT_EQ (field.quiet, quiet) << bottom;
    }
}

TEST (TruneField, HeatToPixel)
{
    struct Case
    {
        float heat;
        int a, r, g, b;
    };
    const Case cases[] = {
        { -1.0f, 0, 0, 0, 0 },
        { 0.0f, 0, 0, 0, 0 },
        { 0.04f, 0, 0, 0, 0 },
        { 0.1f, 48, 23, 0, 0 },
        { 0.5f, 255, 255, 84, 0 },
        { 1.0f, 255, 255, 255, 51 },
        { 1.2f, 255, 255, 255, 153 },
        { 7.0f, 255, 255, 255, 153 },
        { std::nanf (""), 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto p = TruneField::heatToPixel (c.heat);
        EXPECT_EQ ((int) p.getAlpha(), c.a) << c.heat;
        EXPECT_EQ ((int) p.getRed(), c.r) << c.heat;
        EXPECT_EQ ((int) p.getGreen(), c.g) << c.heat;
        EXPECT_EQ ((int) p.getBlue(), c.b) << c.heat;
    }

    // The picture follows the cells, premultiplied, once a step has made it stale.
    TruneField field;
    field.resize (2, 2);
    field.cells = { 0.5f, 0.0f, 0.0f, 0.0f };
    const auto& image = field.getImage();
    ASSERT_EQ (image.getWidth(), 2);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (0, 0));
    EXPECT_EQ (p->getNativeARGB(), TruneField::heatToPixel (0.5f).getNativeARGB());
    EXPECT_FALSE (field.dirty);
}
} // namespace

TEST (TruneField, PictureAtPixelSizeFollowsTheHeatBetweenCellCentres)
{
    TruneField field;
    field.resize (4, 2);
    for (int x = 0; x < 4; ++x)
        field.cell (1, x) = x < 2 ? 0.0f : 1.0f; // hot right half of the bottom row
    field.scaledDirty = true;

    const auto& picture = field.getImageAt (8, 4);
    ASSERT_EQ (picture.getWidth(), 8);
    ASSERT_EQ (picture.getHeight(), 4);
    // Top row cold: transparent; bottom-right cells hot: the colour of full heat; the heat bounds
    // hold exactly the pixels that show.
    EXPECT_EQ (picture.getPixelAt (7, 0).getAlpha(), 0);
    const auto hot = picture.getPixelAt (7, 3), full = juce::Colour (TruneField::heatToPixel (1.0f));
    EXPECT_NEAR (hot.getAlpha(), full.getAlpha(), 2);
    EXPECT_NEAR (hot.getRed(), full.getRed(), 2);
    EXPECT_NEAR (hot.getGreen(), full.getGreen(), 2);
    EXPECT_NEAR (hot.getBlue(), full.getBlue(), 2);
    EXPECT_EQ (picture.getPixelAt (0, 3).getAlpha(), 0);
    const auto bounds = field.getHeatBounds();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ (picture.getPixelAt (x, y).getAlpha() != 0, bounds.contains (x, y)) << x << "," << y;

    // Unchanged heat: the same picture without work; a step makes it stale.
    const auto before = picture.getPixelData();
    EXPECT_EQ (field.getImageAt (8, 4).getPixelData(), before);
    EXPECT_FALSE (field.scaledDirty);
    field.step (0.01f);
    EXPECT_TRUE (field.scaledDirty);
}
