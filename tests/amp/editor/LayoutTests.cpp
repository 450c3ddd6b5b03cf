// Sizing from the display and the stored width, child rectangles, read-out texts and names.

#include "EditorTestSupport.h"

#include "kit/KnobPress.h"
#include "kit/KnobReadOuts.h"
#include "kit/LevelMeter.h"

using editortest::Sandbox;
using editortest::Window;

// These tests pin down the editor's geometry, its knob bindings and its texts with fixed numbers.
// Some call plain functions (maxEditorWidth, toText, prettyName); the others open a real editor on
// a processor inside a Sandbox and find its children by component ID through the editortest
// helpers. Most values run both ways between editor and processor: the stored windowWidth sets the
// opening size and resizing writes it back, while knobs and buttons drive the parameters. The
// Sandbox is declared before the processor and editor, so its library folder and overrides outlast
// them.
TEST (EditorSizing, LargestWidthFollowsTheDisplayUserArea)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> area;
        int expected;
    };
    // The result is the smallest of 0.85 W, 0.85 H x 1.6 and 1600. For 1000 x 700 the first two
    // are 850 and 952, so the width decides; for 3840 x 2160 they are 3264 and 2937.6, so the cap
    // of 1600 does.
    const Case cases[] = {
        { std::nullopt, 1600 }, // no display
        { juce::Rectangle<int> (0, 0, 1000, 700), 850 }, // 0.85 W is the tighter limit
        { juce::Rectangle<int> (0, 0, 2000, 600), 816 }, // 0.85 H x 1.6 is (816)
        { juce::Rectangle<int> (0, 0, 3840, 2160), 1600 },
        { juce::Rectangle<int> (0, 0, 500, 900), 425 }, // below the usual 480 minimum
    };
    for (const auto& c : cases)
        EXPECT_EQ (truneui::maxEditorWidth (c.area), c.expected)
            << (c.area ? c.area->toString() : juce::String ("no display"));
}

// Opens an editor for each kind of stored width: none, too small, too large, fitting and not a
// number. The chosen width must also be written back to the state, and the constrainer must hold
// later resizing to the same limits.
TEST (EditorSizing, OpensAtTheStoredWidthWithinTheDisplayLimits)
{
    // The Xvfb screen is 1280 x 1024 without panels: f = min (1088, 1392, 1600).
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr) << "the editor tests run under Xvfb";
    const int f = truneui::maxEditorWidth (display->userArea);
    // The table below relies on this limit, so a screen of another size stops the test here
    // instead of failing case by case.
    ASSERT_EQ (f, 1088);

    Sandbox sandbox;
    struct Case
    {
        juce::var stored;
        int width;
    };
    // Without a stored width the editor opens at 1056, which fits under 1088. Text that is no
    // number converts to 0 and, like 300, is raised to the minimum of 480.
    const Case cases[] = { { juce::var(), 1056 }, { 300, 480 }, { 5000, f }, { 800, 800 }, { "junk", 480 } };
    for (const auto& c : cases)
    {
        KestruneProcessor processor;
        // The property is left unset for the first case, since the point is an instance that has
        // no windowWidth yet.
        if (! c.stored.isVoid())
            processor.setStateProperty ("windowWidth", c.stored);
        KestruneEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), c.width) << c.stored.toString();
        // Multiplying before dividing keeps the integer arithmetic exact: 1056 x 400 / 640 = 660,
        // whereas 400 / 640 on its own would be 0.
        EXPECT_EQ (editor.getHeight(), c.width * 400 / 640);
        EXPECT_EQ ((int) processor.getStateProperty ("windowWidth"), c.width);

        // The limits keep the 640 x 400 shape at both ends: 480 x 300 at the smallest and, with f
        // = 1088, 1088 x 680 at the largest.
        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 480);
        EXPECT_EQ (constrainer->getMaximumWidth(), f);
        EXPECT_EQ (constrainer->getMinimumHeight(), 300);
        EXPECT_EQ (constrainer->getMaximumHeight(), f * 400 / 640);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.6);
        EXPECT_TRUE (editor.isResizable());
    }
}

