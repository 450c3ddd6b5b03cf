// The guitar editor in-process with its processor: sizing, layout, read-outs, the style selector
// and its menus, the choosers, the library folder, callbacks outliving the editor, and the cached
// background.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <atomic>
#include <map>
#include <thread>
#include <optional>
#include <set>
#include <string>

#include "guitar/editor/GuitarEditor.h"
#include "guitar/plugin/PlayingStyle.h"
#include "tests/guitar/EditorTestSupport.h"
#include "plugin/Library.h"
#include "plugin/SettingsOptions.h"
#include "plugin/UserPresets.h"
#include "kit/Colours.h"
#include "kit/HostileSettings.h"
#include "kit/KnobPress.h"
#include "kit/KnobReadOuts.h"
#include "kit/StatusLine.h"

using editor_test::runMessageLoop;

namespace
{
// Takes the value in the parameter's own units, such as milliseconds, and scales it to the 0 to 1
// range that setValueNotifyingHost expects. The id has to exist, because the pointer is used
// without a check.
void setParameter (GuitarProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Reads the value back in plain units, the counterpart of setParameter. An unknown id would
// dereference null.
float valueOf (GuitarProcessor& processor, const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

// Without a stored width the processor's state is left as it is, so a fresh processor shows the
// default size. The editor refers to the processor, which therefore has to be declared first in a
// test so that it is destroyed last.
std::unique_ptr<GuitarEditor> openEditor (GuitarProcessor& processor, std::optional<int> storedWidth = std::nullopt)
{
    // The width has to be in the processor before the editor is built, since the tests check the
    // size the editor opens at.
    if (storedWidth.has_value())
        processor.setWindowWidth (*storedWidth);
    return std::make_unique<GuitarEditor> (processor);
}

// The widest editor this machine's display permits, so that expected widths hold on whatever
// screen the tests run. With no primary display the limit is the one for an absent area, 1600.
int displayLimit()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return truneui::maxEditorWidth (display != nullptr ? std::optional (display->userArea) : std::nullopt);
}

/** Texts of the ticked items, and every item's action by text (the last of equal texts). */
struct MenuContents
{
    // In menu order, with equal texts repeated, so two ticked presets of one name give two
    // entries.
    std::vector<juce::String> ticked;
    // Copies of the items' callbacks: they can still be called once the menu, or the editor that
    // made it, has gone. Looking up a missing text with at() throws and so fails the test.
    std::map<juce::String, std::function<void()>> actions;
    std::vector<juce::String> texts;
};

// Flattens a menu into plain data so that tests can check and trigger items without showing it.
// The iterator stays on the top level and does not descend into sub-menus.
MenuContents contents (const juce::PopupMenu& menu)
{
    MenuContents c;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Headers and separators are left out, so the counts in the tests cover selectable entries
        // alone.
        if (item.isSectionHeader || item.isSeparator)
            continue;
        c.texts.push_back (item.text);
        if (item.isTicked)
            c.ticked.push_back (item.text);
        // Assignment overwrites, which is why the last of several equal texts keeps its action.
        c.actions[item.text] = item.action;
    }
    return c;
}

/** User presets in the preset folder, removed again at the end. */
struct ScopedPresets
{
    // Saves the processor's present state under each name. Saving also makes that name the current
    // preset, so a test that wants to start from a style applies one afterwards. An empty list
    // writes nothing and leaves just the clean-up at the end.
    ScopedPresets (GuitarProcessor& processor, std::initializer_list<const char*> relativeNames)
    {
        for (const auto* name : relativeNames)
            EXPECT_NE (processor.saveUserPreset (folder.getChildFile (name)), juce::File());
    }
    // Removes the whole preset folder, including files a test added by itself. This relies on main
    // having pointed HOME at a temporary folder.
    ~ScopedPresets() { folder.deleteRecursively(); }
    // Initialised in the class, so it is set before the constructor's body uses it.
    juce::File folder = userpresets::folder ("Guitar");
};

// Compares colours rather than storage, so two separately built images can be equal. The size
// check comes first, which keeps every coordinate of the loops inside both images.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (GuitarEditor, WindowWidthIsStoredAndKeptWithinTheDisplayLimits)
{
    // An empty area is expected to count like no display at all, giving the full 1600 rather than
    // a width of zero.
    const juce::Rectangle<int> none, wide (0, 0, 1920, 1080), small (0, 0, 800, 600), huge (0, 0, 5000, 4000);
    struct Case
    {
        const juce::Rectangle<int>* area;
        int expected;
    };
    // The expected numbers agree with 85 % of the area at a ratio of 640 to 400. For 1920 x 1080
    // the height decides: 1080 * 0.85 * 1.6 = 1468.8, cut to 1468. For 800 x 600 the width
    // decides: 800 * 0.85 = 680. The huge area stops at 1600.
    for (const auto& c : { Case { nullptr, 1600 }, Case { &none, 1600 }, Case { &wide, 1468 }, Case { &small, 680 },
                           Case { &huge, 1600 } })
        EXPECT_EQ (truneui::maxEditorWidth (c.area != nullptr ? std::optional (*c.area) : std::nullopt), c.expected);

    const int f = displayLimit();
    // Many tests open at the design width of 640, so a smaller display limit would make their
    // expectations meaningless.
    ASSERT_GE (f, 640);
    // Zero, negative and too small widths rise to 480, an oversized one drops to the limit f, and
    // nothing stored gives 1056 where the display allows it. The row for 700 has no min(), so it
    // needs a display limit of at least 700.
    for (const auto& [stored, expected] : std::vector<std::pair<std::optional<int>, int>> { { std::nullopt, std::min (1056, f) },
                                                                                            { 0, std::min (480, f) },
                                                                                            { -5, std::min (480, f) },
                                                                                            { 300, std::min (480, f) },
                                                                                            { 5000, f },
                                                                                            { 700, 700 } })
    {
        // A new processor for each row, because the window width lives in its state and would
        // carry over from the row before.
        GuitarProcessor processor;
        auto editor = openEditor (processor, stored);
        const auto name = stored.has_value() ? std::to_string (*stored) : std::string ("none");
        EXPECT_EQ (editor->getWidth(), expected) << name;
        // Integer division cuts the fraction: a width of 700 gives 437, not 437.5.
        EXPECT_EQ (editor->getHeight(), expected * 400 / 640) << name;
        // Opening writes the corrected width back, so a stored 5000 or -5 does not survive in the
        // state.
        EXPECT_EQ (processor.getEditorState().windowWidth, expected) << name;

        editor->setSize (800, 500); // a host resize is remembered
        EXPECT_EQ (processor.getEditorState().windowWidth, 800);
    }
}

TEST (GuitarEditor, ChildrenSitAtTheirDesignRectanglesTimesTheScale)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor, 640);
    // The table below holds the design rectangles unscaled, which is right just at scale 1. Stop
    // here if the display forced another width.
    ASSERT_EQ (editor->getWidth(), 640);
    const std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> atDesignSize {
        { &editor_test::child<Fretboard> (*editor, "fretboard"), { 26, 56, 588, 76 } },
        { &editor_test::child<FlameLogo> (*editor, "logo"), { 2, 0, 306, 60 } },
        { &editor_test::child<TruneButton> (*editor, "presetPrev"), { 352, 11, 22, 22 } },
        { &editor_test::child<TruneButton> (*editor, "presetDisplay"), { 378, 7, 216, 30 } },
        { &editor_test::child<TruneButton> (*editor, "presetNext"), { 598, 11, 22, 22 } },
        { &editor_test::child<juce::HyperlinkButton> (*editor, "link"), { 244, 351, 70, 20 } },
        { &editor_test::child<TruneButton> (*editor, "pickupPrev"), { 28, 177, 20, 20 } },
        { &editor_test::child<TruneButton> (*editor, "pickupFace"), { 52, 172, 240, 30 } },
        { &editor_test::child<TruneButton> (*editor, "pickupNext"), { 296, 177, 20, 20 } },
        { &editor_test::child<TruneButton> (*editor, "lead"), { 28, 213, 56, 22 } },
        { &editor_test::child<TruneButton> (*editor, "chords"), { 88, 213, 66, 22 } },
        { &editor_test::child<TruneButton> (*editor, "legatoPrev"), { 162, 214, 20, 20 } },
        { &editor_test::child<TruneButton> (*editor, "legatoFace"), { 186, 209, 106, 30 } },
        { &editor_test::child<TruneButton> (*editor, "legatoNext"), { 296, 214, 20, 20 } },
        { &editor_test::knob (*editor, 0), { 28, 258, 54, 54 } },
        { &editor_test::knob (*editor, 3), { 262, 258, 54, 54 } },
        { &editor_test::knob (*editor, 4), { 359, 178, 50, 50 } },
        { &editor_test::knob (*editor, 9), { 551, 300, 50, 50 } },
    };
    for (const auto& [child, bounds] : atDesignSize)
        EXPECT_EQ (child->getBounds(), bounds) << child->getName();

    // Each edge is multiplied by 1.5: the fretboard's 26, 56, 588, 76 become 39, 84, 882, 114.
    // Knob 2 is missing from the table above; its design x is 276 / 1.5 = 184, two steps of 78
    // after knob 0 at 28.
    editor->setSize (960, 600); // s = 1.5
    EXPECT_EQ (editor_test::child<Fretboard> (*editor, "fretboard").getBounds(), juce::Rectangle<int> (39, 84, 882, 114));
    EXPECT_EQ (editor_test::knob (*editor, 0).getBounds(), juce::Rectangle<int> (42, 387, 81, 81));
    EXPECT_EQ (editor_test::knob (*editor, 2).getBounds(), juce::Rectangle<int> (276, 387, 81, 81));
    // Bounds alone are not enough for these buttons: they hold a scale of their own, which has to
    // follow a resize as well.
    for (auto* display : { &editor_test::child<TruneButton> (*editor, "pickupFace"), &editor_test::child<TruneButton> (*editor, "legatoFace"), &editor_test::child<TruneButton> (*editor, "presetDisplay") })
        EXPECT_FLOAT_EQ (display->scale, 1.5f);
    // Both flags start as true, so the check fails unless the call really clears them. The logo's
    // rectangle reaches down to y = 60 while the fretboard starts at 56, so a logo that took
    // clicks could take some meant for the strip they share.
    bool self = true, children = true;
    editor_test::child<FlameLogo> (*editor, "logo").getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
}

