/*
 * Animates a logo by dropping random heat into a half-size flame field and drawing the field's
 * image with a picture or with type. resized() chooses between the two modes and prepares what
 * they need: seeds and a scaled copy for a picture, a mask of the letters for type. advance() then
 * heats those places and steps the field, and paint() puts flames and logo together. Both test
 * artImage first and textMask second, so they follow the mode resized() chose.
 */
#include "kit/FlameLogo.h"

#include <cmath>

#include "kit/Colours.h"
#include "kit/UiFont.h"

#include <algorithm>

namespace
{
// The generator is handed out without a lock, so its users must stay on one thread. Each draw by
// one logo moves the sequence on for the others.
juce::Random& logoGenerator()
{
    // One for every logo of the plug-in, never re-seeded.
    static juce::Random random (77);
    return random;
}

juce::String upperName() { return juce::String (FlameLogo::productName).toUpperCase(); }
juce::String upperShort() { return juce::String (FlameLogo::shortName).toUpperCase(); }
// Cuts the short name's length off the end of the full name, so shortName has to be the tail of
// productName: KESTRUNE less 5 letters leaves KES.
juce::String firstWord() { return upperName().dropLastCharacters (upperShort().length()); }

juce::Font typeFont (float H) { return truneui::uiFont (0.5f * H, true, 0.16f); }
} // namespace

FlameLogo::FlameLogo() = default;
FlameLogo::~FlameLogo() = default;

juce::Rectangle<float> FlameLogo::pictureRect (juce::Point<int> pictureSize, juce::Point<int> logoSize)
{
    if (pictureSize.x <= 0 || pictureSize.y <= 0)
        return {};
    const auto W = (float) logoSize.x, H = (float) logoSize.y;
    const auto aspect = (float) pictureSize.x / (float) pictureSize.y;
    // The height is worked back from the capped width, which keeps the picture's aspect. A 400 x
    // 100 picture in a 200 x 58 logo wants 255.2, gets 200, and becomes 50 high with its top at y
    // = 8. Without the cap the height is 1.1 H, so the top lies 0.1 H above the component.
    const auto dw = std::min (1.1f * H * aspect, W);
    const auto dh = dw / aspect;
    return { 0.0f, H - dh, dw, dh };
}

void FlameLogo::resized()
{
    const auto W = getWidth(), H = getHeight();
    const auto gw = std::max (W / 2, 8), gh = std::max (H / 2, 8);
    field.resize (gw, gh);
    seeds.clear();
    artImage = art->image;

    if (artImage.isValid())
    {
        logoRect = pictureRect ({ artImage.getWidth(), artImage.getHeight() }, { W, H });
        // Scaled at the origin, because paint() places the finished image at logoRect's position.
        // The size is rounded up so that no part of the picture is cut off.
        const auto area = logoRect.withPosition (0.0f, 0.0f).getSmallestIntegerContainer();
        // An empty artLit makes paint() rebuild the glow at the new size even if the heat step has
        // not changed.
        artLit = {};
        artScaled = juce::Image (juce::Image::ARGB, std::max (area.getWidth(), 1), std::max (area.getHeight(), 1), true);
        {
            juce::Graphics g (artScaled);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (artImage, logoRect.withPosition (0.0f, 0.0f), juce::RectanglePlacement::stretchToFit);
        }
        // Logo pixels to field cells, with one factor for both axes: W = 200 gives gw = 100 and j
        // = 0.5.
        const auto j = (float) gw / (float) std::max (W, 1);

        juce::Image small (juce::Image::ARGB, gw, gh, true);
        {
            // The scope ends the drawing before the pixels are read back below.
            juce::Graphics g (small);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (artImage,
                         { logoRect.getX() * j, logoRect.getY() * j, logoRect.getWidth() * j, logoRect.getHeight() * j },
                         juce::RectanglePlacement::stretchToFit);
        }
        // A cell becomes a seed when it is mostly opaque (alpha 159 or more of 255) and has some
        // green (41 or more). Black and pure red parts therefore do not burn, while orange, yellow
        // and white ones do.
        for (int y = 0; y < gh; ++y)
            for (int x = 0; x < gw; ++x)
                if (const auto c = small.getPixelAt (x, y); c.getAlpha() / 255.0f > 0.62f && c.getGreen() / 255.0f > 0.16f)
                    seeds.emplace_back (x, y);
        textMask = {};
    }
    else
    {
        textMask = juce::Image (juce::Image::ARGB, gw, gh, true);
        juce::Graphics g (textMask);
        // The text is laid out in logo pixels and the transform squeezes it into the field's grid.
        // The rectangle and font must match those in paint(), or the flames would rise beside the
        // letters.
        g.addTransform (juce::AffineTransform::scale ((float) gw / (float) std::max (W, 1),
                                                      (float) gh / (float) std::max (H, 1)));
        g.setColour (juce::Colours::white);
        g.setFont (typeFont ((float) H));
        g.drawText (upperName(),
                    juce::Rectangle<float> (0.1f * (float) H, 0.36f * (float) H,
                                            std::max ((float) W - 0.1f * (float) H, 0.0f), 0.64f * (float) H),
                    juce::Justification::centredLeft, true);
    }

    // Needs the seeds or the mask from above. 45 ticks of 33 ms are about 1.5 s of burning, so the
    // logo does not start cold.
    for (int i = 0; i < 45; ++i)
        advance();
}

