// The slot and preset menus item by item, stepping through a folder and through the rigs, and
// what each file chooser does when it closes (or closes after the window went away).

#include "EditorTestSupport.h"

#include "amp/plugin/FactoryRigs.h"
#include "plugin/SettingsOptions.h"
#include "plugin/UserPresets.h"

#include <thread>

using editortest::describe;
using editortest::item;
using editortest::Sandbox;
using editortest::Window;
using Lines = std::vector<std::string>;

namespace
{
/** Two amp packs (one of real captures), a pedal pack and a cabinet pack. */
struct PackLibrary : Sandbox
{
    // The files are made before a Window is opened on the library. Fuzz lies under amps like the
    // other two packs, yet the menus list it among the pedal captures: the true flag decides that,
    // not the folder.
    PackLibrary()
    {
        a = capture ("amps/Clean_Pack/a.nam");
        b = capture ("amps/Clean_Pack/b.nam", 0.5f);
        placeholder ("amps/Drive/x.nam");
        placeholder ("amps/Fuzz/p.nam", true);
        placeholder ("cabs/Room/c.wav");
    }
    juce::File a, b;
};

// The result refers into the menu passed in, so that menu must outlive it; a temporary is fine
// within one expression. An item without a submenu gives the shared empty menu, so a comparison
// fails with a readable difference instead of following a null pointer.
const juce::PopupMenu& submenu (const juce::PopupMenu& menu, const juce::String& text)
{
    const auto& found = item (menu, text);
    static const juce::PopupMenu none;
    return found.subMenu != nullptr ? *found.subMenu : none;
}

// The names are stored as UTF-8 bytes and must be decoded as such to match the text in menus and
// displays. The index is not checked: it must lie within the list of factory rigs.
const juce::String rigTitle (int i) { return juce::String::fromUTF8 (getFactoryRigs()[(size_t) i].name.c_str()); }
} // namespace

TEST (EditorSlotMenu, StructurePerSlotWithTicks)
{
    PackLibrary library;
    Window window (library);
    auto& e = *window.editor;
    e.load (KestruneProcessor::amp, library.a);
    ASSERT_EQ (window.slot (1), library.a.getFullPathName()) << window.processor.lastError.get();

    // These entries end the menu of all three slots. The helper below takes the head by value and
    // appends to its own copy, so each expectation spells out just the part that differs.
    const Lines tail = { "---", "Browse for a file...", "Set library folder...", "Find more captures online...", "Rescan library" };
    const auto with = [&] (Lines head) {
        head.insert (head.end(), tail.begin(), tail.end());
        return head;
    };

    const auto ampMenu = e.buildSlotMenu (KestruneProcessor::amp);
    // A tick climbs from the file to its pack, so the loaded amp can be found without opening each
    // submenu. The number in brackets counts the files in the pack, here a and b.
    EXPECT_EQ (describe (ampMenu), with ({ "None", "---", "Clean_Pack  (2) > [x]", "Drive  (1) >", "---", "Pedal captures >" }));
    EXPECT_EQ (describe (submenu (ampMenu, "Clean_Pack  (2)")), (Lines { "a [x]", "b" }));
    EXPECT_EQ (describe (submenu (ampMenu, "Pedal captures")), (Lines { "Fuzz  (1) >" }));

    const auto pedalMenu = e.buildSlotMenu (KestruneProcessor::pedal);
    EXPECT_EQ (describe (pedalMenu), with ({ "None [x]", "---", "Fuzz  (1) >", "---", "Amp captures >" }));
    EXPECT_EQ (describe (submenu (pedalMenu, "Amp captures")), (Lines { "Clean_Pack  (2) >", "Drive  (1) >" }))
        << "the amp file is ticked only in the amp slot's menu";

    // The cabinet slot has no cross submenu: captures cannot go there, so its packs are followed
    // directly by the common tail.
    EXPECT_EQ (describe (e.buildSlotMenu (KestruneProcessor::cab)), with ({ "None [x]", "---", "Room  (1) >" }));

    // Items act: another file of the pack loads, "None" empties the slot.
    const auto& bItem = item (submenu (ampMenu, "Clean_Pack  (2)"), "b");
    ASSERT_TRUE (bItem.action != nullptr);
    bItem.action();
    EXPECT_EQ (window.slot (1), library.b.getFullPathName());
    EXPECT_EQ (editortest::slotCard (e, 1).file.text, "b");
    // The menu is built afresh here, and the temporary lives until the action has returned.
    item (e.buildSlotMenu (KestruneProcessor::amp), "None").action();
    EXPECT_TRUE (window.slot (1).isEmpty());
    EXPECT_EQ (editortest::slotCard (e, 1).file.text, "Click to choose");

    // An amp capture goes into the pedal slot through the cross submenu.
    item (submenu (submenu (e.buildSlotMenu (KestruneProcessor::pedal), "Amp captures"), "Clean_Pack  (2)"), "a").action();
    // The slot the menu was built for decides where the file goes, not the kind of capture: the
    // amp capture lands in slot 0.
    EXPECT_EQ (window.slot (0), library.a.getFullPathName());
}