TEST (GuitarEditor, KnobReadOuts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The rows sit where formatting changes: 160.4 and 79.6 round to whole milliseconds, a strum
    // of 0 reads OFF while 0.5 keeps its decimal, -0.03 dB must not show as "-0.0 dB", positive
    // gain gets a plus sign, and one semitone is singular.
    for (const auto& c : { Case { "bendTime", 160.4f, "160 ms" }, Case { "strum", 0.0f, "OFF" }, Case { "strum", 0.5f, "0.5 ms" },
                           Case { "strum", 12.0f, "12.0 ms" }, Case { "release", 79.6f, "80 ms" }, Case { "mute", 0.0f, "OFF" },
                           Case { "mute", 35.0f, "35 %" }, Case { "vibDepth", 0.0f, "OFF" }, Case { "vibDepth", 35.0f, "35 cents" },
                           Case { "vibRate", 5.4f, "5.4 Hz" }, Case { "vibDelay", 350.0f, "350 ms" }, Case { "tone", 100.0f, "100 %" },
                           Case { "volume", 0.0f, "0.0 dB" }, Case { "volume", -0.03f, "0.0 dB" }, Case { "volume", 3.0f, "+3.0 dB" },
                           Case { "volume", -6.0f, "-6.0 dB" }, Case { "wheelRange", 1.0f, "1 semitone" }, Case { "wheelRange", 2.0f, "2 semitones" } })
        EXPECT_EQ (params::toText (*params::find (guitar::parameterRows, c.id), c.value), c.text) << c.id << " " << c.value;
}

