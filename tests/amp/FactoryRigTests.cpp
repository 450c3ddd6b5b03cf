// The 23 factory rigs: the table's file sharing, applying every rig against a generated library,
// the host program interface with its asynchronous update, problem messages, and the environment
// variables read at construction.

#include "RigSandbox.h"

#include <functional>
#include <thread>

using namespace rigtest;

namespace
{
// A path without a slash comes back whole, because rfind then returns npos and substr takes
// everything.
std::string folderOf (const std::string& path) { return path.substr (0, path.rfind ('/')); }

/** Records what the processor tells its host. */
struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Other change details, such as latency, are ignored, so the count rises only when the
        // processor reports a new program.
        if (details.programChanged)
            ++programChanges;
    }
    int programChanges = 0;
};
} // namespace

TEST (FactoryTable, RowsShareFilesExactlyAsTheirLabelsSay)
{
    // Pedal, amp and cabinet labels of the 23 rows (0 = no file).
    const int labels[23][3] = {
        { 1, 1, 1 },
        { 0, 2, 2 },
        { 0, 3, 3 },
        { 2, 4, 0 },
        { 3, 5, 1 },
        { 4, 1, 4 },
        { 0, 6, 5 },
        { 0, 7, 6 },
        { 0, 8, 7 },
        { 0, 9, 8 },
        { 5, 10, 7 },
        { 0, 11, 9 },
        { 0, 12, 10 },
        { 0, 13, 11 },
        { 5, 14, 12 },
        { 1, 6, 3 },
        { 4, 6, 13 },
        { 0, 15, 14 },
        { 0, 16, 15 },
        { 0, 17, 2 },
        { 0, 18, 16 },
        { 6, 19, 17 },
        { 7, 12, 18 },
    };
    // The cabinets' pack folders: cabinets with the same group number share a folder.
    const int cabGroup[19] = { 0, 1, 2, 3, 2, 3, 4, 5, 3, 1, 1, 1, 2, 6, 1, 7, 8, 8, 2 };

    // The labels below describe which rows share a file, not which file it is. Changing a rig's
    // path therefore passes as long as the sharing stays the same; otherwise the label table has
    // to be edited along with the rig.
    const auto& rigs = getFactoryRigs();
    ASSERT_EQ (rigs.size(), 23u);

    // Both arms of the choice are strings inside the rig table, so the lambda returns a reference
    // into it and copies nothing.
    const auto column = [&] (size_t row, int c) -> const std::string& {
        return c == 0 ? rigs[row].pedal : c == 1 ? rigs[row].amp
                                                 : rigs[row].cab;
    };

    std::set<std::string> captureFolders, pedals, amps, cabs, titles;
    for (size_t i = 0; i < 23; ++i)
    {
        // insert reports false for a name already in the set, so a repeated rig title fails at the
        // second row that uses it.
        EXPECT_TRUE (titles.insert (rigs[i].name).second) << rigs[i].name;
        for (size_t j = 0; j < 23; ++j)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ (labels[i][c] == labels[j][c], column (i, c) == column (j, c)) << i << " " << j << " " << c;

        for (int c = 0; c < 3; ++c)
        {
            // The comparison above works in both directions: equal labels need equal paths, and
            // different labels need different ones. Rows 0 and 5 both carry amp label 1 and must
            // name the same capture, while rows 0 and 1 carry 1 and 2 and must not.
            const auto& path = column (i, c);
            if (path.empty())
                continue;

            if (c < 2)
            {
                // Searching backwards from position 0 can match only at the very start, so a
                // result of 0 means the path begins with the prefix.
                EXPECT_EQ (path.rfind ("amps/", 0), 0u) << path;
                EXPECT_EQ (path.substr (path.size() - 4), ".nam") << path;
                captureFolders.insert (folderOf (path));
                (c == 0 ? pedals : amps).insert (path);
            }
            else
            {
                EXPECT_EQ (path.rfind ("cabs/", 0), 0u) << path;
                EXPECT_EQ (path.substr (path.size() - 4), ".wav") << path;
                // Cabinets are also checked by folder. Labels 2 and 4 are different files but both
                // belong to group 2, so rows 1 and 5 must name two files in one folder. Rows
                // without a cabinet are skipped because they have no folder to compare.
                cabs.insert (path);
                for (size_t j = 0; j < 23; ++j)
                    if (! rigs[j].cab.empty())
                        EXPECT_EQ (cabGroup[labels[i][2]] == cabGroup[labels[j][2]], folderOf (path) == folderOf (rigs[j].cab))
                            << path << " / " << rigs[j].cab;
            }
        }
    }

    // Pedal and amp captures go into the same set, so a size of 1 means they share a single
    // folder.
    EXPECT_EQ (captureFolders.size(), 1u);
    // The counts are the highest labels in each column. They also confirm that label 0 means no
    // file: if the rows labelled 0 all named the same pedal, the pairwise check would still pass,
    // but this set would hold eight entries.
    EXPECT_EQ (pedals.size(), 7u);
    EXPECT_EQ (amps.size(), 19u);
    EXPECT_EQ (cabs.size(), 18u);
    // Since pedals and amps lie in one folder, a capture used in both roles would not show up in
    // the folder check; it is caught here.
    for (const auto& pedal : pedals)
        EXPECT_EQ (amps.count (pedal), 0u) << pedal;
}