// The layout is designed at 640 x 400 and scaled by s = 800 / 640. That factor is not a whole
// number, so the expected rectangles also pin down how fractions are rounded; changing the
// rounding moves children by a pixel.
TEST (EditorLayout, ChildRectanglesAtAGivenWidthAndTheWidthIsRemembered)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;
    e.setSize (800, 500); // s = 1.25
    EXPECT_EQ ((int) window.processor.getStateProperty ("windowWidth"), 800);

    using R = juce::Rectangle<int>;
    EXPECT_EQ (editortest::child<TruneButton> (e, "presetDisplay").getBounds(), R (322, 9, 420, 38)); // 322.5 and 8.75 rounded per coordinate
    EXPECT_EQ (editortest::child<TruneButton> (e, "presetPrev").getBounds(), R (290, 14, 28, 28));
    EXPECT_EQ (editortest::child<TruneButton> (e, "presetNext").getBounds(), R (748, 14, 28, 28));
    // Each slotCard call looks up all four buttons of its card and throws if one is missing. The
    // three calls here therefore check that all twelve exist, though one rectangle per card is
    // compared.
    EXPECT_EQ (editortest::slotCard (e, 1).toggle.getBounds(), R (289, 72, 138, 25));
    EXPECT_EQ (editortest::slotCard (e, 2).file.getBounds(), R (550, 102, 220, 68));
    EXPECT_EQ (editortest::slotCard (e, 0).next.getBounds(), R (225, 72, 25, 25));
    // Knobs 0 and 3 (input and output) are the ends of one row and share y and size. Knobs 6 and 8
    // (delayMix and reverbMix) stand for the smaller knobs of the effect panels.
    EXPECT_EQ (editortest::knob (e, 0).getBounds(), R (30, 228, 78, 78));
    EXPECT_EQ (editortest::knob (e, 3).getBounds(), R (322, 228, 78, 78));
    EXPECT_EQ (editortest::knob (e, 6).getBounds(), R (689, 230, 62, 62));
    EXPECT_EQ (editortest::knob (e, 8).getBounds(), R (629, 380, 62, 62));
    EXPECT_EQ (editortest::child<TruneButton> (e, "delayOn").getBounds(), R (429, 196, 138, 25));
    EXPECT_EQ (editortest::child<TruneButton> (e, "reverbOn").getBounds(), R (429, 346, 138, 25));
    EXPECT_EQ (editortest::child<LevelMeter> (e, "meter").getBounds(), R (40, 372, 350, 22));
    EXPECT_EQ (editortest::child<TruneButton> (e, "levelMatch").getBounds(), R (40, 438, 115, 25));
    EXPECT_EQ (editortest::child<FlameLogo> (e, "logo").getBounds(), R (2, 0, 278, 75));
    EXPECT_EQ (editortest::child<juce::HyperlinkButton> (e, "link").getBounds(), R (305, 438, 88, 25));
    // The buttons also carry the scale itself, which must follow a resize along with their bounds.
    EXPECT_FLOAT_EQ (editortest::child<TruneButton> (e, "presetDisplay").scale, 1.25f);
    EXPECT_FLOAT_EQ (editortest::slotCard (e, 0).file.scale, 1.25f);
    // Both flags start as true, so false afterwards must come from the logo. It has to let clicks
    // through because it reaches down to y = 75 and across to x = 280, over the top three rows of
    // the pedal card's next button at (225, 72).
    bool logoClicks = true, logoChildClicks = true;
    editortest::child<FlameLogo> (e, "logo").getInterceptsMouseClicks (logoClicks, logoChildClicks);
    EXPECT_FALSE (logoClicks);
    EXPECT_FALSE (logoChildClicks);

    // The maker link is there, with a text, an address and a tooltip.
    EXPECT_TRUE (editortest::child<juce::HyperlinkButton> (e, "link").isVisible());
    EXPECT_TRUE (editortest::child<juce::HyperlinkButton> (e, "link").getButtonText().isNotEmpty());
    EXPECT_TRUE (editortest::child<juce::HyperlinkButton> (e, "link").getURL().toString (false).startsWith ("https://"));
    EXPECT_TRUE (editortest::child<juce::HyperlinkButton> (e, "link").getTooltip().contains (editortest::child<juce::HyperlinkButton> (e, "link").getURL().toString (false)));
}