TEST (GuitarEditor, EveryKnobReadsItsOwnParameter)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor);
    // The ten texts all differ, so a knob attached to the wrong parameter cannot pass by showing
    // its neighbour's text.
    knobreadouts::expectEveryKnobReadsItsOwnParameter (*editor, processor.apvts,
                                                       { { "bendTime", { 160.0, "160 ms" } },
                                                         { "strum", { 12.0, "12.0 ms" } },
                                                         { "release", { 80.0, "80 ms" } },
                                                         { "mute", { 35.0, "35 %" } },
                                                         { "vibDepth", { 35.0, "35 cents" } },
                                                         { "vibRate", { 5.4, "5.4 Hz" } },
                                                         { "vibDelay", { 350.0, "350 ms" } },
                                                         { "tone", { 90.0, "90 %" } },
                                                         { "volume", { -6.0, "-6.0 dB" } },
                                                         { "wheelRange", { 1.0, "1 semitone" } } });
}

TEST (GuitarEditor, StyleArrowsRingThroughStylesThenUserPresets)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor);
    const auto program = [&] { return processor.getCurrentProgram(); };
    const auto preset = [&] { return processor.getEditorState().presetName; };
    // Calls the click handler directly, without mouse events, then runs the message loop so that
    // changes the click has posted are in place before the test looks.
    const auto press = [&] (TruneButton& b) {
        b.onClick();
        runMessageLoop();
    };

    // Without presets the arrows wrap within the sixteen styles.
    press (editor_test::child<TruneButton> (*editor, "presetPrev"));
    // A new processor is at style 0, so one step back lands on the last style, 15.
    EXPECT_EQ (program(), 15);
    press (editor_test::child<TruneButton> (*editor, "presetNext"));
    EXPECT_EQ (program(), 0);

    {
        // The ring now has 19 places: styles 0 to 15, then A, B and C.
        const ScopedPresets presets (processor, { "A.ktpreset", "B.ktpreset", "C.ktpreset" });
        // Saving the presets left the last one current. Applying a style clears the preset name
        // and puts the ring at place 15, right before A.
        processor.applyStyle (15);
        runMessageLoop();
        press (editor_test::child<TruneButton> (*editor, "presetNext"));
        EXPECT_EQ (preset(), "A");
        EXPECT_EQ (program(), 15); // loading a preset keeps the program index
        press (editor_test::child<TruneButton> (*editor, "presetNext"));
        press (editor_test::child<TruneButton> (*editor, "presetNext"));
        EXPECT_EQ (preset(), "C");
        press (editor_test::child<TruneButton> (*editor, "presetNext"));
        EXPECT_EQ (program(), 0);
        // Going from C past the end returns to style 0, and the preset name has to be emptied or
        // the read-out would still show C.
        EXPECT_EQ (preset(), "");
        press (editor_test::child<TruneButton> (*editor, "presetPrev"));
        EXPECT_EQ (preset(), "C");
    }
    {
        // Equal names in two sub-folders: both ticked, and the arrows go on from the later one.
        const ScopedPresets presets (processor, { "a/Same.ktpreset", "b/Same.ktpreset", "c/Z.ktpreset" });
        // The state holds a preset's name and not its path, so the two files called Same cannot be
        // told apart. Going on from the first of them would find Same again and stay stuck; going
        // on from the later one reaches Z.
        processor.loadUserPreset (presets.folder.getChildFile ("a/Same.ktpreset"));
        const auto menu = contents (editor->styles().makeMenu());
        EXPECT_EQ (menu.ticked, (std::vector<juce::String> { "Same", "Same" }));
        press (editor_test::child<TruneButton> (*editor, "presetNext"));
        EXPECT_EQ (preset(), "Z");
    }
}

