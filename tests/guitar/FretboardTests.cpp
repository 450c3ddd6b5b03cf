// The neck view: marker positions, lit strings, string flames and their ticks, the logo's heat, and
// the README screenshot of the whole editor while a chord sounds.

#include <gtest/gtest.h>

#include <cstdlib>

#include "guitar/editor/FretboardView.h"
#include "guitar/editor/GuitarEditor.h"
#include "tests/guitar/EditorTestSupport.h"
#include "kit/Colours.h"
#include "ProcessorProbe.h"

namespace
{
// The blue limit keeps this apart from isMarkerCore: flame needs blue below 120 and a marker core
// needs it above 120, so no pixel passes both.
bool isFlameLit (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 110 && c.getBlue() < 120; }

bool isMarkerCore (juce::Colour c) { return c.getRed() > 240 && c.getGreen() > 180 && c.getBlue() > 120; }

/** The fretboard of an editor 1056 pixels wide (the default width). */
const juce::Rectangle<int> fretboardAtDefaultWidth { 43, 92, 970, 125 };

/** What any screenshot of the editor at its default width with a chord sounding must show: its
    size, the header's ember line, and a glowing marker on at least three strings. */
void checkScreenshot (const juce::Image& shot)
{
    // A failed ASSERT leaves only this helper, so the calling test carries on. The size comes
    // first because the pixel positions below are fixed for a 1056 by 660 image.
    ASSERT_EQ (shot.getWidth(), 1056);
    ASSERT_EQ (shot.getHeight(), 660);
    const auto line = shot.getPixelAt (20, 71);
    EXPECT_TRUE (line.getRed() > 150 && line.getRed() > line.getBlue() + 100) << line.toString();

    // Geometry takes a size as a point. Subtracting the corners, (1013, 217) - (43, 92), gives
    // (970, 125).
    const Fretboard::Geometry geo (fretboardAtDefaultWidth.getBottomRight().toFloat() - fretboardAtDefaultWidth.getTopLeft().toFloat());
    int marked = 0;
    for (int s = 0; s < guitar::numStrings; ++s)
    {
        // geo works in fretboard coordinates, so the board's top is added to get a row of the
        // screenshot.
        const int y = fretboardAtDefaultWidth.getY() + (int) geo.stringY (s);
        bool found = false;
        // The fret is not known from an image alone, so the string's whole row is searched. The
        // scan stops at the first hit, so a string counts once however wide its marker is.
        for (int x = fretboardAtDefaultWidth.getX(); x < fretboardAtDefaultWidth.getRight() && ! found; ++x)
            found = isMarkerCore (shot.getPixelAt (x, y));
        marked += found ? 1 : 0;
    }
    EXPECT_GE (marked, 3);
}
} // namespace

TEST (Fretboard, MarkersSitAtTheFretOrLeftOfTheNutAndMoveWithTheBend)
{
    const Fretboard::Geometry geo ({ 588.0f, 76.0f }); // u = 1
    EXPECT_FLOAT_EQ (geo.fretX (22), 586.0f); // the last fret ends the scale length
    // Frets follow equal temperament: fret n lies at 1 - 2^(-n/12) of the string, scaled so that
    // fret 22 (0.7193845) fills the 570 pixels right of the nut at x = 16. Fret 12 is half the
    // string, so 16 + 396.17 = 412.17.
    EXPECT_NEAR (geo.fretX (12), 16.0f + 570.0f * 0.5f / 0.7193845f, 1e-3);
    // The distance between neighbouring strings, about 8.67 pixels, which is the unit for the bend
    // shifts below.
    const float sp = 52.0f / 6.0f;
    // A fretted marker sits 65% of the way from the previous fret to its own: from 388.6 towards
    // 412.2 gives about 403.9.
    const float between = geo.fretX (11) + 0.65f * (geo.fretX (12) - geo.fretX (11));

    struct Case
    {
        int string, fret;
        float bend, x, y;
    };
    // A bend of 1.5 moves the marker half a string spacing, but 6 moves it just one spacing, so
    // the shift is capped. The direction depends on the string: a positive bend moves string 0
    // down and string 5 up, and a negative bend reverses that. Fret 0 has no fret to sit behind,
    // so its marker is at x = 7, left of the nut.
    for (const auto& c : { Case { 0, 12, 0.0f, between, geo.stringY (0) },
                           Case { 0, 12, 1.5f, between, geo.stringY (0) + sp / 2 },
                           Case { 0, 12, 6.0f, between, geo.stringY (0) + sp },
                           Case { 5, 12, 1.5f, between, geo.stringY (5) - sp / 2 },
                           Case { 5, 12, -6.0f, between, geo.stringY (5) + sp },
                           Case { 3, 0, 0.0f, 7.0f, geo.stringY (3) } })
    {
        const auto m = geo.marker (c.string, c.fret, c.bend);
        EXPECT_NEAR (m.x, c.x, 1e-3) << c.string << " " << c.fret << " " << c.bend;
        EXPECT_NEAR (m.y, c.y, 1e-3) << c.string << " " << c.fret << " " << c.bend;
    }
}