void FlameLogo::advance()
{
    auto& random = logoGenerator();
    const auto i = intensity;
    // Takes x before y, while field.cell() takes the row first. The heat is raised, not added, so
    // repeated hits on a cell do not pile up.
    const auto heat = [this] (int x, int y, float value) {
        if (x >= 0 && x < field.width && y >= 0 && y < field.height)
        {
            auto& c = field.cell (y, x);
            c = std::max (c, value);
            field.quiet = false;
        }
    };

    if (artImage.isValid())
    {
        // More intensity lights more seeds, makes them hotter and lowers the value given to
        // step(). At 0.3 the chance is 0.23, the scale 0.635 and the step 0.0516; at 1 they are
        // 0.44, 0.95 and 0.032.
        const auto p = 0.14f + 0.3f * i;
        const auto scale = 0.5f + 0.45f * i;
        for (const auto& [x, y] : seeds)
            if (random.nextFloat() < p)
                heat (x, y, (0.5f + 0.5f * random.nextFloat()) * scale);
        field.step (0.06f - 0.028f * i);
    }
    else if (textMask.isValid())
    {
        const auto scale = 0.62f + 0.38f * i;
        const juce::Image::BitmapData mask (textMask, juce::Image::BitmapData::readOnly);
        // The mask was made at the field's size, so its pixels are the field's cells. A random
        // number is drawn just for pixels inside the letters.
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                if (mask.getPixelColour (x, y).getAlpha() > 70 && random.nextFloat() < 0.45f)
                    heat (x, y, (0.55f + 0.45f * random.nextFloat()) * scale);
        field.step (0.036f - 0.016f * i);
    }
    else
    {
        return;
    }
    repaint();
}