TEST (GuitarEditor, StyleReadOutAndMenuShowThePresetOrTheStyle)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor);
    // Saved after the editor has opened: the menu is built anew on each makeMenu call, so it has
    // to list presets that appeared meanwhile.
    const ScopedPresets presets (processor, { "Warm.ktpreset", "Crisp.ktpreset" });

    processor.applyStyle (3);
    runMessageLoop();
    // Ticking by hand refreshes the read-out at once, so the test does not wait for a timer.
    editor->tick();
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "presetDisplay").text, guitar::styles[3].title);
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "presetDisplay").caption, "Playing style");
    EXPECT_EQ (contents (editor->styles().makeMenu()).ticked, (std::vector<juce::String> { guitar::styles[3].title }));

    // The checks after the click build a new menu, because these contents are a snapshot with the
    // ticks of the moment they were taken.
    auto menu = contents (editor->styles().makeMenu());
    menu.actions.at ("Warm")();
    editor->tick();
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "presetDisplay").text, "Warm");
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "presetDisplay").caption, "Your preset");
    EXPECT_EQ (contents (editor->styles().makeMenu()).ticked, (std::vector<juce::String> { "Warm" }));

    // Picking the style that is already current applies its values again.
    setParameter (processor, "bendTime", 500.0f);
    // Loading Warm left the program index at 3, so this picks the index that is already set. It
    // must not be skipped as no change: the bend time of 500 has to give way to the style's value,
    // and the preset caption to the style's.
    contents (editor->styles().makeMenu()).actions.at (guitar::styles[3].title)();
    runMessageLoop();
    editor->tick();
    // The value has been through the 0 to 1 range and back, so it is compared with a tolerance.
    EXPECT_NEAR (valueOf (processor, "bendTime"), guitar::styles[3].bendTime, 0.5f);
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "presetDisplay").caption, "Playing style");

    const auto texts = contents (editor->styles().makeMenu()).texts;
    // Sixteen styles, the two presets saved above and three further entries, of which the folder
    // entry is the last.
    EXPECT_EQ (texts.size(), 16u + 2u + 3u);
    EXPECT_EQ (texts.back(), "Open presets folder");
}

TEST (GuitarEditor, ChoosersWrapTickAndTheModeButtonsFollowTheParameter)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor);

    // Pickup 4 is the last of five, so the next arrow has to wrap to 0. There is no message loop
    // or tick between these lines: the face must follow the parameter at once when it changes on
    // this thread.
    setParameter (processor, "pickup", 4.0f);
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "pickupFace").text, "Bridge");
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "pickupFace").caption, "Pickup");
    editor_test::child<TruneButton> (*editor, "pickupNext").onClick();
    EXPECT_EQ (valueOf (processor, "pickup"), 0.0f);
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "pickupFace").text, "Neck");

    setParameter (processor, "legato", 0.0f);
    // The same wrap in the other direction: one before 0 is 2, the last of three legato kinds.
    editor_test::child<TruneButton> (*editor, "legatoPrev").onClick();
    EXPECT_EQ (valueOf (processor, "legato"), 2.0f);
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "legatoFace").text, "Slide");
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "legatoFace").caption, "When keys overlap");

    const auto pickupMenu = contents (editor->pickup().makeMenu());
    // Five pickups and the entry for the library folder.
    EXPECT_EQ (pickupMenu.texts.size(), 6u);
    EXPECT_EQ (pickupMenu.texts.back(), "Set library folder...");
    EXPECT_EQ (pickupMenu.ticked, (std::vector<juce::String> { "Neck" }));
    auto legatoMenu = contents (editor->legato().makeMenu());
    EXPECT_EQ (legatoMenu.texts, (std::vector<juce::String> { "Hammer-on", "Bend", "Slide" }));
    legatoMenu.actions.at ("Bend")();
    EXPECT_EQ (valueOf (processor, "legato"), 1.0f);

    // Mode 1 is chords and 0 is lead. Both buttons are checked each time, since exactly one of
    // them should be lit whether the change came from the parameter or from a click.
    setParameter (processor, "mode", 1.0f);
    EXPECT_TRUE (editor_test::child<TruneButton> (*editor, "chords").getToggleState());
    EXPECT_FALSE (editor_test::child<TruneButton> (*editor, "lead").getToggleState());
    editor_test::child<TruneButton> (*editor, "lead").onClick();
    EXPECT_EQ (valueOf (processor, "mode"), 0.0f);
    EXPECT_TRUE (editor_test::child<TruneButton> (*editor, "lead").getToggleState());
    EXPECT_FALSE (editor_test::child<TruneButton> (*editor, "chords").getToggleState());
}

/** KESTRUNE_LIBRARY unset while it lives, so that the settings file's choice counts. */
struct WithoutLibraryVariable
{
    // The initialiser runs before the constructor's body, so the value is already copied into a
    // String when the variable is unset. Keeping the pointer from getenv instead would not do, as
    // it need not stay valid after that.
    const juce::String previous { std::getenv ("KESTRUNE_LIBRARY") };
    WithoutLibraryVariable() { unsetenv ("KESTRUNE_LIBRARY"); }
    ~WithoutLibraryVariable() { setenv ("KESTRUNE_LIBRARY", previous.toRawUTF8(), 1); }
};

