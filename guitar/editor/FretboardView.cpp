/*
 * Draws the guitar neck back to front: a board image with fingerboard and strings, then the flame
 * field, then a marker for each sounding string. Positions come from a Geometry that advance(),
 * paintBoard() and paint() each build from the current size. The frets array drives both halves:
 * advance() turns it into heat in the field, and paint() turns it into lit strings and markers. A
 * resize drops the board image and starts the field again.
 */
#include "guitar/editor/FretboardView.h"

#include <algorithm>
#include <cmath>

#include "kit/Colours.h"

namespace
{
// 1 - 2^(-22/12): fret 22 sits at the end of the scale length.
constexpr float fretSpan = 0.7193845f;

// Each 12 frets halve the string that is left, and the division stretches the result so that fret
// 22 gives 1. Fret 0 gives 0 and fret 12 gives 0.5 / 0.719, about 0.695.
float fretPortion (float i) { return (1.0f - std::pow (2.0f, -i / 12.0f)) / fretSpan; }
} // namespace

// Members initialise in the order the header declares them, so u must stay ahead of scaleLength,
// and boardHeight ahead of spacing. At 588 x 76, u is 1, scaleLength 570, boardHeight 52 and
// spacing about 8.67.
Fretboard::Geometry::Geometry (juce::Point<float> size)
    : u (size.y / 76.0f),
      width (size.x),
      height (size.y),
      scaleLength (size.x - 18.0f * u),
      boardHeight (size.y - 24.0f * u),
      spacing (boardHeight / 6.0f)
{
}

float Fretboard::Geometry::fretX (int fret) const noexcept { return 16.0f * u + scaleLength * fretPortion ((float) fret); }

// The half spacing centres a string in its band: with u = 1, string 0 lies at about 26.3 and
// string 5 at about 69.7.
float Fretboard::Geometry::stringY (int string) const noexcept { return 22.0f * u + ((float) string + 0.5f) * spacing; }

// Runs from 0.7 u for string 0, at the top, to 2.1 u for string 5.
float Fretboard::Geometry::thickness (int string) const noexcept { return u * (0.7f + 0.28f * (float) string); }

juce::Point<float> Fretboard::Geometry::marker (int string, int fret, float bendSemitones) const noexcept
{
    // An open string's marker sits left of the nut; a fretted one lies 65% of the way from the
    // previous fret to its own.
    const float x = fret == 0 ? 7.0f * u
                              : 16.0f * u + scaleLength * (0.35f * fretPortion ((float) (fret - 1)) + 0.65f * fretPortion ((float) fret));
    // A bend moves the marker towards the middle of the neck, one spacing for three semitones.
    const float towardsMiddle = string < 3 ? 1.0f : -1.0f;
    // The clamp stops a marker at the neighbouring string however far the bend goes; 2 semitones
    // on string 0 move it two thirds of a spacing down.
    const float y = stringY (string) + std::clamp (bendSemitones / 3.0f, -1.0f, 1.0f) * spacing * towardsMiddle;
    return { x, y };
}

//==============================================================================
Fretboard::Fretboard() { frets.fill (-1); }

Fretboard::~Fretboard() = default;

void Fretboard::resized()
{
    field.resize (std::max (getWidth() / 3, 4), std::max (getHeight() / 3, 4));
    field.quiet = true;
    field.dirty = true;
    field.scaledDirty = true;
    // A null board makes the next paint() draw it again at the new size.
    board = {};
}

void Fretboard::advance()
{
    if (field.width <= 0)
        return;

    // One generator for the string flames of every editor, never reseeded.
    static juce::Random rng (11);

    const Geometry geo ({ (float) getWidth(), (float) getHeight() });
    bool sounding = false;
    for (int s = 0; s < guitar::numStrings; ++s)
    {
        const int f = frets[(size_t) s];
        if (f < 0)
            continue;
        sounding = true;
        const float x = f == 0 ? 0.0f : geo.fretX (f);
        // Pixels become 3-pixel cells: a fret at x = 100 starts its flames in column 33.
        const int startColumn = (int) std::floor (x / 3.0f);
        const int row = (int) std::floor (geo.stringY (s) / 3.0f);
        for (int column = std::max (startColumn, 0); column < field.width; ++column)
        {
            // About half the columns are fed on each tick, which keeps the flames uneven.
            if (rng.nextFloat() >= 0.5f)
                continue;
            const float u2 = rng.nextFloat();
            if (row >= 0 && row < field.height)
            {
                auto& cell = field.cell (row, column);
                // New heat lies between 0.6 and 1.0, and a cell that is already hotter keeps its
                // value.
                cell = std::max (cell, 0.6f + 0.4f * u2);
                field.quiet = false;
            }
        }
    }

    // Ticks go on after the last string stops until the field is quiet, so flames can die down; a
    // silent, quiet neck asks for no repaint.
    if (sounding || ! field.quiet)
    {
        field.step (0.042f);
        repaint();
    }
}