// Checks for each index that caption, parameter and default belong together. Two captions read
// "MIX", so the order of knobIds is what tells the delay's from the reverb's.
TEST (EditorLayout, KnobsAreBoundToTheirParametersWithTheirDefaults)
{
    Sandbox sandbox;
    Window window (sandbox);
    for (int i = 0; i < KestruneEditor::numKnobs; ++i)
    {
        static constexpr const char* captions[] = { "INPUT", "GATE", "BOOST", "OUTPUT", "TIME", "REPEATS", "MIX", "DECAY", "MIX" };
        auto& slider = editortest::knob (*window.editor, i);
        auto* parameter = window.processor.apvts.getParameter (editortest::knobIds[(size_t) i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (editortest::knob (*window.editor, i).caption, juce::String (captions[i]));
        // The parameter stores its default on a 0 to 1 scale while the slider works in real units,
        // so the default is converted before comparing.
        EXPECT_DOUBLE_EQ (slider.getDoubleClickReturnValue(), parameter->convertFrom0to1 (parameter->getDefaultValue()));
        // The synchronous notification passes the change to the parameter before the next line
        // reads it. The slider's maximum must land on 1, the top of the parameter's own scale.
        slider.setValue (slider.getMaximum(), juce::sendNotificationSync);
        EXPECT_NEAR (parameter->getValue(), 1.0f, 1e-6f) << editortest::knobIds[(size_t) i];
    }
    // Flipping the current state, whatever it is, guarantees a change; setting a fixed state might
    // change nothing and prove nothing.
    editortest::child<TruneButton> (*window.editor, "delayOn").setToggleState (! editortest::child<TruneButton> (*window.editor, "delayOn").getToggleState(), juce::sendNotificationSync);
    EXPECT_EQ (window.processor.apvts.getParameter ("delayOn")->getValue() > 0.5f, editortest::child<TruneButton> (*window.editor, "delayOn").getToggleState());
}

TEST (EditorReadOut, FormatsPerKnob)
{
    struct Case
    {
        const char* knob;
        float value;
        const char* text;
    };
    // Whole-number texts round halves to the even neighbour: 380.5 gives 380 and 30.5 gives 30,
    // but 31.5 gives 32. Texts with one decimal round halves away from zero: -12.25 gives -12.3
    // and 0.25 gives 0.3. The gate shows its decimal only when there is one, so -89.5 keeps it and
    // -89.0 does not.
    const Case cases[] = {
        { "input", 0.0f, "0.0 dB" },
        { "input", 0.1f, "+0.1 dB" },
        { "input", -0.1f, "-0.1 dB" },
        { "input", 0.04f, "0.0 dB" },
        { "boost", 0.049f, "+0.0 dB" },
        { "output", -12.25f, "-12.3 dB" },
        { "output", 6.0f, "+6.0 dB" },
        { "gate", -90.0f, "OFF" },
        { "gate", -89.75f, "OFF" }, // the chain's own threshold: the gate runs above it
        { "gate", -89.5f, "-89.5 dB" },
        { "gate", -89.0f, "-89 dB" },
        { "gate", -62.5f, "-62.5 dB" },
        { "gate", -60.0f, "-60 dB" },
        { "delayTime", 380.0f, "380 ms" },
        { "delayTime", 380.5f, "380 ms" },
        { "reverbDecay", 2.0f, "2.0 s" },
        { "reverbDecay", 0.25f, "0.3 s" },
        { "delayMix", 20.0f, "20 %" },
        { "delayFeedback", 30.5f, "30 %" },
        { "delayFeedback", 31.5f, "32 %" },
        { "reverbMix", 99.6f, "100 %" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (params::toText (*params::find (parameterRows, c.knob), c.value), juce::String (c.text)) << c.knob << " " << c.value;
}

TEST (EditorReadOut, EveryKnobReadsItsOwnParameter)
{
    Sandbox sandbox;
    Window window (sandbox);
    // No two texts in this table are equal, even among knobs with the same unit (30, 25 and 40 %),
    // so a knob wired to another's parameter shows a text that does not match its row.
    knobreadouts::expectEveryKnobReadsItsOwnParameter (*window.editor, window.processor.apvts,
                                                       { { "input", { -6.0, "-6.0 dB" } },
                                                         { "gate", { -60.0, "-60 dB" } },
                                                         { "boost", { 3.0, "+3.0 dB" } },
                                                         { "output", { 0.0, "0.0 dB" } },
                                                         { "delayTime", { 380.0, "380 ms" } },
                                                         { "delayFeedback", { 30.0, "30 %" } },
                                                         { "delayMix", { 25.0, "25 %" } },
                                                         { "reverbDecay", { 2.0, "2.0 s" } },
                                                         { "reverbMix", { 40.0, "40 %" } } });
}

TEST (EditorReadOut, PrettyNames)
{
    // Underscores become spaces, runs of them shrink to one and both ends are trimmed. A name made
    // of underscores alone therefore ends up empty, so a caller must be ready for an empty result.
    const std::pair<const char*, const char*> cases[] = {
        { "Clean_Amp__Lead", "Clean Amp Lead" },
        { "  _My_Pack_ ", "My Pack" },
        { "a____b", "a b" },
        { "plain", "plain" },
        { "___", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (prettyName (in), juce::String (out)) << in;
}

// Asking for a knob's menu must not look like an edit to the host, which may record gestures as
// automation. Each knob gets a right click and a ctrl-click, then a plain drag as the
// counter-check.
TEST (EditorLayout, RightClickOnAKnobSendsTheHostNoGestureAndKeepsTheValue)
{
    Sandbox sandbox;
    Window window (sandbox);
    for (int i = 0; i < KestruneEditor::numKnobs; ++i)
    {
        auto* parameter = window.processor.apvts.getParameter (editortest::knobIds[(size_t) i]);
        knobpress::GestureCounter gestures;
        parameter->addListener (&gestures);
        const float before = parameter->getValue();
        // Both presses use the same 60 as the plain drag below, which does make a gesture, so the
        // zero count is due to the modifiers and not to a press too small to matter.
        for (const auto mods : { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier) })
            knobpress::press (editortest::knob (*window.editor, i), mods, 60.0f);
        // A menu left open could take the next press, so menus are closed before the plain drag
        // and before the next knob.
        juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_EQ (gestures.begun + gestures.ended, 0) << editortest::knobIds[(size_t) i];
        EXPECT_EQ (parameter->getValue(), before) << editortest::knobIds[(size_t) i];

        // A plain drag is one gesture that moves the value.
        knobpress::press (editortest::knob (*window.editor, i), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 60.0f);
        // The counter is not reset, so exactly one begin and one end also relies on the menu
        // clicks having added none.
        EXPECT_EQ (gestures.begun, 1) << editortest::knobIds[(size_t) i];
        EXPECT_EQ (gestures.ended, 1) << editortest::knobIds[(size_t) i];
        // The counter lives for one pass of the loop while the parameter lives on, so it must be
        // removed before it goes out of scope or the parameter would call a dead listener.
        parameter->removeListener (&gestures);
    }
}