TEST (GuitarEditor, ChoosingTheLibraryFolderStoresItAndReloadsTheBank)
{
    // Declared before the processors and outside the loop, so that the variable is absent for as
    // long as either of them may look for its library.
    const WithoutLibraryVariable noVariable;
    for (const bool guitarOnly : { false, true })
    {
        SCOPED_TRACE (guitarOnly ? "a library of the guitar's samples alone" : "a library with the effect's folders too");
        GuitarProcessor processor;
        auto editor = openEditor (processor);
        // Loading finishes on its own time, so wait for the first search to fail. Otherwise the
        // later wait for loaded might not show that the choice of folder caused the load.
        ASSERT_TRUE (editor_test::waitForStatus (processor, GuitarProcessor::LoadStatus::notFound));
        const auto searched = processor.getSampleRoot().getFullPathName();
        EXPECT_TRUE (editor->statusText (GuitarProcessor::LoadStatus::notFound).contains (searched));

        const editor_test::ScopedLibrary library (false);
        library.writeSamples();
        // Leaves the guitar's samples alone in the library: such a folder has to be accepted too.
        if (guitarOnly)
            ASSERT_TRUE (library.root.getChildFile ("amps").deleteRecursively());
        editor->libraryFolderChosen (library.root.getChildFile ("no such folder")); // changes nothing
        // A refused folder must not even create the settings file, and the load status has to stay
        // as it was.
        EXPECT_FALSE (settingsFile().existsAsFile());
        EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::notFound);

        editor->libraryFolderChosen (library.root);
        // Opens a second PropertiesFile on the same path, which shows that the choice has reached
        // the disk and not just the editor's memory.
        EXPECT_EQ (juce::PropertiesFile (settingsOptions()).getValue ("libraryRoot"), library.root.getFullPathName());
        ASSERT_TRUE (editor_test::waitForStatus (processor, GuitarProcessor::LoadStatus::loaded));
        // The samples are looked for in a sub-folder of the chosen library, so the sample root
        // lies below the stored folder and is not equal to it.
        EXPECT_TRUE (processor.getSampleRoot().isAChildOf (library.root));
        // The next round expects to start with notFound and without a settings file, so this
        // round's choice has to go.
        settingsFile().deleteFile();
    }
}

#ifdef __linux__
TEST (GuitarEditor, TicksDoNotReadTheSettingsFile)
{
    const WithoutLibraryVariable noVariable;
    // The settings name a library without samples: the status line names the folder searched.
    const editor_test::ScopedLibrary library (false);
    // A guitar folder with nothing in it: the library is there to be searched, but the load ends
    // in notFound.
    library.root.getChildFile ("guitar").createDirectory();
    {
        // The block lets go of the settings before the processor is made. saveIfNeeded writes at
        // once and reports failure, so the processor is sure to find the value on disk.
        const auto settings = openSettings();
        ASSERT_NE (settings, nullptr);
        settings->setValue ("libraryRoot", library.root.getFullPathName());
        ASSERT_TRUE (settings->saveIfNeeded());
    }
    GuitarProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_TRUE (editor_test::waitForStatus (processor, GuitarProcessor::LoadStatus::notFound));
    editor->tick();
    const auto& status = editor_test::child<StatusLine> (*editor, "status");
    EXPECT_TRUE (status.getText().contains (library.root.getFullPathName())) << status.getText();

    // Every opening of the file while the editor ticks, as the system reports it (closings are
    // watched too, or the system would report a run of openings as one).
    const int watcher = ::inotify_init1 (IN_NONBLOCK);
    ASSERT_GE (watcher, 0);
    // The watch starts after the editor has opened and ticked once, so the reads needed for
    // opening are not counted.
    ASSERT_GE (::inotify_add_watch (watcher, settingsFile().getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    for (int i = 0; i < 100; ++i)
        editor->tick();
    int opened = 0;
    // Aligned for inotify_event, because the bytes are read through a pointer of that type.
    alignas (inotify_event) char events[4096];
    // One read can return several events, so the outer loop empties the queue and the inner one
    // walks through the buffer.
    for (ssize_t n; (n = ::read (watcher, events, sizeof (events))) > 0;)
        for (ssize_t at = 0; at < n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + at);
            opened += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            // Records vary in length: a fixed header followed by len bytes of name. Stepping by
            // the header alone would go wrong as soon as a name is present.
            at += (ssize_t) (sizeof (inotify_event) + event->len);
        }
    ::close (watcher);
    EXPECT_EQ (opened, 0);
    // The text must still be right after 100 ticks; a status line that avoided the file by going
    // stale would not pass.
    EXPECT_EQ (status.getText(), editor->statusText (GuitarProcessor::LoadStatus::notFound));
    settingsFile().deleteFile();
}
#endif

TEST (GuitarEditor, MenuActionsAfterTheEditorIsGoneDoNothing)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor);
    // The actions are copied out while the editor lives, and reset() below destroys it. This
    // stands for a menu still open when the host closes the window.
    auto styleMenu = contents (editor->styles().makeMenu());
    auto pickupMenu = contents (editor->pickup().makeMenu());
    editor.reset();

    // Runs what is left of both menus. Items without an action are passed over, since calling an
    // empty std::function throws.
    for (auto* menu : { &styleMenu, &pickupMenu })
        for (auto& [text, action] : menu->actions)
            if (text != "Open presets folder" && action)
                action();
    runMessageLoop();
    // Nothing in this test sets the program or the pickup, so 0 and 4 are the values a new
    // processor starts with. A callback that still worked would have moved them or written the
    // settings file.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (valueOf (processor, "pickup"), 4.0f);
    EXPECT_FALSE (settingsFile().existsAsFile());
}