void Fretboard::paintBoard (juce::Graphics& g) const
{
    const Geometry geo ({ (float) getWidth(), (float) getHeight() });
    const float u = geo.u;
    const float top = 22.0f * u;
    const float sh = geo.boardHeight;

    // Fingerboard.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a2219), 0.0f, top, juce::Colour (0xff1d110c), 0.0f,
                                             geo.height - 2.0f * u, false));
    g.fillRoundedRectangle (16.0f * u, top, geo.scaleLength, sh, 2.0f * u);

    // Inlays.
    g.setColour (juce::Colour (0x8cd9cdbb));
    const auto inlay = [&] (int fret, float y) {
        const float x = 0.5f * (geo.fretX (fret - 1) + geo.fretX (fret));
        g.fillEllipse (x - 2.5f * u, y - 2.5f * u, 5.0f * u, 5.0f * u);
    };
    for (int fret : { 3, 5, 7, 9, 15, 17, 19, 21 })
        inlay (fret, top + sh / 2.0f);
    // Fret 12 has two dots, placed evenly about the middle of the board.
    inlay (12, top + 0.28f * sh);
    inlay (12, top + 0.72f * sh);

    // Frets.
    for (int i = 1; i <= guitar::highestFret; ++i)
    {
        const float x = geo.fretX (i);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe6e2dc), x - u, 0.0f, juce::Colour (0xff77726c), x + u, 0.0f, false));
        g.fillRect (x - 0.8f * u, top, 1.6f * u, sh);
    }

    // Nut.
    g.setColour (juce::Colour (0xffece4d2));
    g.fillRect (13.5f * u, top, 3.0f * u, sh);
}

void Fretboard::paint (juce::Graphics& g)
{
    const Geometry geo ({ (float) getWidth(), (float) getHeight() });
    const float u = geo.u;
    const float w = geo.width;

    // The mask records which strings sound, not where: strings 0 and 2 give 5. Frets and bend can
    // stay out of it because the markers are drawn outside the board image.
    int strings = 0;
    for (int s = 0; s < guitar::numStrings; ++s)
        strings |= frets[(size_t) s] >= 0 ? 1 << s : 0;
    const auto under = backdrop != nullptr ? backdrop() : juce::Image();
    // An opaque component must fill all its pixels, so a backdrop of another size is not used.
    const bool opaque = under.isValid() && under.getWidth() == getWidth() && under.getHeight() == getHeight();
    const void* underPixels = opaque ? under.getPixelData() : nullptr;
    setOpaque (opaque);

    if (board.isNull() || board.getWidth() != getWidth() || board.getHeight() != getHeight() || strings != boardStrings
        || underPixels != boardBackdrop)
    {
        // Without a backdrop the image needs alpha and a cleared start, so that the parent shows
        // around the fingerboard.
        board = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, std::max (getWidth(), 1), std::max (getHeight(), 1), true);
        boardStrings = strings;
        boardBackdrop = underPixels;
        juce::Graphics bg (board);
        if (opaque)
            bg.drawImageAt (under, 0, 0);
        paintBoard (bg);

        // Strings, over the whole width.
        for (int s = 0; s < guitar::numStrings; ++s)
        {
            const float y = geo.stringY (s);
            const float t = geo.thickness (s);
            bg.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
            bg.fillRect (0.0f, y + t / 2.0f, w, std::max (0.8f * u, 1.0f));
            bg.setColour ((strings & (1 << s)) != 0 ? colours::flame : juce::Colour (s < 3 ? 0xffd4d2ce : 0xffb99b6a));
            // At least one pixel high, so the thin strings stay visible in a small window.
            bg.fillRect (0.0f, y - t / 2.0f, w, std::max (t, 1.0f));
        }
    }
    g.drawImageAt (board, 0, 0);

    // Flames.
    if (! field.quiet && field.width > 0)
    {
        const auto& flames = field.getImageAt (getWidth(), getHeight());
        if (! field.getHeatBounds().isEmpty())
        {
            // Ends the clip with this block; otherwise the markers below would be cut to the
            // flames' bounds.
            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (field.getHeatBounds());
            g.drawImageAt (flames, 0, 0);
        }
    }

    // Markers.
    for (int s = 0; s < guitar::numStrings; ++s)
    {
        const int f = frets[(size_t) s];
        if (f < 0)
            continue;
        const auto c = geo.marker (s, f, bend);
        // The glow fades to nothing at 9 u, the radius of the ellipse, so it shows no edge.
        g.setGradientFill (juce::ColourGradient (colours::ember.withAlpha ((juce::uint8) 0xbf), c.x, c.y,
                                                 colours::ember.withAlpha ((juce::uint8) 0), c.x + 9.0f * u, c.y, true));
        g.fillEllipse (c.x - 9.0f * u, c.y - 9.0f * u, 18.0f * u, 18.0f * u);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffff0d0), c.x - 1.05f * u, c.y - 1.4f * u, colours::ember,
                                                 c.x + 3.5f * u, c.y + 3.5f * u, false));
        g.fillEllipse (c.x - 3.5f * u, c.y - 3.5f * u, 7.0f * u, 7.0f * u);
    }
}