TEST (FactoryRigs, EveryRigAppliesAgainstAFullLibrary)
{
    World world;
    KestruneProcessor processor;

    // The scan tells the pedal captures apart by their metadata.
    ASSERT_EQ (processor.library.pedals.size(), 1u);
    // These numbers match the distinct files in the rig table, 7 pedals and 19 amps. As the
    // captures share a folder, sorting them into pedals and amps cannot rely on where they lie.
    EXPECT_EQ (processor.library.pedals[0].files.size(), 7);
    ASSERT_EQ (processor.library.amps.size(), 1u);
    EXPECT_EQ (processor.library.amps[0].files.size(), 19);

    // A fresh instance over a library with packs starts on rig 0, without a problem message.
    EXPECT_EQ (property (processor, "preset"), factoryRigName (0));
    EXPECT_EQ (processor.lastError, "");

    const char* onSwitches[3] = { "pedalOn", "ampOn", "cabOn" };

    for (int index = 0; index < 23; ++index)
    {
        SCOPED_TRACE (index);
        const auto& rig = getFactoryRigs()[(size_t) index];

        // Switch everything off first, so the rig is seen turning on what it needs.
        for (const auto* id : onSwitches)
            setValue (processor, id, 0.0f);
        // The values are read after the switches went off and before the rig is applied. The same
        // processor runs through the whole loop, so the delay settings seen here are the ones left
        // by earlier rigs, and a rig without delay must hand them on unchanged.
        const auto before = parameterValues (processor);
        const int version = processor.stateVersion.load();

        processor.applyFactoryRig (index);

        EXPECT_EQ (processor.lastError, "");
        EXPECT_EQ (processor.getCurrentProgram(), index);
        EXPECT_EQ (property (processor, "preset"), factoryRigName (index));
        EXPECT_GT (processor.stateVersion.load(), version);

        const std::string* paths[3] = { &rig.pedal, &rig.amp, &rig.cab };
        for (int s = 0; s < 3; ++s)
        {
            const auto relative = juce::String::fromUTF8 (paths[s]->c_str());
            if (relative.isEmpty())
            {
                EXPECT_EQ (processor.slotFile[(size_t) s], "") << s;
                EXPECT_EQ (valueOf (processor, onSwitches[s]), 0.0f) << "an empty slot leaves its switch alone";
            }
            else
            {
                // The slot keeps the full path of the loaded file, while the saved property keeps
                // the path relative to the library. The two are checked separately because they
                // are stored separately.
                EXPECT_EQ (processor.slotFile[(size_t) s], world.library().getChildFile (relative).getFullPathName());
                EXPECT_EQ (property (processor, KestruneProcessor::slots[(size_t) s].relPathKey), relative);
                EXPECT_EQ (valueOf (processor, onSwitches[s]), 1.0f);
            }
        }
        // This asks for the loaded response rather than the slot's path. Rig 3 has no cabinet, so
        // a response still loaded from rig 2 would fail here.
        EXPECT_EQ (processor.isCabinetLoaded(), ! rig.cab.empty());

        EXPECT_NEAR (valueOf (processor, "input"), rig.input, 1e-3);
        EXPECT_NEAR (valueOf (processor, "gate"), rig.gate, 1e-3);
        EXPECT_NEAR (valueOf (processor, "boost"), rig.boost, 1e-3);
        EXPECT_NEAR (valueOf (processor, "output"), rig.output, 1e-3);
        EXPECT_EQ (valueOf (processor, "levelMatch"), 1.0f);
        // The delay switch follows the rig's mix: a mix of 0 means the rig has no delay and turns
        // the switch off. The reverb and the level match are switched on by each rig.
        EXPECT_EQ (valueOf (processor, "delayOn"), rig.delayMix > 0 ? 1.0f : 0.0f);
        EXPECT_EQ (valueOf (processor, "reverbOn"), 1.0f);
        EXPECT_NEAR (valueOf (processor, "reverbDecay"), rig.reverbDecay, 1e-3);
        EXPECT_NEAR (valueOf (processor, "reverbMix"), rig.reverbMix, 1e-3);

        // A rig without delay keeps the delay settings the player had.
        EXPECT_NEAR (valueOf (processor, "delayTime"), rig.delayMix > 0 ? rig.delayTime : before.at ("delayTime"), 1e-3);
        EXPECT_NEAR (valueOf (processor, "delayFeedback"), rig.delayMix > 0 ? rig.delayFeedback : before.at ("delayFeedback"), 1e-3);
        EXPECT_NEAR (valueOf (processor, "delayMix"), rig.delayMix > 0 ? rig.delayMix : before.at ("delayMix"), 1e-3);
    }

    // The rigs' captures really run: after a prepare both capture slots hold active models.
    processor.applyFactoryRig (0);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_NE (processor.getActiveModel (KestruneProcessor::pedal), nullptr);
    EXPECT_NE (processor.getActiveModel (KestruneProcessor::amp), nullptr);
}