TEST (EditorSlotMenu, CrossSubmenuIsDisabledWithoutPacksAndTicksIgnoreCase)
{
    Sandbox sandbox;
    const auto loaded = sandbox.capture ("amps/Only/Lead.nam");
    Window window (sandbox);
    ASSERT_TRUE (window.processor.loadSlot (KestruneProcessor::amp, loaded));

    // The one pack holds an amp, so the cross entry has nothing to show. It stays in the menu,
    // greyed out, rather than vanishing.
    EXPECT_EQ (describe (item (window.editor->buildSlotMenu (KestruneProcessor::amp), "Pedal captures")), "Pedal captures > (off)");

    // A host restore may name the file in another letter case than the scan lists it.
    window.processor.slotFile[1] = loaded.getFullPathName().toUpperCase();
    // Only the remembered path was changed, and nothing was loaded again. The tick therefore
    // depends on comparing LEAD.NAM with the scanned Lead.nam without regard to case.
    const auto menu = window.editor->buildSlotMenu (KestruneProcessor::amp);
    EXPECT_EQ (describe (item (menu, "Only  (1)")), "Only  (1) > [x]");
}

TEST (EditorSlotMenu, LongNamesAreShortened)
{
    // The lengths lie at and beyond the limits: a pack name may have 60 characters and a file name
    // 90. Each name repeats its own letter, so the packs stay distinct after shortening.
    const std::string n57 (57, 'p'), n60 (60, 'q'), n61 (61, 'r'), n70 (70, 's');
    const std::string f87 (87, 'f'), f90 (90, 'g'), f91 (91, 'h'), f95 (95, 'i');
    Sandbox sandbox;
    sandbox.placeholder ("amps/" + n60 + "/" + f90 + ".nam");
    sandbox.placeholder ("amps/" + n61 + "/" + f91 + ".nam");
    sandbox.placeholder ("amps/" + n70 + "/" + f95 + ".nam");
    Window window (sandbox);

    const auto menu = window.editor->buildSlotMenu (KestruneProcessor::amp);
    // A shortened name is exactly as long as the longest whole one: 57 + 3 dots = 60 for a pack,
    // 87 + 3 = 90 for a file. The count after the pack name is added on top of that limit.
    const std::pair<std::string, std::string> cases[] = {
        { n60 + "  (1)", f90 }, // whole
        { n61.substr (0, 57) + "...  (1)", f91.substr (0, 87) + "..." }, // 61 / 91 characters: shortened
        { n70.substr (0, 57) + "...  (1)", f95.substr (0, 87) + "..." },
    };
    for (const auto& [pack, file] : cases)
        EXPECT_EQ (describe (submenu (menu, pack)), (Lines { file })) << pack;
}

// The check before the call shows that the chooser comes from showSlotMenu and not from opening
// the window.
TEST (EditorSlotMenu, EmptyLibraryOpensTheFolderChooserInstead)
{
    Sandbox sandbox;
    Window window (sandbox);
    EXPECT_FALSE (window.editor->hasOpenChooser());
    window.editor->showSlotMenu (KestruneProcessor::cab);
    EXPECT_TRUE (window.editor->hasOpenChooser());
    window.editor.reset(); // closes the chooser with the window
}

