// User preset files: the text written, what a preset keeps and leaves out, save failures, and
// loading (kept editor width and rig index, refused files, files at the reader's limits).

#include "RigSandbox.h"
#include "plugin/StateCases.h"

using namespace rigtest;

// Each test builds a scratch World first, so it outlives the processors declared after it, then
// drives KestruneProcessor through saveUserPreset and loadUserPreset. The outcome is read from
// lastError, stateVersion, the state properties and the files on disk. Tests of loading mostly
// write with one processor and read with another, so matching values must have travelled through
// the file. Successful saves, failed saves and refused loads are each expected to raise
// stateVersion by exactly one, which is why the version is read just before the call.
TEST (UserPresets, SavedFileIsCrLfXmlWithRelativeLibraryPaths)
{
    World world;
    KestruneProcessor processor;
    processor.applyFactoryRig (5);
    // Both widths are set so that their absence from the file below means they were left out, not
    // that they never existed.
    processor.setStateProperty ("windowWidth", 900);
    processor.setStateProperty ("uiWidth", 700);
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk); // leaves "program" in the live state

    // A cabinet from outside the library is kept by its absolute path.
    const auto outsideCab = world.file ("elsewhere/Room.wav");
    outsideCab.getParentDirectory().createDirectory();
    testing_support::writeBytes (outsideCab.getFullPathName().toStdString(), cabinetBytes (5));
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::cab, outsideCab));

    const auto file = world.presetFolder().getChildFile ("Leads/Liquid.ktpreset");
    const int version = processor.stateVersion.load();
    processor.saveUserPreset (file);

    EXPECT_EQ (processor.lastError, "");
    EXPECT_EQ (processor.stateVersion.load(), version + 1);
    EXPECT_EQ (property (processor, "preset"), "Liquid");
    EXPECT_TRUE (userpresets::list ("Effect").contains (file));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // With the CR LF pairs removed, a CR or LF that is still found stood alone, so -1 means no
    // line ended in half a pair.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends in CR LF";
    EXPECT_TRUE (text.contains ("\r\n  <PARAM ")) << "children indented";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Kestrune");
    EXPECT_EQ (xml->getStringAttribute ("preset"), "Liquid");
    // The rig's pedal and amp lie inside the library, so their absolute paths must be missing and
    // the relative ones, checked next, must stand in for them.
    for (const auto* absent : { "windowWidth", "uiWidth", "program", "pedalPath", "modelPath" })
        EXPECT_FALSE (xml->hasAttribute (absent)) << absent;
    const auto& rig = getFactoryRigs()[5];
    EXPECT_EQ (xml->getStringAttribute ("pedalRel"), juce::String (rig.pedal));
    EXPECT_EQ (xml->getStringAttribute ("modelRel"), juce::String (rig.amp));
    EXPECT_EQ (xml->getStringAttribute ("cabPath"), outsideCab.getFullPathName());
    // getStringAttribute also gives an empty string for an absent attribute, so hasAttribute is
    // needed to show that cabRel is written, and written empty, for a file outside the library.
    EXPECT_TRUE (xml->hasAttribute ("cabRel"));
    EXPECT_EQ (xml->getStringAttribute ("cabRel"), "");

    // The live state keeps what the file leaves out.
    EXPECT_EQ ((int) processor.getStateProperty ("windowWidth"), 900);
    EXPECT_TRUE (processor.getStateProperty ("modelPath").toString().isNotEmpty());
}

// Three targets that cannot become a preset file: a path below a plain file, an existing folder
// and a named pipe. Each failure must leave the preset name as it was, and whatever stands in the
// way.
TEST (UserPresets, SaveFailuresAreReportedAndChangeNothingElse)
{
    World world (false);
    KestruneProcessor processor;
    // A known name to compare with: a save that renamed the preset before writing would leave "a",
    // "Folder" or "Pipe" here.
    processor.setStateProperty ("preset", "Before");

    const auto blocker = world.file ("plain-file");
    blocker.replaceWithText ("x");
    const auto folder = world.file ("presets/Folder.ktpreset");
    folder.createDirectory();
    // Opening a pipe for writing normally waits until something reads it, so a save that simply
    // opened its target could hang the test instead of failing.
    const auto fifo = world.file ("presets/Pipe.ktpreset");
    ASSERT_TRUE (makeFifo (fifo));

    for (const auto& target : { blocker.getChildFile ("sub/a.ktpreset"), folder, fifo })
    {
        SCOPED_TRACE (target.getFullPathName());
        // Read again on each pass, because a failed save raises the version too and the three
        // targets share one processor.
        const int version = processor.stateVersion.load();
        processor.saveUserPreset (target);
        EXPECT_EQ (processor.lastError, "Could not save the preset to " + target.getFullPathName());
        EXPECT_EQ (processor.stateVersion.load(), version + 1);
        EXPECT_EQ (property (processor, "preset"), "Before");
    }
    // The folder and the plain file must survive: a save may not clear its way by deleting or
    // replacing what it finds at the target.
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (blocker.existsAsFile());
}