TEST (FactoryRigs, HostProgramsApplyOnTheMessageThreadOnce)
{
    World world;
    KestruneProcessor processor;
    HostListener host;
    processor.addListener (&host);

    EXPECT_EQ (processor.getNumPrograms(), 23);
    EXPECT_EQ (processor.getProgramName (5), factoryRigName (5));
    EXPECT_EQ (processor.getProgramName (23), "");
    EXPECT_EQ (processor.getProgramName (-1), "");
    runMessageLoop();

    // A host thread's program change is applied on the message thread.
    const auto onHostThread = [] (const std::function<void()>& call) { std::thread (call).join(); };
    // Two requests for the same program from a host thread must end in one update. The program
    // number is visible to the host straight away, but the rig, with its files and parameters,
    // changes only when the message loop runs.
    onHostThread ([&] {
        processor.setCurrentProgram (5);
        processor.setCurrentProgram (5);
    });
    EXPECT_EQ (processor.getCurrentProgram(), 5) << "the host sees its program at once";
    EXPECT_EQ (property (processor, "preset"), factoryRigName (0)) << "the rig waits for the message thread";

    runMessageLoop();
    EXPECT_EQ (property (processor, "preset"), factoryRigName (5));
    EXPECT_EQ (host.programChanges, 1) << "rig 5 applied once";

    // Out-of-range programs change nothing; quick changes collapse into the last one.
    const Snapshot untouched (processor);
    processor.setCurrentProgram (23);
    processor.setCurrentProgram (-1);
    runMessageLoop();
    EXPECT_TRUE (Snapshot (processor) == untouched);

    onHostThread ([&] {
        processor.setCurrentProgram (7);
        processor.setCurrentProgram (8);
    });
    runMessageLoop();
    EXPECT_EQ (property (processor, "preset"), factoryRigName (8));
    // The count goes from 1 to 2, not 3: program 7 is overwritten by 8 before the message thread
    // gets to it, so its files are never loaded.
    EXPECT_EQ (host.programChanges, 2) << "only the last of two quick changes is applied";

    // On the message thread the rig is applied there and then: a parameter the host sets right
    // after the program change keeps its value.
    processor.setCurrentProgram (10);
    EXPECT_EQ (property (processor, "preset"), factoryRigName (10));
    EXPECT_EQ (host.programChanges, 3);
    // If the rig were applied from the queue even here, running the loop would overwrite the 7.0
    // with rig 10's own input value.
    setValue (processor, "input", 7.0f);
    runMessageLoop();
    EXPECT_NEAR (valueOf (processor, "input"), 7.0f, 1e-3) << "nothing applied later overwrites it";

    // A host-thread change still waiting is dropped when the message thread selects another rig.
    onHostThread ([&] { processor.setCurrentProgram (11); });
    processor.setCurrentProgram (12);
    runMessageLoop();
    EXPECT_EQ (property (processor, "preset"), factoryRigName (12));
    EXPECT_EQ (processor.getCurrentProgram(), 12);

    processor.removeListener (&host);
}