TEST (GuitarEditor, BackgroundIsBuiltOncePerSizeAndAlwaysTheSame)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor, 640);
    (void) editor_test::snapshot (*editor);
    // The copy shares its pixel data by reference count and keeps it alive. That makes the pointer
    // comparisons below sound: a rebuilt background cannot happen to get the same address.
    const auto first = editor->getBackground();
    (void) editor_test::snapshot (*editor);
    // The same storage, not just equal colours, shows that the second painting did not build the
    // picture again.
    EXPECT_EQ (editor->getBackground().getPixelData(), first.getPixelData());

    editor->setSize (720, 450);
    (void) editor_test::snapshot (*editor);
    EXPECT_NE (editor->getBackground().getPixelData(), first.getPixelData());
    EXPECT_EQ (editor->getBackground().getBounds(), juce::Rectangle<int> (0, 0, 720, 450));

    auto other = openEditor (processor, 640);
    (void) editor_test::snapshot (*other);
    // Compared by pixel, because another editor may hold its own image. The drawing, grain
    // included, has to come out the same each time.
    EXPECT_TRUE (samePixels (other->getBackground(), first));
}

TEST (GuitarEditor, LibraryPictureGoesUnderThePanelsPngFirst)
{
    // Where no panel covers the background: between the PLAYING and VIBRATO panels, low down.
    const auto gap = [] (const juce::Image& image) { return image.getPixelAt (332, 330); };
    struct Case
    {
        bool png, pngIsFolder, jpeg;
        const char* expected; // "red", "blue" or "ember"
    };
    // The first row has both pictures, so the PNG must win. In the second a folder bears the PNG's
    // name and must not count as a picture, which leaves the JPEG. The third has neither and shows
    // the drawn background.
    for (const auto& c : { Case { true, false, true, "red" }, Case { false, true, true, "blue" },
                           Case { false, false, false, "ember" } })
    {
        // Made before the processor and the editor, so that the pictures are in place when the
        // editor looks for them.
        const editor_test::ScopedLibrary library;
        if (c.png)
            library.writePicture ("guitar.png", juce::Colours::red);
        if (c.pngIsFolder)
            library.root.getChildFile ("art/guitar.png").createDirectory();
        if (c.jpeg)
            library.writePicture ("guitar.jpg", juce::Colours::blue);

        GuitarProcessor processor;
        auto editor = openEditor (processor, 640);
        // The picture is not shown at full strength, so the checks below use bounds on the red and
        // blue channels instead of exact colours.
        const auto pixel = gap (editor_test::snapshot (*editor));
        const juce::String expected (c.expected);
        if (expected == "red")
            EXPECT_TRUE (pixel.getRed() > 120 && pixel.getBlue() < 40) << pixel.toString();
        else if (expected == "blue")
            EXPECT_TRUE (pixel.getBlue() > 120 && pixel.getRed() < 40) << pixel.toString();
        else
            EXPECT_TRUE (pixel.getRed() > pixel.getBlue() + 10 && pixel.getBlue() < 60) << pixel.toString();

        if (expected != "ember") // the vignette darkens the corners
        {
            // The last pixel of a 640 x 400 image. The pictures are pure red or blue with a
            // channel of 255, so a value below 140 can only come from darkening.
            const auto corner = editor->getBackground().getPixelAt (639, 399);
            EXPECT_LT (std::max (corner.getRed(), corner.getBlue()), 140) << corner.toString();
        }
    }
}

TEST (GuitarEditor, ReadOutFollowsStatesAHostRestoresOnAnotherThread)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor, 640);
    // Two saved states that differ in the preset name, so the read-out tells which one was
    // restored last.
    std::vector<juce::MemoryBlock> chunks (2);
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        // Each name is set before its state is captured. Afterwards the processor itself is left
        // with the second name, so the first tick below finds one of the two allowed texts even if
        // the thread has not begun.
        processor.setStateProperty ("presetName", i == 0 ? "First take" : "Second take");
        processor.getStateInformation (chunks[i]);
    }

    std::atomic<bool> done { false };
    // Plays the host that restores states off the message thread. The last round is i = 1999,
    // which is odd, so the state left at the end is chunks[1], "Second take".
    std::thread host ([&] {
        for (int i = 0; i < 2000; ++i)
            processor.setStateInformation (chunks[(size_t) i % 2].getData(), (int) chunks[(size_t) i % 2].getSize());
        done = true;
    });
    while (! done)
    {
        // Either name is right while the states alternate; an empty or mixed text would mean the
        // editor had read a half-replaced state.
        editor->tick();
        EXPECT_TRUE (editor_test::child<TruneButton> (*editor, "presetDisplay").text == "First take" || editor_test::child<TruneButton> (*editor, "presetDisplay").text == "Second take")
            << editor_test::child<TruneButton> (*editor, "presetDisplay").text;
        editor->resized(); // stores the width while the tree is being replaced
    }
    // Joined before the final check, and before the chunks and the flag the thread uses by
    // reference go out of scope.
    host.join();
    runMessageLoop();
    editor->tick();
    EXPECT_EQ (editor_test::child<TruneButton> (*editor, "presetDisplay").text, "Second take");
}