// A loaded preset brings the sound (parameter values and the three slot files) but not what
// belongs to the instance (window width and rig index). The author and the player differ in both,
// 640 against 1300 and rig 9 against rig 0, so a value carried over by mistake shows up.
TEST (UserPresets, LoadingKeepsWidthAndRigIndexAndNamesThePresetAfterItsFile)
{
    World world;
    KestruneProcessor author;
    author.applyFactoryRig (9);
    // Set after the rig, so the file has to carry the live value and not just the number of a
    // factory rig.
    setValue (author, "input", 2.2f);
    author.setStateProperty ("windowWidth", 640);
    const auto file = world.presetFolder().getChildFile ("Wash.ktpreset");
    author.saveUserPreset (file);
    ASSERT_EQ (author.lastError, "");

    // The name stored inside does not matter: the file's name does.
    auto xml = juce::parseXML (file);
    xml->setAttribute ("preset", "Something else");
    ASSERT_TRUE (xml->writeTo (file));

    KestruneProcessor player; // on rig 0
    player.setStateProperty ("windowWidth", 1300);
    const int version = player.stateVersion.load();

    EXPECT_TRUE (player.loadUserPreset (file)) << player.lastError;
    EXPECT_EQ (player.lastError, "");
    EXPECT_EQ (property (player, "preset"), "Wash");
    EXPECT_EQ ((int) player.getStateProperty ("windowWidth"), 1300);
    EXPECT_EQ (player.getCurrentProgram(), 0) << "a user preset never changes the rig index";
    // Loading changes several things, so the version is required to rise but not by a fixed step,
    // unlike in the tests of saves and refusals.
    EXPECT_GT (player.stateVersion.load(), version);
    EXPECT_EQ (parameterValues (player), parameterValues (author));
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ (player.slotFile[(size_t) s], author.slotFile[(size_t) s]);

    // Without a width of its own the instance gets none from the preset either.
    KestruneProcessor fresh;
    // The preset's author had a width of 640, so a void property here shows that the width neither
    // reached the file nor was filled in by loading.
    fresh.loadUserPreset (file);
    EXPECT_TRUE (fresh.getStateProperty ("windowWidth").isVoid());
}

// Each refused file must give its own message and leave the processor unchanged apart from
// lastError and stateVersion. The cases cover wrong content, a wrong root tag, a pipe, files over
// the size limit, a missing file and a folder.
TEST (UserPresets, ForeignOrUnreadableFilesAreRefused)
{
    World world;
    KestruneProcessor processor;
    processor.applyFactoryRig (2);
    const auto folder = world.presetFolder();
    folder.createDirectory();

    const auto text = folder.getChildFile ("notes.ktpreset");
    text.replaceWithText ("just some words");
    const auto guitar = folder.getChildFile ("Strum.ktpreset");
    // Well-formed XML whose root tag starts with "Kestrune" but goes on, so comparing just the
    // start of the tag would wrongly accept it.
    guitar.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KestruneGuitar preset=\"Strum\"/>\r\n");
    const auto fifo = folder.getChildFile ("pipe.ktpreset");
    ASSERT_TRUE (makeFifo (fifo));
    const auto huge = folder.getChildFile ("huge.ktpreset");
    {
        // The inner scope closes the stream, so the file is complete on disk before it is loaded.
        // Its size is 18 bytes of opening text, 20 x 65536 = 1310720 of filling and 3 of closing
        // text: 1310741, as in the expected message.
        juce::FileOutputStream out (huge);
        out << "<Kestrune preset=\"";
        const std::string block (64 * 1024, 'x');
        for (int i = 0; i < 20; ++i)
            out.write (block.data(), block.size());
        out << "\"/>";
    }

    const auto tenMegabytes = folder.getChildFile ("ten.ktpreset");
    ASSERT_TRUE (tenMegabytes.replaceWithText ("<Kestrune preset=\"" + juce::String::repeatedString ("x", 10 << 20) + "\"/>"));
    // One byte over the limit reads as over it: the sizes are given in bytes.
    const auto justOver = folder.getChildFile ("over.ktpreset");
    // The filling is 1048576 - 20 = 1048556 bytes and the text around it adds 21, which gives
    // 1048577.
    ASSERT_TRUE (justOver.replaceWithText ("<Kestrune preset=\"" + juce::String::repeatedString ("x", (1 << 20) - 20) + "\"/>"));

    const std::pair<juce::File, juce::String> cases[] = {
        { text, "notes.ktpreset is not a Kestrune preset" },
        { guitar, "Strum.ktpreset is not a Kestrune preset" },
        { fifo, "pipe.ktpreset is not a Kestrune preset" },
        { huge, "huge.ktpreset is too large for a preset (1310741 bytes; a Kestrune preset is at most 1048576 bytes)" },
        { tenMegabytes, "ten.ktpreset is too large for a preset (10485781 bytes; a Kestrune preset is at most 1048576 bytes)" },
        { justOver, "over.ktpreset is too large for a preset (1048577 bytes; a Kestrune preset is at most 1048576 bytes)" },
        { folder.getChildFile ("missing.ktpreset"), "missing.ktpreset is not a Kestrune preset" },
        { folder, folder.getFileName() + " is not a Kestrune preset" },
    };
    // Taken once for all cases. This works because the loop puts the version and the error back
    // after each one.
    const Snapshot before (processor);
    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_FALSE (processor.loadUserPreset (file));
        EXPECT_EQ (processor.lastError, message);

        Snapshot after (processor);
        EXPECT_EQ (after.version, before.version + 1);
        // The version and the error are the two fields a refusal may change. The version has just
        // been checked, so both are levelled out and the comparison covers the rest of the
        // snapshot.
        after.version = before.version;
        after.error = before.error;
        EXPECT_TRUE (after == before);
        processor.stateVersion = before.version;
        processor.lastError = before.error;
    }
}

