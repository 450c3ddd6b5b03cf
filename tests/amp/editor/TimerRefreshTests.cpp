// The 33 ms timer (meter ballistics, logo heat, refresh on state changes) and the display texts.

#include "EditorTestSupport.h"

#include <cmath>
#include <limits>

using editortest::Sandbox;
using editortest::Window;

// The two channels get different peaks so that levelA and levelB cannot be mixed up, and the left
// one then decays against a value worked out beside it. The logo's heat is expected to follow that
// louder level: 0 at -48 dB, 1 at -6 dB, and clamped outside that range.
TEST (EditorTimer, MeterFallsByTheBallisticFactorAndLogoHeatFollowsTheLevel)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;

    window.processor.outPeakL.store (1.0f);
    window.processor.outPeakR.store (0.5f);
    e.tick();
    EXPECT_FLOAT_EQ (editortest::child<LevelMeter> (e, "meter").levelA, 1.0f);
    EXPECT_FLOAT_EQ (editortest::child<LevelMeter> (e, "meter").levelB, 0.5f);
    // Taking the peak has to clear it as well; a 1.0 left in place would be taken again at the
    // next tick and the meter could not fall.
    EXPECT_EQ (window.processor.outPeakL.load(), 0.0f) << "the peak hold is taken";
    EXPECT_FLOAT_EQ (editortest::child<FlameLogo> (e, "logo").intensity, 1.0f);

    float expected = 1.0f;
    bool reachedZero = false;
    for (int tick = 1; tick <= 45; ++tick)
    {
        e.tick();
        // One step loses about 1.31 dB, so the heat leaves 1 at tick 5 (-6.55 dB gives 0.987) and
        // the level passes -48 dB at tick 37 (-48.47 dB). The 45 ticks end near -59 dB.
        expected *= 0.86f;
        ASSERT_NEAR (editortest::child<LevelMeter> (e, "meter").levelA, expected, 1e-6f) << "tick " << tick;
        const float db = 20.0f * std::log10 (expected);
        const float heat = juce::jlimit (0.0f, 1.0f, (std::max (db, -60.0f) + 48.0f) / 42.0f);
        ASSERT_NEAR (editortest::child<FlameLogo> (e, "logo").intensity, heat, 1e-4f) << "tick " << tick;
        if (db <= -48.0f)
        {
            EXPECT_EQ (editortest::child<FlameLogo> (e, "logo").intensity, 0.0f);
            reachedZero = true;
        }
    }
    EXPECT_TRUE (reachedZero);

    // A fresh peak above the falling level takes over at once.
    window.processor.outPeakL.store (0.25f);
    // The level has fallen to about 0.0011 by now, so 0.25 is the larger of the two.
    e.tick();
    EXPECT_FLOAT_EQ (editortest::child<LevelMeter> (e, "meter").levelA, 0.25f);
}

TEST (EditorTimer, NonFinitePeaksNeverReachTheMeter)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;

    window.processor.outPeakL.store (std::numeric_limits<float>::quiet_NaN());
    window.processor.outPeakR.store (-std::numeric_limits<float>::infinity());
    e.tick();
    EXPECT_EQ (editortest::child<LevelMeter> (e, "meter").levelA, 0.0f);
    EXPECT_EQ (editortest::child<LevelMeter> (e, "meter").levelB, 0.0f);

    window.processor.outPeakL.store (std::numeric_limits<float>::infinity());
    e.tick();
    // Plus infinity is limited to full scale. An infinite level would stay infinite however often
    // it is multiplied by 0.86, so the ticks below check that it really comes down, to 0.636 after
    // three.
    EXPECT_EQ (editortest::child<LevelMeter> (e, "meter").levelA, 1.0f);
    for (int tick = 0; tick < 3; ++tick)
        e.tick();
    EXPECT_TRUE (std::isfinite (editortest::child<LevelMeter> (e, "meter").levelA));
    EXPECT_TRUE (std::isfinite (editortest::child<FlameLogo> (e, "logo").intensity));
    EXPECT_NEAR (editortest::child<LevelMeter> (e, "meter").levelA, std::pow (0.86f, 3.0f), 1e-6f) << "the meter falls again afterwards";
}