TEST (EditorStep, WalksTheLoadedFilesFolderInCaseInsensitiveOrderAndWraps)
{
    Sandbox sandbox;
    const auto a = sandbox.capture ("amps/Step/a.nam");
    // In plain byte order B.NAM would come before a.nam. Its place between a and c shows that case
    // is ignored in sorting, and its capital extension that case is ignored in matching the type
    // as well.
    const auto b = sandbox.capture ("amps/Step/B.NAM");
    const auto c = sandbox.capture ("amps/Step/c.nam");
    sandbox.placeholder ("amps/Step/ir.wav"); // another type: skipped
    sandbox.capture ("amps/Step/deeper/d.nam"); // below the folder: skipped
    const auto alone = sandbox.capture ("amps/Alone/only.nam");
    Window window (sandbox);
    auto& e = *window.editor;

    e.step (1, +1); // nothing loaded: nothing to do
    EXPECT_TRUE (window.slot (1).isEmpty());

    e.load (1, a);
    const struct
    {
        int delta;
        juce::File expected;
    } walk[] = { { +1, b }, { +1, c }, { +1, a }, { -1, c }, { -1, b }, { -1, a } };
    // Each move starts where the one before it ended: from a forward over b and c, round to a,
    // then backward round to c, b and a. Both ends of the folder are crossed once.
    for (const auto& move : walk)
    {
        e.step (1, move.delta);
        EXPECT_EQ (window.slot (1), move.expected.getFullPathName()) << move.delta;
    }

    e.load (1, alone);
    e.step (1, +1);
    EXPECT_EQ (window.slot (1), alone.getFullPathName()) << "a folder with one file stays put";

    // The arrows are wired to the slot's step.
    e.load (1, a);
    editortest::slotCard (e, 1).next.triggerClick();
    // triggerClick posts a message instead of calling the handler at once, so the message loop
    // must run before the slot can have changed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (window.slot (1), b.getFullPathName());
}