TEST (Fretboard, SoundingStringsAreLitOverTheirWholeLengthWithAMarker)
{
    Fretboard board;
    board.setBounds (0, 0, 588, 76);
    // Index 0 is the high E string; -1 means silent and 0 means open. Here string 2 sounds at fret
    // 5 and string 5 sounds open.
    board.frets = { -1, -1, 5, -1, -1, 0 };
    const auto image = editor_test::snapshot (board);
    const Fretboard::Geometry geo ({ 588.0f, 76.0f });

    const int y2 = (int) geo.stringY (2);
    // Both ends and a point well clear of the marker, which is near x = 202, show that the whole
    // string is lit and not just the part around the fret.
    for (int x : { 1, 300, 586 })
        EXPECT_TRUE (isFlameLit (image.getPixelAt (x, y2))) << x;
    const auto idle = image.getPixelAt (300, (int) geo.stringY (4)); // wound strings: bronze
    EXPECT_TRUE (idle.getRed() > 150 && idle.getRed() < 215 && idle.getBlue() > 80) << idle.toString();

    for (int s : { 2, 5 })
    {
        const auto m = geo.marker (s, board.frets[(size_t) s], 0.0f);
        EXPECT_TRUE (isMarkerCore (image.getPixelAt ((int) m.x, (int) m.y))) << s;
    }
    // Nothing is drawn above the fingerboard but the strings run across it.
    EXPECT_EQ (image.getPixelAt (300, 5), juce::Colours::black);
}

TEST (Fretboard, FlamesRunFromTheFretToTheBridgeEndAndATinyBoardStillGetsAField)
{
    Fretboard tiny;
    tiny.setBounds (0, 0, 10, 10);
    // Three cells of 3 pixels cover only 9 of the 10 pixels, so a fourth is expected in each
    // direction.
    EXPECT_EQ (tiny.field.width, 4);
    EXPECT_EQ (tiny.field.height, 4);

    Fretboard never;
    never.advance(); // never laid out: nothing happens
    EXPECT_EQ (never.field.width, 0);

    Fretboard board;
    board.setBounds (0, 0, 588, 76);
    const Fretboard::Geometry geo ({ 588.0f, 76.0f });
    board.frets = { 12, -1, -1, -1, -1, 0 };
    board.advance();
    EXPECT_FALSE (board.field.quiet);

    // The step moves the injected heat one row up: read the row above each string.
    const auto hotRange = [&] (int string, int from, int to) {
        // Returns the hottest cell in the columns from `from` up to but not including `to`, so one
        // hot cell is enough to pass a "greater than" check and one stray cell fails the zero
        // check.
        float m = 0.0f;
        const int row = (int) std::floor (geo.stringY (string) / 3.0f) - 1;
        for (int column = from; column < to; ++column)
            m = std::max (m, board.field.cell (row, column));
        return m;
    };
    // Pixel to cell column: 412.17 / 3 gives column 137.
    const int start = (int) std::floor (geo.fretX (12) / 3.0f);
    // Columns 135 and 136 are left out, so heat right beside the fret does not decide whether the
    // rest of the string is cold.
    EXPECT_EQ (hotRange (0, 0, start - 2), 0.0f);
    EXPECT_GT (hotRange (0, start, board.field.width), 0.3f);
    EXPECT_GT (hotRange (5, 0, 8), 0.3f); // the open string burns from the left edge
}