TEST (FactoryRigs, MissingAndBrokenFilesAreListedInSlotOrder)
{
    const auto& rig0 = getFactoryRigs()[0];
    // The World is built with rig 0's amp capture left out, and the cabinet is then overwritten
    // with text. Rig 0 thus meets two different failures, a file that is absent and one that
    // cannot be decoded, while its pedal stays intact.
    World world (true, { rig0.amp });

    // A cabinet the rigs share that is not a readable response.
    world.library().getChildFile (juce::String (rig0.cab)).replaceWithText ("not audio");

    KestruneProcessor processor;
    EXPECT_EQ (processor.lastError, "") << "the constructor's default rig never leaves a message";

    processor.applyFactoryRig (0);
    const auto ampName = juce::File (world.library().getChildFile (juce::String (rig0.amp))).getFileName();
    const auto cabName = juce::File (world.library().getChildFile (juce::String (rig0.cab))).getFileName();
    // Problems are joined with "; " in the order pedal, amp, cabinet. One failing slot does not
    // stop the next from being tried, so both messages appear and the pedal before them still
    // loads.
    EXPECT_EQ (processor.lastError, "amp \"" + ampName + "\" is not in the library; Could not read cabinet IR: " + cabName
                                        + ": not a WAV, AIFF or FLAC file");
    EXPECT_EQ (property (processor, "preset"), factoryRigName (0));
    EXPECT_NE (processor.slotFile[KestruneProcessor::pedal], "") << "the pedal still loads";

    // Without a library root every path resolves to no file at all.
    processor.library.scan (juce::File());
    processor.applyFactoryRig (3);
    EXPECT_EQ (processor.lastError, "pedal \"\" is not in the library; amp \"\" is not in the library");
    // Rig 0 was applied just before and has a cabinet. An empty path in the new rig must clear
    // that slot, and it does not count as a missing file, so the message above lists only the
    // pedal and the amp.
    EXPECT_EQ (processor.slotFile[KestruneProcessor::cab], "") << "rig 3 has no cabinet: the slot is cleared";
    EXPECT_EQ (property (processor, "preset"), factoryRigName (3));
    // The rig's parameters and its name are applied even though neither capture could be loaded.
    EXPECT_NEAR (valueOf (processor, "output"), -14.0f, 1e-3);
}