TEST (EditorStep, CabinetsStepThroughEveryKindACabinetMayBeAndDamagedOnesAreRefused)
{
    Sandbox sandbox;
    // A single impulse of 0.5 in 64 samples is all the cabinet needs here: the test looks at which
    // file is loaded, not at its sound.
    std::vector<float> response (64, 0.0f);
    response[0] = 0.5f;
    std::filesystem::create_directories (sandbox.library.path() / "cabs/Mixed");
    const auto a = amptest::writeAudioFile (sandbox.library.path() / "cabs/Mixed/a.wav", response, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto b = amptest::writeAudioFile (sandbox.library.path() / "cabs/Mixed/b.aiff", response, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    // The result is not kept because the walk must not reach this file: it sorts between b.aiff
    // and d.flac and has to be passed over.
    amptest::writeAudioFile (sandbox.library.path() / "cabs/Mixed/c.ogg", response, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const auto d = amptest::writeAudioFile (sandbox.library.path() / "cabs/Mixed/d.flac", response, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    Window window (sandbox);
    auto& e = *window.editor;

    // The chooser's answer, as when a file is picked: a damaged file is refused and said why.
    e.slotFileChosen (KestruneProcessor::cab, a);
    ASSERT_EQ (window.slot (KestruneProcessor::cab), a.getFullPathName()) << window.processor.lastError.get();
    const auto damaged = juce::File (KESTRUNE_FAILED_INPUTS).getChildFile ("audio_file/wav-fmt-1441ch-readloop");
    e.slotFileChosen (KestruneProcessor::cab, damaged);
    // The refusal has two halves: lastError names the file and the reason, and the slot keeps the
    // cabinet it had.
    EXPECT_EQ (window.processor.lastError.get(),
               "Could not read cabinet IR: wav-fmt-1441ch-readloop: not a readable WAV file (chunk exceeds RIFF bounds)");
    EXPECT_EQ (window.slot (KestruneProcessor::cab), a.getFullPathName());

    // The arrows walk the cabinets of the folder, past what a cabinet may not be.
    const std::pair<int, juce::File> walk[] = { { +1, b }, { +1, d }, { +1, a }, { -1, d } };
    for (const auto& [delta, expected] : walk)
    {
        e.step (KestruneProcessor::cab, delta);
        EXPECT_EQ (window.slot (KestruneProcessor::cab), expected.getFullPathName()) << window.processor.lastError.get();
    }
}

TEST (EditorStep, FilesWithoutAnExtensionAreSteppedPastNamesThatAreNoText)
{
    Sandbox sandbox;
    // The loaded file has no extension, so its neighbours are the files that have none either.
    const auto a = sandbox.capture ("amps/Bare/a");
    const auto b = sandbox.capture ("amps/Bare/b");
    sandbox.capture ("amps/Bare/deeper/c"); // below the folder: skipped
    // File names are bytes: these are not UTF-8, and no string may be made of them.
    for (const std::string name : { "b\xe6", "\xc0\x80", "c\xff\xfe" })
        testing_support::writeText (sandbox.library.path() / "amps/Bare" / name, "{}");
    Window window (sandbox);
    auto& e = *window.editor;

    e.load (1, a);
    ASSERT_EQ (window.slot (1), a.getFullPathName()) << window.processor.lastError.get();
    // Two files take part, so three steps give b, a and b again. Had one of the undecodable names
    // or deeper/c been counted, the second step would not come back to a.
    for (const auto& expected : { b, a, b })
    {
        e.step (1, +1);
        EXPECT_EQ (window.slot (1), expected.getFullPathName());
    }
}

TEST (EditorPresets, MenuListsRigsAndUserFilesWithTicks)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;

    auto lines = describe (e.presets().makeMenu());
    // In order: the heading, 23 rigs, a separator, three preset entries, a separator and the
    // library entry. There is no user heading yet, since no preset has been saved.
    ASSERT_EQ (lines.size(), 1 + 23 + 1 + 3 + 1 + 1u);
    EXPECT_EQ (lines[0], "# Factory rigs");
    EXPECT_EQ (lines[1], rigTitle (0).toStdString());
    EXPECT_EQ (Lines (lines.end() - 6, lines.end()), (Lines { "---", "Save preset as...", "Load preset file...", "Open presets folder", "---", "Set library folder..." }));

    // Saved in reverse order, and with one capital letter, so that the order in the menu below
    // must come from sorting without regard to case.
    window.processor.saveUserPreset (sandbox.presetFolder().getChildFile ("Beta.ktpreset"));
    window.processor.saveUserPreset (sandbox.presetFolder().getChildFile ("alpha.ktpreset"));
    item (e.presets().makeMenu(), rigTitle (3)).action();
    EXPECT_EQ (window.preset(), rigTitle (3));
    EXPECT_EQ (editortest::child<TruneButton> (e, "presetDisplay").text, rigTitle (3));

    lines = describe (e.presets().makeMenu());
    EXPECT_EQ (lines[4], rigTitle (3).toStdString() + " [x]");
    EXPECT_EQ (Lines (lines.begin() + 24, lines.begin() + 27), (Lines { "# Your presets", "alpha", "Beta" }));

    item (e.presets().makeMenu(), "Beta").action();
    EXPECT_EQ (window.preset(), "Beta");
    EXPECT_EQ (describe (item (e.presets().makeMenu(), "Beta")), "Beta [x]");
}

TEST (EditorPresets, SteppingAcrossRigsAndUserFiles)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;
    const int last = (int) getFactoryRigs().size() - 1;
    // The number of rigs is pinned here, as it is in the line count of the menu test: adding a rig
    // means changing both.
    ASSERT_EQ (last, 22);

    // A custom rig and no user presets.
    e.presets().step (+1);
    EXPECT_EQ (window.preset(), rigTitle (0));
    // The step above named a rig, so the name is cleared to start again from a custom rig. With no
    // user files, going left wraps straight to the last rig.
    window.processor.setStateProperty ("preset", juce::String());
    e.presets().step (-1);
    EXPECT_EQ (window.preset(), rigTitle (last));

    // Two user presets, one named like factory rig 5.
    const auto folder = sandbox.presetFolder();
    window.processor.saveUserPreset (folder.getChildFile ("Mine.ktpreset"));
    window.processor.saveUserPreset (folder.getChildFile (rigTitle (5) + ".ktpreset"));
    // The names are taken from the sorted list, so the cases below hold whether the title of rig 5
    // sorts before or after Mine.
    const auto users = userpresets::list ("Effect");
    ASSERT_EQ (users.size(), 2);
    const auto firstUser = users[0].getFileNameWithoutExtension();
    const auto lastUser = users[1].getFileNameWithoutExtension();

    struct Case
    {
        juce::String from;
        int delta;
        juce::String to;
    };
    // Together the entries form a ring of 25: rigs at 0 to 22, user files at 23 and 24, then 0
    // again. An empty or unknown name has no place in it, so right leads to the first entry and
    // left to the last.
    const Case cases[] = {
        { rigTitle (last), +1, firstUser }, // after the last rig come the user files
        { lastUser, +1, rigTitle (0) }, // and after them the first rig again
        { rigTitle (0), -1, lastUser },
        { juce::String(), -1, lastUser }, // custom rig: left goes to the last entry
        { "no such preset", +1, rigTitle (0) },
        { rigTitle (5), +1, rigTitle (6) }, // a factory title wins over a user file of that name
        { rigTitle (5), -1, rigTitle (4) },
    };
    for (const auto& c : cases)
    {
        // The starting name is written straight into the state, so no case depends on where the
        // one before it ended.
        window.processor.setStateProperty ("preset", c.from);
        e.presets().step (c.delta);
        EXPECT_EQ (window.preset(), c.to) << "from '" << c.from << "' by " << c.delta;
        EXPECT_EQ (editortest::child<TruneButton> (e, "presetDisplay").text, c.to.isEmpty() ? juce::String ("Custom rig") : c.to);
    }

    // Loading the user file named like rig 5 continues from the rig's place.
    e.presets().loadChosen (folder.getChildFile (rigTitle (5) + ".ktpreset"));
    // The user file and the rig share this name, and the name is what the next step searches for.
    // It finds the rig first and so goes on to rig 6, not to the entry after the user file.
    EXPECT_EQ (window.preset(), rigTitle (5));
    e.presets().step (+1);
    EXPECT_EQ (window.preset(), rigTitle (6));
}

TEST (EditorPresets, SaveNamesAndTheFileReallyWritten)
{
    // The first row falls back to the given default because there is no preset name. The third
    // loses its outer spaces. The last has no character a file name may hold, so nothing is left
    // and a fixed name takes its place.
    const std::pair<const char*, const char*> suggestions[] = {
        { "", "My rig.ktpreset" },
        { "Lead", "Lead.ktpreset" },
        { "  Night Drive ", "Night Drive.ktpreset" },
        { "<>|?*", "My preset.ktpreset" },
    };
    for (const auto& [preset, file] : suggestions)
        EXPECT_EQ (PresetRing::suggestedFileName (preset, "My rig"), juce::String (file)) << preset;

    const juce::File folder ("/tmp/presets");
    // Whatever follows the last dot counts as the extension and is replaced, which costs My.rig.v2
    // its v2. An extension that already matches apart from case is kept as typed.
    const std::pair<const char*, const char*> targets[] = {
        { "Lead.xml", "Lead.ktpreset" },
        { "Lead", "Lead.ktpreset" },
        { "Lead.KTPRESET", "Lead.KTPRESET" },
        { "Lead.ktpreset", "Lead.ktpreset" },
        { "My.rig.v2", "My.rig.ktpreset" },
    };
    for (const auto& [chosen, written] : targets)
        EXPECT_EQ (StateFormat::withPresetExtension (folder.getChildFile (chosen)), folder.getChildFile (written)) << chosen;

    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;
    const auto folderOnDisk = sandbox.presetFolder();
    folderOnDisk.createDirectory();
    // The question is due when the forced extension leads to another file than the one chosen and
    // that file exists. The count follows this: 0 for the new name, 1 after declining, 2 after
    // agreeing, and still 2 for the exact name.
    int questions = 0;
    bool answer = false;
    e.presets().askToReplace = [&] (const juce::File&, std::function<void (bool)> reply) {
        ++questions;
        reply (answer);
    };

    // A new name: written under the forced extension without a question.
    e.presets().saveChosen (folderOnDisk.getChildFile ("Lead.xml"));
    EXPECT_TRUE (folderOnDisk.getChildFile ("Lead.ktpreset").existsAsFile());
    EXPECT_FALSE (folderOnDisk.getChildFile ("Lead.xml").exists());
    EXPECT_EQ (questions, 0);
    EXPECT_EQ (window.preset(), "Lead");

    // Lead.xml again would overwrite Lead.ktpreset, which the chooser never asked about.
    const auto existing = folderOnDisk.getChildFile ("Lead.ktpreset");
    // The text is a marker: it survives as long as nothing is written and is gone once the preset
    // has been saved.
    existing.replaceWithText ("keep me");
    e.presets().saveChosen (folderOnDisk.getChildFile ("Lead.xml"));
    EXPECT_EQ (questions, 1);
    EXPECT_EQ (existing.loadFileAsString(), "keep me") << "declined: nothing written";
    answer = true;
    e.presets().saveChosen (folderOnDisk.getChildFile ("Lead.xml"));
    EXPECT_EQ (questions, 2);
    EXPECT_NE (existing.loadFileAsString(), "keep me");

    // The exact name the chooser showed was already confirmed there.
    e.presets().saveChosen (existing);
    EXPECT_EQ (questions, 2);
}

TEST (EditorLibraryFolder, ChoosingStoresRescansAndKeepsLoadedFiles)
{
    Sandbox sandbox;
    // The capture lies outside the amps folder, so the scan finds no packs although a file is
    // there to be loaded into the slot.
    const auto loaded = sandbox.capture ("elsewhere/Keep.nam");
    Window window (sandbox);
    auto& e = *window.editor;
    ASSERT_TRUE (window.processor.loadSlot (KestruneProcessor::amp, loaded));
    // Slot 0 is empty, so its card tells the state of the library. The text changes to the usual
    // prompt once a usable folder has been chosen.
    EXPECT_EQ (editortest::slotCard (e, 0).file.text, "Library not found - click to locate it");

    const testing_support::TempFolder other;
    std::filesystem::create_directories (other.path() / "amps" / "Pack");
    // This is enough for the scan to list the file, which is all that the count of packs below
    // needs.
    testing_support::writeText (other.path() / "amps" / "Pack" / "x.nam", R"({"metadata":{}})");
    const juce::File chosen (other.path().string());

    const int version = window.processor.stateVersion.load();
    e.libraryFolderChosen (chosen);
    EXPECT_GT (window.processor.stateVersion.load(), version);
    EXPECT_EQ (window.processor.library.root, chosen);
    ASSERT_EQ (window.processor.library.amps.size(), 1u);
    EXPECT_EQ (editortest::slotCard (e, 0).file.text, "Click to choose");
    EXPECT_EQ (window.slot (1), loaded.getFullPathName());

    // A second PropertiesFile reads from disk, so this shows that the folder has been written out
    // and not just held in memory.
    juce::PropertiesFile settings (settingsFile(), settingsOptions());
    EXPECT_EQ (settings.getValue ("libraryRoot"), chosen.getFullPathName());
    // Guards the machine the test runs on: the settings must lie in the temporary home, not in
    // that of the real user.
    EXPECT_TRUE (settingsFile().isAChildOf (juce::File (sandbox.home.path().string())));

    // Rescan from the menu picks up a new pack in the same root.
    std::filesystem::create_directories (other.path() / "cabs" / "Room");
    // Four bytes are no playable WAV file, yet the pack is counted: the scan lists files without
    // decoding them.
    testing_support::writeText (other.path() / "cabs" / "Room" / "c.wav", "RIFF");
    item (e.buildSlotMenu (KestruneProcessor::cab), "Rescan library").action();
    EXPECT_EQ (window.processor.library.cabs.size(), 1u);
}

TEST (EditorChoosers, CancelledOrUnusableResultsChangeNothing)
{
    PackLibrary library;
    Window window (library);
    auto& e = *window.editor;
    e.load (KestruneProcessor::amp, library.a);
    window.processor.setStateProperty ("preset", "Mine");
    // The whole saved state is compared byte for byte. It is taken after an amp and a preset name
    // are set, so losing either of them would show.
    const auto stateOf = [&window] {
        juce::MemoryBlock chunk;
        window.processor.getStateInformation (chunk);
        return chunk;
    };
    const auto before = stateOf();
    const int version = window.processor.stateVersion.load();
    const auto root = window.processor.library.root;

    e.slotFileChosen (KestruneProcessor::amp, {});
    e.presets().loadChosen ({});
    e.presets().saveChosen ({});
    e.libraryFolderChosen ({});
    // Each of these paths is set but is no existing folder, which must count the same as a
    // cancelled chooser.
    e.libraryFolderChosen (library.a); // a file, not a folder
    e.libraryFolderChosen (library.libraryFile ("missing"));

    EXPECT_EQ (stateOf(), before);
    EXPECT_EQ (window.processor.stateVersion.load(), version);
    EXPECT_EQ (window.processor.library.root, root);
    // Neither the settings file nor the preset folder existed before, so even an empty one left
    // behind would fail.
    EXPECT_FALSE (settingsFile().exists());
    EXPECT_FALSE (library.presetFolder().exists());
}

TEST (EditorChoosers, ActionsArrivingAfterTheWindowClosedDoNothing)
{
    PackLibrary library;
    Window window (library);
    auto& e = *window.editor;
    window.processor.saveUserPreset (library.presetFolder().getChildFile ("Mine.ktpreset"));
    // The name is cleared so that a late action which loads Mine would be noticed at the end.
    window.processor.setStateProperty ("preset", juce::String());

    // The menus own their actions and outlive the editor, just as an open popup may. They have to
    // be built now, while there is an editor to build them.
    const auto slotMenu = e.buildSlotMenu (KestruneProcessor::amp);
    const auto presetMenu = e.presets().makeMenu();
    std::function<void (bool)> pendingAnswer;
    // This time the reply is kept instead of given, like a dialog still open when the window
    // closes. The file made on the next line is what causes the question.
    e.presets().askToReplace = [&] (const juce::File&, std::function<void (bool)> reply) { pendingAnswer = std::move (reply); };
    library.presetFolder().getChildFile ("Late.ktpreset").replaceWithText ("keep me");
    e.presets().saveChosen (library.presetFolder().getChildFile ("Late.xml"));
    ASSERT_TRUE (pendingAnswer != nullptr);

    const int version = window.processor.stateVersion.load();
    // From here on e refers to a destroyed editor and must not be used. The actions and the kept
    // reply are all that is left to call.
    window.editor.reset();

    item (submenu (slotMenu, "Clean_Pack  (2)"), "a").action();
    item (slotMenu, "None").action();
    item (slotMenu, "Rescan library").action();
    item (slotMenu, "Browse for a file...").action();
    item (presetMenu, rigTitle (0)).action();
    item (presetMenu, "Mine").action();
    item (presetMenu, "Save preset as...").action();
    // Agreeing is the harder case: if the reply still acted, it would overwrite Late.ktpreset and
    // the marker text would be gone.
    pendingAnswer (true);

    EXPECT_EQ (window.processor.stateVersion.load(), version);
    EXPECT_TRUE (window.slot (1).isEmpty());
    EXPECT_EQ (window.preset(), "");
    EXPECT_EQ (library.presetFolder().getChildFile ("Late.ktpreset").loadFileAsString(), "keep me");
}

TEST (EditorLibraryFolder, RescanWhileAHostThreadRestoresState)
{
    PackLibrary library;
    Window window (library);
    juce::MemoryBlock state;
    window.processor.loadSlot (KestruneProcessor::amp, library.a);
    // The state is taken with amp a loaded, so each restore on the host thread names the same
    // file, and the slot has one right answer at the end.
    window.processor.getStateInformation (state);

    std::atomic<bool> stop { false };
    std::thread host ([&] {
        while (! stop.load())
            window.processor.setStateInformation (state.getData(), (int) state.getSize());
    });
    // The action is copied out of the temporary menu and called again and again, so the loop
    // spends its time on rescans rather than on building menus.
    const auto rescan = item (window.editor->buildSlotMenu (KestruneProcessor::amp), "Rescan library").action;
    for (int i = 0; i < 200; ++i)
        rescan();
    // The host thread uses state and the processor, so it is joined before the results are read
    // and before either of them is destroyed.
    stop = true;
    host.join();

    // The count is of packs, not files: Clean_Pack and Drive. Fuzz belongs to the pedals, and 200
    // rescans must not have added a pack twice.
    EXPECT_EQ (window.processor.library.amps.size(), 2u);
    EXPECT_EQ (window.slot (1), library.a.getFullPathName());
}