TEST (GuitarEditor, PresetFilesKeepTheWindowAndTheStyleOutOfTheFile)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor, 700);
    processor.applyStyle (5);
    runMessageLoop();
    const ScopedPresets presets (processor, {});
    setParameter (processor, "bendTime", 321.0f);

    // The extension is forced: Lead.xml has to arrive on disk as Lead.ktpreset.
    ASSERT_NE (processor.saveUserPreset (presets.folder.getChildFile ("Lead.xml")), juce::File());
    const auto file = presets.folder.getChildFile ("Lead.ktpreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs taken out no line feed may remain, which rules out a file with mixed
    // line ends.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_FALSE (text.contains ("windowWidth") || text.contains ("program"));
    EXPECT_EQ (processor.getEditorState().presetName, "Lead");

    // Another style changes the program and replaces the preset's name, so the checks after
    // loading show what the file brings back and what it leaves alone.
    processor.applyStyle (2);
    runMessageLoop();
    processor.loadUserPreset (file);
    EXPECT_EQ (valueOf (processor, "bendTime"), 321.0f);
    // The file was saved under style 5, but the program stays at 2, the one in force when the
    // preset was loaded.
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_EQ (processor.getEditorState().windowWidth, 700);
    EXPECT_EQ (processor.getEditorState().presetName, "Lead");

    // Anything but a guitar state is ignored.
    const auto foreign = presets.folder.getChildFile ("Amp.ktpreset");
    // Well-formed XML with a parameter the guitar knows, but under another root tag. Had it been
    // taken, the bend time would be 40.
    ASSERT_TRUE (foreign.replaceWithText ("<Kestrune bendTime=\"40\"/>"));
    processor.loadUserPreset (foreign);
    EXPECT_EQ (valueOf (processor, "bendTime"), 321.0f);
    EXPECT_EQ (processor.getEditorState().presetName, "Lead");
}

TEST (GuitarEditor, SavingOverAPresetTheForcedExtensionNamesAsksFirst)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor, 640);
    const auto folder = userpresets::folder ("Guitar");
    ASSERT_TRUE (folder.createDirectory());
    // "Crunch 1.7" becomes "Crunch 1.ktpreset": the name of a preset the chooser never asked about.
    const auto existing = folder.getChildFile ("Crunch 1.ktpreset");
    ASSERT_TRUE (existing.replaceWithText ("<keep me/>"));
    int questions = 0;
    bool answer = false;
    // Takes the place of the question to the user and replies at once with the current answer,
    // counting how often it was asked. The file it is given must be the one that would be
    // overwritten, not the name that was typed.
    editor->styles().askToReplace = [&] (const juce::File& file, std::function<void (bool)> reply) {
        EXPECT_EQ (file, existing);
        ++questions;
        reply (answer);
    };

    // The part after the last dot counts as an extension, so ".7" is replaced and the name falls
    // on the existing file.
    editor->styles().saveChosen (folder.getChildFile ("Crunch 1.7"));
    EXPECT_EQ (questions, 1);
    EXPECT_EQ (existing.loadFileAsString(), "<keep me/>") << "Cancel leaves the file as it was";

    answer = true;
    editor->styles().saveChosen (folder.getChildFile ("Crunch 1.7"));
    EXPECT_EQ (questions, 2);
    // After a yes the placeholder text has to be gone, which shows that the preset was really
    // written.
    EXPECT_NE (existing.loadFileAsString(), "<keep me/>");

    // A name the chooser asked about itself is written without a second question.
    editor->styles().saveChosen (existing);
    EXPECT_EQ (questions, 2);
    folder.deleteRecursively();
}

TEST (GuitarEditor, RightClickOnAKnobOrChooserSendsTheHostNoGesture)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor, 640);
    for (int i = 0; i < GuitarEditor::numKnobs; ++i)
    {
        auto& knob = editor_test::knob (*editor, i);
        // A knob's component ID is the id of its parameter, which ties the two together here.
        auto* parameter = processor.apvts.getParameter (knob.getComponentID());
        ASSERT_NE (parameter, nullptr) << knob.getComponentID();
        knobpress::GestureCounter gestures;
        parameter->addListener (&gestures);
        const float before = parameter->getValue();
        // Two ways to ask for a context menu: the right button, and Ctrl with the left button as
        // on a Mac.
        for (const auto mods : { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier) })
            knobpress::press (knob, mods, 60.0f);
        // A menu left open could take the next press, which is meant for the knob.
        juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_EQ (gestures.begun + gestures.ended, 0) << knob.getComponentID();
        EXPECT_EQ (parameter->getValue(), before) << knob.getComponentID();

        // The cross-check: a plain left press must count exactly one begin and one end, otherwise
        // the zeros above could come from a counter that hears nothing.
        knobpress::press (knob, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 60.0f);
        EXPECT_EQ (gestures.begun, 1) << knob.getComponentID();
        EXPECT_EQ (gestures.ended, 1) << knob.getComponentID();
        // The counter lives for one round of the loop, so it has to be removed before it goes, or
        // the parameter would keep a dangling pointer.
        parameter->removeListener (&gestures);
    }
}