TEST (FactoryRigs, AnEmptyLibraryStartsWithNoRig)
{
    World world (false);
    KestruneProcessor processor;

    EXPECT_EQ (processor.lastError, "");
    EXPECT_EQ (property (processor, "preset"), "");
    // A version of 0 shows that construction changed no state: with no packs to load from, the
    // default rig is not applied at all, rather than applied and reported as missing.
    EXPECT_EQ (processor.stateVersion.load(), 0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ (processor.slotFile[(size_t) s], "");
}

TEST (EnvironmentHooks, VariablesApplyInOrderAndReportOnStandardError)
{
    struct Case
    {
        const char* name;
        bool library;
        // Values starting with @ are placeholders. Their real paths lie inside a World that is
        // created anew for each case, so they cannot be written into this table and are filled in
        // by the loop below.
        std::vector<std::pair<const char*, std::string>> variables;
        juce::String preset; // expected "preset" afterwards
        std::string printed; // expected standard error
    };

    // A rejected KESTRUNE_PRESET leaves the preset name empty instead of falling back to rig 0,
    // and so does a slot variable used alone. A missing user preset keeps rig 0. The value
    // 4294967298 is 2^32 + 2, so cutting it to 32 bits would wrongly select rig 2.
    const auto t = [] (int i) { return factoryRigName (i); };
    const std::vector<Case> cases = {
        { "blanks and a sign around a number", true, { { "KESTRUNE_PRESET", " \t+7 " } }, t (7), "" },
        { "text is no rig number", true, { { "KESTRUNE_PRESET", "abc" } }, "", "Kestrune preset problem: KESTRUNE_PRESET=abc is not a rig number (the factory rigs are numbered 0 to 22)\n" },
        { "a number with trailing text is no rig number", true, { { "KESTRUNE_PRESET", "3x" } }, "", "Kestrune preset problem: KESTRUNE_PRESET=3x is not a rig number (the factory rigs are numbered 0 to 22)\n" },
        { "out of range applies nothing and says so", false, { { "KESTRUNE_PRESET", "99" } }, "", "Kestrune preset problem: KESTRUNE_PRESET=99 names no factory rig (the factory rigs are numbered 0 to 22)\n" },
        { "huge numbers do not wrap round", false, { { "KESTRUNE_PRESET", "4294967298" } }, "", "Kestrune preset problem: KESTRUNE_PRESET=4294967298 names no factory rig (the factory rigs are numbered 0 to 22)\n" },
        { "negative out of range", false, { { "KESTRUNE_PRESET", "-1" } }, "", "Kestrune preset problem: KESTRUNE_PRESET=-1 names no factory rig (the factory rigs are numbered 0 to 22)\n" },
        { "a slot variable replaces the default rig", true, { { "KESTRUNE_CAB", "@cab" } }, "", "" },
        { "a missing capture is reported", true, { { "KESTRUNE_PRESET", "2" }, { "KESTRUNE_MODEL", "@missing" } }, t (2), "Kestrune preset problem: File not found: missing.nam\n" },
        { "a slot hook reports without a preset variable too", true, { { "KESTRUNE_MODEL", "@missing" } }, "", "Kestrune preset problem: File not found: missing.nam\n" },
        { "every failing hook prints its own line", true, { { "KESTRUNE_PEDAL", "@pipe" }, { "KESTRUNE_CAB", "@pipe" } }, "", "Kestrune preset problem: Could not load pipe.nam: not a regular file\n"
                                                                                                                              "Kestrune preset problem: Could not read cabinet IR: pipe.nam: it is not a regular file\n" },
        { "a missing user preset is said to be missing", true, { { "KESTRUNE_USER_PRESET", "@missingPreset" } }, t (0), "Kestrune preset problem: KESTRUNE_USER_PRESET: there is no preset file @missingPreset\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        World world (c.library);
        // The cabinet is placed outside the library, since a slot variable takes a full path and
        // must work for files the scan does not know.
        const auto cabinet = world.file ("outside/room.wav");
        cabinet.getParentDirectory().createDirectory();
        testing_support::writeBytes (cabinet.getFullPathName().toStdString(), cabinetBytes (99));
        // A FIFO is never opened: reading it would block the constructing thread.
        const auto fifo = world.file ("outside/pipe.nam");
        ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        for (const auto& [name, value] : c.variables)
        {
            auto text = juce::String (value);
            if (text == "@cab")
                text = cabinet.getFullPathName();
            else if (text == "@missing")
                text = world.file ("nowhere/missing.nam").getFullPathName();
            else if (text == "@pipe")
                text = fifo.getFullPathName();
            else if (text == "@missingPreset")
                text = world.file ("gone.ktpreset").getFullPathName();
            world.set (name, text);
        }

        // The capture has to start before the first instance is built, because the variables are
        // read and reported during construction. It runs on through the second instance, so a
        // message printed twice would spoil the exact comparison below.
        testing::internal::CaptureStderr();
        {
            KestruneProcessor processor;
            EXPECT_EQ (property (processor, "preset"), c.preset);
            // The extra check is chosen by the case's name, so renaming "a slot variable replaces
            // the default rig" would silently skip it.
            if (juce::String (c.name).contains ("slot variable"))
                EXPECT_EQ (processor.slotFile[KestruneProcessor::cab], cabinet.getFullPathName());
        }
        {
            // A second instance under the same variables (a VST3 scan makes one to describe the
            // plug-in before the one it plays) applies them again but prints nothing more.
            KestruneProcessor again;
            EXPECT_EQ (property (again, "preset"), c.preset);
        }
        // The user preset's message contains its full path, so the placeholder is replaced in the
        // expected text too. Reading the captured text also ends the capture, which the next case
        // needs in order to start its own.
        EXPECT_EQ (testing::internal::GetCapturedStderr(),
                   juce::String (c.printed).replace ("@missingPreset", world.file ("gone.ktpreset").getFullPathName()).toStdString());
    }

    // The World restored the environment: nothing of these tests leaks into later ones.
    for (const auto* name : hookVariables)
        EXPECT_EQ (std::getenv (name), nullptr) << name;
}

TEST (EnvironmentHooks, SavePresetWritesOnlyPresetFilesThenLoadsUserPreset)
{
    World world;
    // The name is given without an extension. Saving adds ktpreset, so the variable for loading
    // must name the file with it.
    const auto target = world.file ("saved/My Rig");
    world.set ("KESTRUNE_PRESET", "4");
    world.set ("KESTRUNE_SAVE_PRESET", target.getFullPathName());
    // This file does not exist until the save has run. The test therefore fixes the order of the
    // variables: rig 4 is applied, its state is saved, and the saved file is then loaded. Loading
    // first would leave a missing-file message in lastError.
    world.set ("KESTRUNE_USER_PRESET", target.withFileExtension ("ktpreset").getFullPathName());

    {
        KestruneProcessor processor;
        EXPECT_FALSE (target.exists()) << "the extension is always added";
        const auto written = target.withFileExtension ("ktpreset");
        ASSERT_TRUE (written.existsAsFile());
        // The name stored in the file comes from the file name without its extension, not from the
        // rig it was saved from.
        EXPECT_TRUE (written.loadFileAsString().contains ("preset=\"My Rig\""));
        EXPECT_EQ (property (processor, "preset"), "My Rig");
        EXPECT_EQ (processor.lastError, "");
        // The program number stays at 4 although the preset is now called "My Rig", so loading a
        // user preset does not reset the host's program.
        EXPECT_EQ (processor.getCurrentProgram(), 4);
    }

    // A folder of the preset's name is never replaced, not even an empty one.
    const auto folder = world.file ("saved/Folder.ktpreset");
    ASSERT_TRUE (folder.createDirectory());
    world.set ("KESTRUNE_SAVE_PRESET", folder.getFullPathName());
    world.set ("KESTRUNE_USER_PRESET", "");

    KestruneProcessor processor;
    EXPECT_TRUE (folder.isDirectory());
    // Unlike the default rig, whose problems are not kept after construction, a failed save stays
    // in lastError for the user to see.
    EXPECT_EQ (processor.lastError, "Could not save the preset to " + folder.getFullPathName());
}