void FlameLogo::paint (juce::Graphics& g)
{
    if (artImage.isValid())
    {
        const auto W = getWidth(), H = getHeight();
        const auto under = backdrop != nullptr ? backdrop() : juce::Image();
        // JUCE skips painting what lies beneath an opaque component, so opacity is claimed only
        // when the backdrop covers the whole logo. With another size, or no backdrop, the logo
        // stays see-through.
        const bool opaque = under.isValid() && under.getWidth() == W && under.getHeight() == H;
        setOpaque (opaque);
        if (opaque)
            g.drawImageAt (under, 0, 0);

        // The picture with its glow (drawn over itself at 0.3 x the heat), made again only when
        // the heat moved by a sixteenth.
        const float lit = std::round (intensity * 16.0f) / 16.0f;
        // An intensity of 0.3 rounds to 5/16 = 0.3125, so small changes around it reuse the same
        // image.
        if (lit != artLitFor || artLit.isNull())
        {
            artLitFor = lit;
            artLit = juce::Image (juce::Image::ARGB, artScaled.getWidth(), artScaled.getHeight(), true);
            juce::Graphics ag (artLit);
            ag.drawImageAt (artScaled, 0, 0);
            ag.setOpacity (0.3f * lit);
            ag.drawImageAt (artScaled, 0, 0);
        }

        // The flames come at pixel size and only where they burn, so a frame is a few plain
        // image copies.
        const auto& flames = field.getImageAt (W, H);
        const auto heat = field.getHeatBounds();
        const auto at = logoRect.getPosition().roundToInt();
        const auto drawFlames = [&] (float opacity) {
            if (heat.isEmpty())
                return;
            // Restores the clip afterwards, or the picture and the tag would be cut to the burning
            // area.
            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (heat);
            g.setOpacity (opacity);
            g.drawImageAt (flames, 0, 0);
        };
        // The flames are drawn twice, faintly behind the picture and more strongly in front, so it
        // seems to stand in the fire.
        drawFlames (0.45f);
        g.setOpacity (1.0f);
        g.drawImageAt (artLit, at.x, at.y);
        drawFlames (0.8f);
        g.setOpacity (1.0f);
        if (tag.isNotEmpty())
            drawTag (g, logoRect.getRight() + 0.04f * (float) H, logoRect.getCentreY());
        return;
    }

    if (! textMask.isValid())
        return;

    g.drawImageAt (field.getImageAt (getWidth(), getHeight()), 0, 0);

    const auto W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> T (0.1f * H, 0.36f * H, std::max (W - 0.1f * H, 0.0f), std::max (0.64f * H, 0.0f));
    const auto font = typeFont (H);
    const auto first = firstWord(), second = upperShort();
    // Both parts are measured in the font they are drawn with, so the second starts where the
    // first ends and they read as one word.
    const auto w1 = font.getStringWidthFloat (first), w2 = font.getStringWidthFloat (second);
    g.setFont (font);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.drawText (upperName(), T.translated (0.0f, 0.03f * H), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xfffff4e2));
    g.drawText (first, T, juce::Justification::centredLeft, true);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffe08a), 0.0f, T.getY() + 0.25f * T.getHeight(),
                                             colours::ember, 0.0f, T.getY() + 0.85f * T.getHeight(), false));
    g.drawText (second, juce::Rectangle<float> (T.getX() + w1, T.getY(), std::max (T.getWidth() - w1, 0.0f), T.getHeight()),
                juce::Justification::centredLeft, true);

    if (tag.isNotEmpty())
        drawTag (g, T.getX() + w1 + w2 + 0.28f * H, T.getCentreY());
}

void FlameLogo::drawTag (juce::Graphics& g, float x, float yc)
{
    const auto H = (float) getHeight();
    // Sizes follow the logo's height: H = 58 gives c = 44 and a box 17.6 high. The corner radius
    // is half of that, which makes round ends, and the text gets 0.25 c of room on each side.
    const auto c = std::min (44.0f * H / 58.0f, H);
    const auto font = truneui::uiFont (0.24f * c, true, 0.2f);
    const auto tw = font.getStringWidthFloat (tag);
    const juce::Rectangle<float> box (x, yc - 0.2f * c, tw + 0.5f * c, 0.4f * c);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle (box, 0.2f * c);
    g.setColour (colours::ember);
    g.drawRoundedRectangle (box, 0.2f * c, std::max (0.022f * c, 1.0f));
    g.setColour (colours::flame);
    g.setFont (font);
    g.drawText (tag, box, juce::Justification::centred, true);
}