TEST (GuitarEditor, OpensOverADamagedSettingsFileAndLeavesItAlone)
{
    for (const auto& [name, bytes] : hostile::settingsFiles)
    {
        SCOPED_TRACE (name);
        const auto file = settingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        {
            // Declared first in the block and so destroyed last: it also covers the closing of the
            // editor and the processor.
            const hostile::Watchdog watchdog ("the guitar's editor over a damaged settings file: " + name, 10);
            GuitarProcessor processor;
            auto editor = openEditor (processor, 640);
            editor->tick();
            (void) editor_test::snapshot (*editor);
            EXPECT_EQ (editor_test::child<juce::HyperlinkButton> (*editor, "link").getURL().toString (false), "https://pellatro.com");
            const editor_test::ScopedLibrary library (false);
            // Choosing a folder would normally store it. Over a damaged file it must write
            // nothing, so that the user's bytes stay as they were.
            editor->libraryFolderChosen (library.root);
        }
        // Read after the block has ended, so that anything written while the editor and the
        // processor close would show too.
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        // The string is built with an explicit length, so zero bytes in the damaged data are
        // compared and do not cut it short.
        EXPECT_EQ (std::string (static_cast<const char*> (after.getData()), after.getSize()), bytes);
        file.deleteFile();
    }
}

TEST (GuitarEditor, CaptionsAreWholeAndTheBackgroundOpaque)
{
    GuitarProcessor processor;
    // The smallest width, the design width, the default and the widest this display allows. The
    // default is listed without a cap, so the display has to permit 1056.
    for (const int width : { 480, 640, 1056, displayLimit() })
    {
        auto editor = openEditor (processor, width);
        ASSERT_EQ (editor->getWidth(), width);
        // The legato chooser's caption fits its face at every size.
        auto& face = editor_test::child<TruneButton> (*editor, "legatoFace");
        const float s = (float) width / 640.0f;
        const auto caption = face.caption.toUpperCase();
        EXPECT_EQ (caption, "WHEN KEYS OVERLAP");
        // The font is fitted to the face less 16 design units, and the text may then measure up to
        // the face less 14. At 640 the face is 106 wide: 90 is offered and 92 allowed, a little
        // room for rounding in the font's size.
        EXPECT_LE (TruneButton::captionFont (caption, (float) face.getWidth() - 16.0f * s, s).getStringWidthFloat (caption),
                   (float) face.getWidth() - 14.0f * s)
            << width;

        // The grain keeps every pixel of the opaque editor opaque.
        (void) editor_test::snapshot (*editor);
        // Reads the pixels straight from the image's memory, which suits a scan this large. Every
        // third row is looked at, in full width.
        const juce::Image::BitmapData data (editor->getBackground(), juce::Image::BitmapData::readOnly);
        int notOpaque = 0;
        for (int y = 0; y < data.height; y += 3)
            for (int x = 0; x < data.width; ++x)
                notOpaque += data.getPixelColour (x, y).getAlpha() != 255;
        EXPECT_EQ (notOpaque, 0) << width;
    }
}

TEST (GuitarEditor, MakerLinkIsThePalettesAccentAndFollowsTheSettings)
{
    const auto file = settingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // Written before the processor and the editor exist, in the XML form PropertiesFile reads, so
    // that the link is built from it.
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"makerSite\" val=\"https://example.org/maker\"/>\n</PROPERTIES>\n"));
    {
        GuitarProcessor processor;
        auto editor = openEditor (processor, 640);
        auto& link = editor_test::child<juce::HyperlinkButton> (*editor, "link");
        EXPECT_EQ (link.getURL().toString (false), "https://example.org/maker");
        EXPECT_EQ (link.findColour (juce::HyperlinkButton::textColourId), colours::flame);
        // The setting changes where the link leads but not its label.
        EXPECT_EQ (link.getButtonText(), "pellatro.com");
    }
    file.deleteFile();
}

TEST (GuitarEditor, ARefusedPresetFileIsExplainedUntilAStyleIsChosen)
{
    GuitarProcessor processor;
    auto editor = openEditor (processor);
    const ScopedPresets presets (processor, {});
    const auto huge = presets.folder.getChildFile ("Huge.ktpreset");
    // The empty preset list wrote nothing, so the folder has to be made before a file can go into
    // it.
    ASSERT_TRUE (presets.folder.createDirectory());
    // 10 << 20 is 10485760 characters of x; the 31 characters of markup around them bring the file
    // to the 10485791 bytes the message names. The root tag is the guitar's own, so it is the size
    // that gets the file refused.
    ASSERT_TRUE (huge.replaceWithText ("<KestruneGuitar presetName=\"" + juce::String::repeatedString ("x", 10 << 20) + "\"/>"));
    // Ticks first, since the status line shows what the last tick put there.
    const auto status = [&] {
        editor->tick();
        return editor_test::child<StatusLine> (*editor, "status").getText();
    };

    editor->styles().loadChosen (huge);
    EXPECT_EQ (status(), "Huge.ktpreset is too large for a preset (10485791 bytes; a Kestrune Guitar preset is at most 1048576 bytes)");

    // Choosing a style has to clear the message. The check after it asks just that this text is
    // gone, because the status line may then have something else to say, for instance about the
    // samples.
    contents (editor->styles().makeMenu()).actions.at (guitar::styles[2].title)();
    runMessageLoop();
    EXPECT_NE (status(), "Huge.ktpreset is too large for a preset (10485791 bytes; a Kestrune Guitar preset is at most 1048576 bytes)");
}
