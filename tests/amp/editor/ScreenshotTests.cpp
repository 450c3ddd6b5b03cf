// The editor as a user first sees it: factory rig 0 loaded from the demo library, audio playing,
// the logo warmed up. Written to the build folder as the README's screenshot, and checked for
// the pixels the layout fixes.

#include "EditorTestSupport.h"

#include "amp/plugin/FactoryRigs.h"
#include "support/Command.h"

#include <cmath>
#include <cstdlib>

using editortest::ScopedLibrary;

namespace
{
/** The pixels the layout fixes at the default size, with factory rig 0 loaded and audio playing. */
void checkLayoutPixels (const juce::Image& shot)
{
    ASSERT_EQ (shot.getWidth(), 1056);
    ASSERT_EQ (shot.getHeight(), 660);
    const float s = 1056.0f / 640.0f;
    const auto at = [&] (float x, float y) { return shot.getPixelAt ((int) std::lround (x * s), (int) std::lround (y * s)); };
    const auto accent = [] (juce::Colour c) { return c.getRed() > 180 && c.getBlue() < 120 && c.getRed() > c.getBlue() + 100; };
    const auto anyAccent = [&] (float x, float y0, float y1) {
        for (float y = y0; y <= y1; y += 0.25f)
            if (accent (at (x, y)))
                return true;
        return false;
    };

    // Panel accent bars along the tops of the levels, delay and reverb panels.
    EXPECT_TRUE (anyAccent (30, 151, 156));
    EXPECT_TRUE (anyAccent (350, 151, 156));
    EXPECT_TRUE (anyAccent (350, 271, 276));

    // Knob arcs: the delay-mix knob (18 %) shows its value arc near the start of its sweep, at
    // about 7 o'clock on the ring, and its track but no value arc at 5 o'clock.
    const juce::Rectangle<float> box (551, 184, 50, 50); // the delay-mix knob, in design units
    const float cx = box.getCentreX(), cy = box.getCentreY();
    bool arcLit = false;
    for (float r = 0.3f * box.getWidth(); r <= 0.5f * box.getWidth() && ! arcLit; r += 0.5f)
        arcLit = accent (at (cx - r * std::sin (0.25f * juce::MathConstants<float>::pi), cy + r * std::cos (0.25f * juce::MathConstants<float>::pi)));
    EXPECT_TRUE (arcLit);
    bool endLit = false;
    for (float r = 0.3f * box.getWidth(); r <= 0.5f * box.getWidth(); r += 0.5f)
        endLit = endLit || accent (at (cx + r * std::sin (0.25f * juce::MathConstants<float>::pi), cy + r * std::cos (0.25f * juce::MathConstants<float>::pi)));
    EXPECT_FALSE (endLit);

    // The meter: its first segment lit in ember on both rows, its last (red, above -3 dB) unlit.
    const juce::Rectangle<float> meter (32, 298, 280, 18);
    EXPECT_TRUE (accent (at (meter.getX() + 2, meter.getY() + 2)));
    EXPECT_TRUE (accent (at (meter.getX() + 2, meter.getBottom() - 2)));
    EXPECT_FALSE (accent (at (meter.getRight() - 2, meter.getY() + 2)));
}
} // namespace

TEST (EditorScreenshot, FactoryRigFromTheDemoLibrary)
{
    const testing_support::TempFolder folder;
    const auto library = folder.path() / "library";
    const auto made = testing_support::runCommand (testing_support::shellQuoted (KESTRUNE_DEMO) + " library "
                                                   + testing_support::shellQuoted (library.string()));
    ASSERT_EQ (made.exitCode, 0) << made.output;

    const testing_support::TempFolder home;
    const PlatformFolders::ScopedOverrides folders ({ juce::File (home.path().string()), {}, {} });
    const ScopedLibrary libraryVariable (library);
    amptest::Rig rig;
    rig.prepare (48000.0, 256);
    rig.processor.applyFactoryRig (0);
    ASSERT_TRUE (rig.processor.lastError.isEmpty()) << rig.processor.lastError.get();

    KestruneEditor editor (rig.processor);
    ASSERT_EQ (editor.getWidth(), 1056);
    for (int tick = 0; tick < 40; ++tick)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int i = 0; i < 256; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.2f * std::sin (0.05f * (float) (tick * 256 + i)));
        rig.process (buffer);
        editor.tick();
    }

    const auto shot = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (shot.getWidth(), 1056);
    ASSERT_EQ (shot.getHeight(), 660);
    {
        const juce::File out (KESTRUNE_SCREENSHOT);
        out.deleteFile();
        juce::FileOutputStream stream (out);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, stream));
    }

    checkLayoutPixels (shot);

    // The rig's name in the display and its files in the cards.
    EXPECT_EQ (editortest::child<TruneButton> (editor, "presetDisplay").text, juce::String::fromUTF8 (getFactoryRigs()[0].name.c_str()));
    for (int j = 0; j < 3; ++j)
        EXPECT_FALSE (editortest::slotCard (editor, j).file.dim) << j;
}

TEST (EditorScreenshot, MadeByTheRenderTool)
{
    const char* path = std::getenv ("KESTRUNE_EFFECT_SCREENSHOT");
    if (path == nullptr || *path == 0)
        GTEST_SKIP() << "KESTRUNE_EFFECT_SCREENSHOT names no screenshot (scripts/screenshots.sh sets it)";
    const auto shot = juce::ImageFileFormat::loadFrom (juce::File (path));
    ASSERT_TRUE (shot.isValid()) << path;
    checkLayoutPixels (shot);
}