// Unlike a refused file, a preset with one missing capture is still applied: the call returns
// false and names the missing file, yet the preset name, the cabinet and the parameters come from
// the file.
TEST (UserPresets, PresetWithAMissingFileLoadsTheRestAndSaysWhy)
{
    World world;
    KestruneProcessor processor;
    processor.applyFactoryRig (1);
    const auto file = world.file ("Thrash.ktpreset");
    processor.saveUserPreset (file);

    auto xml = juce::parseXML (file);
    xml->setAttribute ("modelRel", "amps/Gone Pack/Missing.nam");
    // The stored output value is made unusable as well, so one load meets both a missing file and
    // a bad number.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "output")
            param->setAttribute ("value", "nan");
    ASSERT_TRUE (xml->writeTo (file));

    KestruneProcessor other;
    // Moved away from the default first: the 0 expected below then shows that "nan" resets the
    // parameter and does not just leave the live 7 in place.
    setValue (other, "output", 7.0f);
    EXPECT_FALSE (other.loadUserPreset (file));
    EXPECT_EQ (other.lastError, "amp file is missing: amps/Gone Pack/Missing.nam");
    EXPECT_EQ (property (other, "preset"), "Thrash");
    EXPECT_EQ (other.slotFile[KestruneProcessor::cab], processor.slotFile[KestruneProcessor::cab]);
    EXPECT_EQ (valueOf (other, "output"), 0.0f) << "a non-finite value falls back to the default";
}

// Loads each edge case, saves it under another name and loads that copy in a second processor,
// which must end with the same parameter values and the same modelRel text. So saving may not
// produce a file that the reader then refuses.
TEST (UserPresets, WhateverIsLoadedIsSavedInAFormLoadedAgain)
{
    World world;
    auto cases = uitest::stateLimitCases ("Kestrune", "modelRel", "delayTime", "321");
    cases.push_back ({ "a file of the largest size read", uitest::paddedTo (cases[1].xml, (size_t) StateFormat::maxPresetFileBytes), "Kept" });

    for (const auto& c : cases)
    {
        // The comparison is strict, so a file of exactly maxPresetFileBytes still goes through the
        // round trip.
        if (c.xml.size() > (size_t) StateFormat::maxPresetFileBytes)
            continue; // a host chunk's case; a preset file that large is refused unread

        SCOPED_TRACE (c.what);
        const auto file = world.file ("Edge.ktpreset");
        ASSERT_TRUE (file.replaceWithData (c.xml.data(), c.xml.size()));

        KestruneProcessor first;
        // The return value is not checked. Acceptance is judged by delayTime, which must hold the
        // 321 written into the case.
        first.loadUserPreset (file);
        EXPECT_EQ (valueOf (first, "delayTime"), 321.0f) << "accepted";
        EXPECT_EQ (property (first, "modelRel"), c.knownText);

        const auto saved = world.file ("Again.ktpreset");
        first.saveUserPreset (saved);
        ASSERT_EQ (first.lastError, "");
        KestruneProcessor second;
        // Set to something other than 321, so a second load that was refused would leave 100 and
        // fail the comparison of parameter values.
        setValue (second, "delayTime", 100.0f);
        second.loadUserPreset (saved);
        EXPECT_EQ (property (second, "preset"), "Again") << second.lastError.get();
        EXPECT_EQ (parameterValues (second), parameterValues (first));
        EXPECT_EQ (property (second, "modelRel"), c.knownText);
    }
}