TEST (Fretboard, EditorTickLightsStringsHeatsTheLogoAndLetsFlamesDieAfterSilence)
{
    GuitarProcessor processor;
    GuitarEditor editor (processor);
    // Stands in for the audio side: it stores the frets and bend in the engine's atomics first,
    // then ticks once so the editor picks them up. Leaving out the bend resets it to 0.
    const auto setFrets = [&] (std::array<int, 6> frets, float bend = 0.0f) {
        for (size_t s = 0; s < frets.size(); ++s)
            GuitarProcessorProbe::engine (processor).displayFret[s].store (frets[s]);
        GuitarProcessorProbe::engine (processor).displayBend.store (bend);
        editor.tick();
    };

    struct Case
    {
        std::array<int, 6> frets;
        float intensity;
    };
    // Each sounding string adds 0.45 and the sum is capped at 1: one gives 0.45, two give 0.9, and
    // six would give 2.7 but show 1. An open string (0) counts like a fretted one.
    for (const auto& c : { Case { { -1, -1, -1, -1, -1, -1 }, 0.0f }, Case { { 3, -1, -1, -1, -1, -1 }, 0.45f },
                           Case { { 3, -1, 0, -1, -1, -1 }, 0.9f }, Case { { 3, 2, 0, 0, 2, 0 }, 1.0f } })
    {
        setFrets (c.frets, 0.5f);
        EXPECT_NEAR (editor_test::child<FlameLogo> (editor, "logo").intensity, c.intensity, 1e-6);
        for (size_t s = 0; s < 6; ++s)
            EXPECT_EQ (editor_test::child<Fretboard> (editor, "fretboard").frets[s], c.frets[s]);
        EXPECT_FLOAT_EQ (editor_test::child<Fretboard> (editor, "fretboard").bend, 0.5f);
    }

    setFrets ({ -1, -1, -1, -1, -1, -1 });
    EXPECT_EQ (editor_test::child<FlameLogo> (editor, "logo").intensity, 0.0f);
    EXPECT_EQ (editor_test::child<Fretboard> (editor, "fretboard").bend, 0.0f);
    EXPECT_FALSE (editor_test::child<Fretboard> (editor, "fretboard").field.quiet); // the flames burn on for a while
    int ticks = 0;
    // The limit of 500 ends the loop even if the field never becomes quiet; the check after it
    // then fails instead of the test hanging.
    while (! editor_test::child<Fretboard> (editor, "fretboard").field.quiet && ticks < 500)
    {
        editor.tick();
        ++ticks;
    }
    EXPECT_TRUE (editor_test::child<Fretboard> (editor, "fretboard").field.quiet);
    // Guards against flames that are cut off at once instead of dying down.
    EXPECT_GT (ticks, 2);
}

TEST (Fretboard, ScreenshotOfTheEditorWhileAChordSounds)
{
    // Declared before the processor and editor, so it is destroyed after both of them.
    const editor_test::ScopedLibrary library;
    library.writeSamples();
    GuitarProcessor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 512);
    // Parameter values are normalised to 0..1 here, so 1.0 selects the top of the range.
    processor.apvts.getParameter ("mode")->setValueNotifyingHost (1.0f); // chords

    juce::AudioBuffer<float> buffer (2, 512);
    // Twenty blocks of 512 samples are about 213 ms at 48 kHz. The notes start in the first block
    // and no note-off follows, so the chord is still held at the end.
    for (int block = 0; block < 20; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            for (int note : { 40, 47, 52, 56, 59, 64 }) // E major, open position
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
        processor.processBlock (buffer, midi);
    }
    int sounding = 0;
    for (const auto& fret : GuitarProcessorProbe::engine (processor).displayFret)
        sounding += fret.load() >= 0 ? 1 : 0;
    // Checked before drawing, so a chord that does not sound is reported here and not as missing
    // markers in the picture.
    ASSERT_GE (sounding, 3);

    GuitarEditor editor (processor);
    ASSERT_EQ (editor.getWidth(), 1056);
    // Several ticks give the flames time to build up before the snapshot. No audio block runs in
    // between, so the displayed frets stay as they were counted.
    for (int tick = 0; tick < 12; ++tick)
        editor.tick();
    const auto shot = editor_test::snapshot (editor);

    checkScreenshot (shot);
    // The markers sit exactly where the engine says the strings are fretted.
    const auto board = editor_test::child<Fretboard> (editor, "fretboard").getBounds();
    const Fretboard::Geometry geo ({ (float) board.getWidth(), (float) board.getHeight() });
    for (int s = 0; s < guitar::numStrings; ++s)
        if (const int f = GuitarProcessorProbe::engine (processor).displayFret[(size_t) s].load(); f >= 0)
        {
            // The marker position is relative to the fretboard, so the board's corner is added to
            // find it in the editor's image. The engine's current bend is included because it
            // shifts the marker across the strings.
            const auto m = geo.marker (s, f, GuitarProcessorProbe::engine (processor).displayBend.load()) + board.getTopLeft().toFloat();
            EXPECT_TRUE (isMarkerCore (shot.getPixelAt ((int) m.x, (int) m.y))) << s;
        }

    const juce::File png (KESTRUNE_GUITAR_EDITOR_PNG);
    // FileOutputStream appends to an existing file, so an old picture has to go first or the new
    // data would land behind it.
    png.deleteFile();
    juce::FileOutputStream out (png);
    ASSERT_TRUE (out.openedOk());
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
}

TEST (Fretboard, ScreenshotMadeByTheRenderTool)
{
    const char* path = std::getenv ("KESTRUNE_GUITAR_SCREENSHOT");
    // An unset and an empty variable both skip the test, so an ordinary run does not fail for want
    // of a picture.
    if (path == nullptr || *path == 0)
        GTEST_SKIP() << "KESTRUNE_GUITAR_SCREENSHOT names no screenshot (scripts/screenshots.sh sets it)";
    const auto shot = juce::ImageFileFormat::loadFrom (juce::File (path));
    // Loading gives an invalid image when the file is absent or unreadable; stopping here names
    // the path.
    ASSERT_TRUE (shot.isValid()) << path;
    checkScreenshot (shot);
}