TEST (EditorRefresh, DisplayTextsPerState)
{
    Sandbox sandbox;
    {
        // An empty library: every empty slot offers to locate it.
        Window window (sandbox);
        for (int j = 0; j < 3; ++j)
        {
            auto& file = editortest::slotCard (*window.editor, j).file;
            EXPECT_EQ (file.text, "Library not found - click to locate it");
            EXPECT_EQ (file.caption, "No library");
            EXPECT_TRUE (file.dim);
        }
        EXPECT_EQ (editortest::child<TruneButton> (*window.editor, "presetDisplay").text, "Custom rig");
        EXPECT_EQ (editortest::child<TruneButton> (*window.editor, "presetDisplay").caption, "Preset");
    }

    // The first window is gone before a capture enters the library, because the text of an empty
    // slot depends on the library: with nothing in it the slot offers to locate one, with a
    // capture there it asks to choose.
    const auto loaded = sandbox.capture ("amps/My_Pack/Clean_Amp__Lead.nam");
    Window window (sandbox);
    auto& e = *window.editor;
    EXPECT_EQ (editortest::slotCard (e, 1).file.text, "Click to choose");
    EXPECT_EQ (editortest::slotCard (e, 1).file.caption, "Empty");

    // A load on another thread (a host restoring) shows at the next tick, through stateVersion.
    std::thread host ([&] { EXPECT_TRUE (window.processor.loadSlot (KestruneProcessor::amp, loaded)); });
    // After the join the load has finished, so the old text on the next line shows that the
    // display waits for the timer and is not written from the loading thread.
    host.join();
    EXPECT_EQ (editortest::slotCard (e, 1).file.text, "Click to choose");
    e.tick();
    // The file name loses its extension and its underscores become spaces, the double one a single
    // space; the caption is the folder's name treated the same way.
    EXPECT_EQ (editortest::slotCard (e, 1).file.text, "Clean Amp Lead");
    EXPECT_EQ (editortest::slotCard (e, 1).file.caption, "My Pack");
    EXPECT_FALSE (editortest::slotCard (e, 1).file.dim);

    window.processor.setStateProperty ("preset", "Night Drive");
    // The test raises the version itself after writing the property, since a changed version is
    // what makes the next tick rebuild the texts.
    ++window.processor.stateVersion;
    e.tick();
    EXPECT_EQ (editortest::child<TruneButton> (e, "presetDisplay").text, "Night Drive");

    // Without a version change the timer leaves the displays alone.
    editortest::slotCard (e, 1).file.text = "marker";
    editortest::child<TruneButton> (e, "presetDisplay").text = "marker";
    for (int tick = 0; tick < 5; ++tick)
        e.tick();
    // The marker was written straight into the controls, so a rebuild during the five ticks would
    // have replaced it.
    EXPECT_EQ (editortest::slotCard (e, 1).file.text, "marker");
    EXPECT_EQ (editortest::child<TruneButton> (e, "presetDisplay").text, "marker");
}

TEST (EditorRefresh, StatusLineShowsTheVersionOrTheError)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;
    // The pixel ranges below are fixed numbers for a 640 by 400 editor, so this size has to be set
    // before anything is painted.
    e.setSize (640, 400);

    // Paints the editor and its children into an image off screen and counts pixels by colour in
    // the status area, which tells the error from the version without reading text.
    const auto statusPixels = [&] {
        juce::Image image (juce::Image::ARGB, 640, 400, true);
        juce::Graphics g (image);
        e.paintEntireComponent (g, true);
        int version = 0, error = 0;
        for (int y = 344; y < 376; ++y)
            for (int x = 136; x < 312; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // A reddish pixel such as (220, 110, 100) counts as error text. Its red is at
                // least 62 above its blue, so it cannot pass the grey test below as well, where
                // the limit is 24.
                if (c.getRed() > 200 && c.getGreen() > 90 && c.getGreen() < 150 && c.getBlue() > 80 && c.getBlue() < 140)
                    ++error;
                // The background at the same spot is the reference, so a light patch of it is not
                // taken for text.
                const auto b = e.getBackground().getPixelAt (x, y);
                const bool grey = std::abs (c.getRed() - c.getBlue()) < 24;
                if (x >= 200 && x < 240 && grey && c.getRed() > b.getRed() + 20)
                    ++version; // the faint version text, right-aligned in (136, 344, 104, 32)
            }
        return std::pair { version, error };
    };

    const auto [versionBefore, errorBefore] = statusPixels();
    EXPECT_GT (versionBefore, 10);
    EXPECT_EQ (errorBefore, 0);

    window.processor.lastError = "The capture Some_Very_Long_Name.nam could not be read: its weights do not match its "
                                 "architecture, so nothing was loaded into the amp slot";
    // lastError was set without raising stateVersion, so the tick has to notice the message by
    // itself.
    e.tick();
    const auto errorAfter = statusPixels().second;
    EXPECT_GT (errorAfter, 30);
}

TEST (EditorRefresh, AProblemMessageIsReadableBesideTheLink)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;
    const juce::String message = "The capture Crunch.nam could not be read: its weights do not match its "
                                 "architecture, so nothing was loaded into the amp slot";
    window.processor.lastError = message;
    e.tick();

    for (const int width : { 480, 640, 1056, 1600 })
    {
        e.setSize (width, width * 400 / 640);
        auto& status = editortest::child<StatusLine> (e, "status");
        EXPECT_FALSE (status.getBounds().intersects (editortest::child<juce::HyperlinkButton> (e, "link").getBounds())) << width;
        // Lines break between words only, and what does not fit is in the tooltip, whole.
        const auto words = juce::StringArray::fromTokens (message, " ", {});
        for (auto line : status.getLines())
            for (const auto& word : juce::StringArray::fromTokens (line.upToLastOccurrenceOf ("...", false, false), " ", {}))
                EXPECT_TRUE (words.contains (word) || line.endsWith ("...")) << width << ": " << line;
        EXPECT_EQ (status.getTooltip(), status.fits() ? juce::String() : message) << width;
        EXPECT_TRUE (status.getLines()[0].startsWith ("The capture")) << width;
    }
}

TEST (EditorTimer, TheLogoStandsStillAfterASecondOfSilenceAndWakesWithSound)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;
    auto& logo = editortest::child<FlameLogo> (e, "logo");
    // Returns the cells by value, so `still` is a snapshot that later ticks cannot alter.
    const auto cells = [&] { return logo.getField().cells; };

    for (int i = 0; i < 40; ++i) // 1.3 s of silence
        e.tick();
    const auto still = cells();
    for (int i = 0; i < 10; ++i)
        e.tick();
    EXPECT_EQ (cells(), still) << "no animation while nothing sounds";

    window.processor.outPeakL.store (0.5f);
    e.tick();
    EXPECT_NE (cells(), still);
    EXPECT_GT (logo.intensity, 0.0f);
}
