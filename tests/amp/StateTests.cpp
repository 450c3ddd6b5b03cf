// Host state: the chunk's bytes, a round trip into a fresh instance, refused chunks, non-finite
// values, the program and preset-name rules and the slot path rules of a restore; states at the
// reader's limits saved in a form read back, and states and presets an earlier build saved.

#include "RigSandbox.h"
#include "plugin/StateCases.h"

#include <thread>

using namespace rigtest;

namespace
{
// Turns a path from the rig table, relative to the library, into the file in this World's library.
juce::File factoryFile (const World& world, const std::string& relative)
{
    return world.library().getChildFile (juce::String (relative));
}
} // namespace

// Four bytes of magic, four of little-endian length, the text, then a zero: nine bytes around the
// text.
TEST (HostState, ChunkIsMagicLengthOneLineOfXmlAndAZero)
{
    World world;
    KestruneProcessor processor;
    processor.applyFactoryRig (6);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = block.getSize();

    // size is unsigned, so for a chunk shorter than nine bytes the size - 9 below would wrap to a
    // huge number.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    // The length counts the text alone, without the closing zero: 100 bytes of text make a chunk
    // of 109.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const std::string text (bytes + 8, size - 9);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos) << "one line";
    // rfind from position 0 can match only at the start, so this tests the prefix: declaration,
    // one space, root tag.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Kestrune ", 0), 0u) << text;
    EXPECT_NE (text.find ("program=\"6\""), std::string::npos);
    EXPECT_NE (text.find ("<PARAM id=\"delayTime\" value=\""), std::string::npos);
}

// Saves an edited rig, restores it into a new instance, then restores twice more to show that
// files already in their slots are not loaded again.
TEST (HostState, RoundTripRestoresEverythingWithoutReloadingUnchangedFiles)
{
    World world;
    KestruneProcessor original;
    original.applyFactoryRig (14);
    // Edits on top of rig 14, so the restore has to take the stored values and not just reapply
    // the rig by its number.
    setValue (original, "input", 3.3f);
    setValue (original, "delayTime", 777.0f);
    setValue (original, "cabOn", 0.0f);
    original.setStateProperty ("windowWidth", 1200);

    juce::MemoryBlock block;
    original.getStateInformation (block);

    KestruneProcessor restored; // starts on rig 0
    restored.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (parameterValues (restored), parameterValues (original));
    EXPECT_EQ (restored.getCurrentProgram(), 14);
    EXPECT_EQ (property (restored, "preset"), factoryRigName (14));
    EXPECT_EQ ((int) restored.getStateProperty ("windowWidth"), 1200);
    EXPECT_EQ (restored.lastError, "");
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ (restored.slotFile[(size_t) s], original.slotFile[(size_t) s]);

    // The same state again: nothing is loaded (each load would count a state change of its own).
    restored.prepareToPlay (48000.0, 128);
    // prepareToPlay has made the loaded capture active, so a reload would show as a pending
    // capture or another pointer.
    const auto* ampBefore = restored.getActiveModel (KestruneProcessor::amp);
    const int version = restored.stateVersion.load();
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored.stateVersion.load(), version + 1);
    EXPECT_FALSE (restored.hasPendingModel (KestruneProcessor::amp));
    EXPECT_EQ (restored.getActiveModel (KestruneProcessor::amp), ampBefore);

    // A stored path differing only in letter case counts as the loaded file too.
    auto xml = stateXml (restored);
    xml->setAttribute ("modelPath", restored.slotFile[KestruneProcessor::amp].get().toUpperCase());
    restore (restored, *xml);
    // version dates from before the previous restore: two restores at one change each and no load
    // make + 2.
    EXPECT_EQ (restored.stateVersion.load(), version + 2);
    EXPECT_FALSE (restored.hasPendingModel (KestruneProcessor::amp));
}

// Every refused chunk is compared with a snapshot taken while input is 5.0. The valid text inside
// several of them holds -4.0, so one that was let through would show.
TEST (HostState, RefusedChunksLeaveTheStateUntouched)
{
    World world;
    KestruneProcessor processor;
    processor.applyFactoryRig (2);
    setValue (processor, "input", -4.0f);
    const auto good = stateXml (processor);

    // A full, valid state but for its root tag, so only the tag can cause the refusal.
    auto guitar = std::make_unique<juce::XmlElement> (*good);
    guitar->setTagName ("KestruneGuitar");
    setValue (processor, "input", 5.0f); // what every refused chunk must leave in place

    const auto validText = good->toString (juce::XmlElement::TextFormat().singleLine());
    auto otherMagic = chunkFor (validText);
    // Only the last byte of the magic changes, '!' to '?', so comparing the first three would not
    // be enough.
    static_cast<char*> (otherMagic.getData())[3] = '?';
    auto zeroLength = chunkFor (validText);
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = chunkFor (validText);
    // Four 0xff bytes read as -1 in a signed 32-bit length.
    std::memset (static_cast<char*> (negativeLength.getData()) + 4, 0xff, 4);
    // No zero byte, and the text ends in the middle of a multi-byte character.
    auto cutShort = chunkFor ("not a state either");
    cutShort.setSize (cutShort.getSize() - 1);
    // 0xe2 opens a three-byte UTF-8 character. A reader that fetched the whole character, or
    // searched for the closing zero, would run past the end of the chunk.
    static_cast<unsigned char*> (cutShort.getData())[cutShort.getSize() - 1] = 0xe2;

    const std::vector<std::pair<const char*, juce::MemoryBlock>> chunks = {
        { "eight bytes", juce::MemoryBlock (chunkFor (validText).getData(), 8) },
        { "another magic", otherMagic },
        { "length zero", zeroLength },
        { "negative length", negativeLength },
        { "cut short", cutShort },
        { "not XML", chunkFor ("this is not a state") },
        { "guitar state", chunkFor (guitar->toString (juce::XmlElement::TextFormat().singleLine())) },
    };

    const Snapshot before (processor);
    for (const auto& [name, chunk] : chunks)
    {
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_TRUE (Snapshot (processor) == before) << name;
    }
    processor.setStateInformation (nullptr, 0);
    EXPECT_TRUE (Snapshot (processor) == before);

    // The root tag is compared ignoring case, and the tree keeps its own.
    auto lower = std::make_unique<juce::XmlElement> (*good);
    lower->setTagName ("kestrune");
    restore (processor, *lower);
    // input stood at 5.0, so -4.0 shows that this state was accepted.
    EXPECT_NEAR (valueOf (processor, "input"), -4.0f, 1e-4);
    EXPECT_EQ (stateXml (processor)->getTagName(), "Kestrune");

    // A length beyond the chunk reads only what is there.
    auto overlong = chunkFor (validText);
    // 2147483647 is the largest positive signed length, so it passes a check for zero or negative
    // and has to be cut to the bytes the chunk holds.
    const juce::uint32 huge = 0x7fffffff;
    std::memcpy (static_cast<char*> (overlong.getData()) + 4, &huge, 4);
    setValue (processor, "input", 5.0f);
    processor.setStateInformation (overlong.getData(), (int) overlong.getSize());
    EXPECT_NEAR (valueOf (processor, "input"), -4.0f, 1e-4);
}

TEST (HostState, NonFiniteParameterValuesBecomeDefaults)
{
    World world (false);
    KestruneProcessor processor;
    // None of the three is the default, so falling back can be told from keeping the old value:
    // gate must go from -50 to -90, not stay at -50.
    setValue (processor, "gate", -50.0f);
    setValue (processor, "delayTime", 900.0f);
    setValue (processor, "reverbMix", 70.0f);
    auto xml = stateXml (processor);

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        if (id == "delayTime")
            param->setAttribute ("value", "nan");
        else if (id == "gate")
            param->setAttribute ("value", "inf");
        else if (id == "reverbMix")
            param->setAttribute ("value", "-inf");
    }

    restore (processor, *xml);
    EXPECT_EQ (valueOf (processor, "delayTime"), 380.0f);
    EXPECT_EQ (valueOf (processor, "gate"), -90.0f);
    EXPECT_EQ (valueOf (processor, "reverbMix"), 20.0f);

    // Searches the whole saved text, ignoring case, so a parameter id, path or preset name
    // containing these letters would fail the check too.
    const auto saved = stateXml (processor)->toString();
    EXPECT_FALSE (saved.containsIgnoreCase ("nan") || saved.containsIgnoreCase ("inf")) << saved;
}

// A stored preset name equal to a factory title decides the program; otherwise the stored number
// does, held to 0..22; with neither, the index stays.
TEST (HostState, ProgramAndPresetNameRules)
{
    struct Case
    {
        const char* program; // nullptr: no "program" property
        const char* preset;
        int expected;
    };
    // The cases keep pointers into this string, so it has to outlive them.
    const auto title9 = factoryRigName (9).toStdString();
    const std::vector<Case> cases = {
        { nullptr, "My own", 3 }, // keeps the present index
        { "99", "My own", 22 }, // clamped
        { "-5", "My own", 0 },
        { "99999999999", "My own", 22 }, // saturates, never wraps round
        { "2", title9.c_str(), 9 }, // the factory title wins
        { nullptr, title9.c_str(), 9 },
    };

    World world (false);
    KestruneProcessor processor;
    const auto base = stateXml (processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program == nullptr ? "(none)" : c.program);
        // Sets the index to 3 before every case, so the first case's expected 3 means unchanged
        // and no case inherits the result of the one before.
        processor.applyFactoryRig (3);
        auto xml = std::make_unique<juce::XmlElement> (*base);
        // Removed first because base has a program of its own, and a null case must have none.
        xml->removeAttribute ("program");
        if (c.program != nullptr)
            xml->setAttribute ("program", c.program);
        xml->setAttribute ("preset", juce::String::fromUTF8 (c.preset));

        restore (processor, *xml);
        EXPECT_EQ (processor.getCurrentProgram(), c.expected);
        EXPECT_EQ (property (processor, "preset"), juce::String::fromUTF8 (c.preset));
    }
}

// Each slot stores an absolute path and one relative to the library. A restore prefers the
// absolute one, then tries the library; if neither leads to a file, the slot keeps what it has and
// lastError says so.
TEST (HostState, SlotPathRules)
{
    const auto& rig0 = getFactoryRigs()[0];
    World world;
    KestruneProcessor processor;
    processor.applyFactoryRig (0);
    const auto base = stateXml (processor);

    const auto pedalFile = factoryFile (world, rig0.pedal).getFullPathName();
    const auto ampFile = factoryFile (world, rig0.amp).getFullPathName();
    const auto fifo = world.file ("pipe.nam");
    ASSERT_TRUE (makeFifo (fifo));
    const auto outside = world.file ("elsewhere/Outside.nam");
    outside.getParentDirectory().createDirectory();
    outside.replaceWithText (juce::String (captureText (77, false)));

    struct Case
    {
        const char* name;
        // Laid over base, so a case states only what differs. That is how "/gone/a.nam" alone
        // still finds the amp file: modelRel from base is in place.
        std::map<std::string, juce::String> attributes;
        std::string error;
        juce::String pedalAfter, ampAfter;
    };

    // Problems are joined with "; ", and a missing file is named by its relative path when there
    // is one. A missing file is an error and keeps the slot; two empty paths mean an empty slot
    // and are no error.
    const std::vector<Case> cases = {
        { "an existing absolute path wins", { { "modelPath", outside.getFullPathName() } }, "", pedalFile, outside.getFullPathName() },
        { "a moved file is found through its library path", { { "modelPath", "/gone/a.nam" } }, "", pedalFile, ampFile },
        { "a missing library file names its relative path",
          { { "modelPath", "/gone/a.nam" }, { "modelRel", "amps/Pack/a.nam" } },
          "amp file is missing: amps/Pack/a.nam",
          pedalFile,
          ampFile },
        { "without a relative path the absolute one is named", { { "pedalPath", "/gone/p.nam" }, { "pedalRel", "" } }, "pedal file is missing: /gone/p.nam", pedalFile, ampFile },
        { "paths of another form are never used", { { "modelPath", "C:\\Captures\\a.nam" } }, "", pedalFile, ampFile },
        { "two problems, pedal first",
          { { "pedalPath", "" }, { "pedalRel", "amps/x/p.nam" }, { "modelPath", "" }, { "modelRel", "amps/x/a.nam" } },
          "pedal file is missing: amps/x/p.nam; amp file is missing: amps/x/a.nam",
          pedalFile,
          ampFile },
        { "both paths empty clears the slot", { { "pedalPath", "" }, { "pedalRel", "" } }, "", "", ampFile },
        { "a FIFO is refused unread", { { "modelPath", fifo.getFullPathName() }, { "modelRel", "" } }, "Could not load pipe.nam: not a regular file", pedalFile, ampFile },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Undoes the case before, which may have emptied the pedal slot or put another file in the
        // amp.
        restore (processor, *base); // the rig's own files in every slot
        ASSERT_EQ (processor.slotFile[KestruneProcessor::amp], ampFile);

        auto xml = std::make_unique<juce::XmlElement> (*base);
        xml->setAttribute ("preset", "Stored name");
        for (const auto& [key, value] : c.attributes)
            xml->setAttribute (juce::String (key), value);

        restore (processor, *xml);
        EXPECT_EQ (processor.lastError.toStdString(), c.error);
        EXPECT_EQ (processor.slotFile[KestruneProcessor::pedal], c.pedalAfter);
        EXPECT_EQ (processor.slotFile[KestruneProcessor::amp], c.ampAfter);
        EXPECT_EQ (property (processor, "preset"), "Stored name") << "the loads empty it; the restore puts it back";
    }

    // An empty slot with both paths empty stays empty and costs no state change of its own.
    processor.clearSlot (KestruneProcessor::pedal);
    auto xml = std::make_unique<juce::XmlElement> (*base);
    xml->setAttribute ("pedalPath", "");
    xml->setAttribute ("pedalRel", "");
    // Read after clearSlot, which counts a change itself. The restore adds one of its own;
    // clearing the empty slot again would make it two.
    const int version = processor.stateVersion.load();
    restore (processor, *xml);
    EXPECT_EQ (processor.slotFile[KestruneProcessor::pedal], "");
    EXPECT_EQ (processor.stateVersion.load(), version + 1);
}

TEST (HostState, RestoreOnAHostThreadWhileTheEditorReads)
{
    World world;
    KestruneProcessor processor;
    // Makes the chunks with the processor under test, so it is left on rig 16 when the threads
    // start.
    const auto chunkOf = [&] (int rig) {
        processor.applyFactoryRig (rig);
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    };
    const juce::MemoryBlock chunks[2] = { chunkOf (1), chunkOf (16) };
    const juce::StringArray titles { factoryRigName (1), factoryRigName (16) };

    std::atomic<bool> done { false };
    // Alternates rig 1 and rig 16. The last round, i = 15, takes chunks[1], so rig 16 is what must
    // be left at the end.
    std::thread host ([&] {
        for (int i = 0; i < 16; ++i)
            processor.setStateInformation (chunks[i % 2].getData(), (int) chunks[i % 2].getSize());
        done = true;
    });

    // What an editor does on the message thread: read the texts, store its width.
    int reads = 0;
    // Keep to EXPECT until the join: an ASSERT would return with the thread still joinable, and
    // its destructor would end the program.
    while (! done.load())
    {
        const auto preset = processor.getStateProperty ("preset").toString();
        // Empty is allowed because the loads inside a restore empty the preset before it is put
        // back. Any text other than the two titles is a failure.
        EXPECT_TRUE (preset.isEmpty() || titles.contains (preset)) << preset;
        const auto problem = processor.lastError.get();
        EXPECT_TRUE (problem.isEmpty()) << problem;
        for (int s = 0; s < 3; ++s)
            (void) processor.slotFile[(size_t) s].get();
        processor.setStateProperty ("windowWidth", 800 + (reads++ % 100));
    }
    host.join();

    EXPECT_EQ (property (processor, "preset"), factoryRigName (16));
    EXPECT_EQ (processor.getCurrentProgram(), 16);
}

TEST (HostState, WhateverIsAcceptedIsSavedInAFormReadBack)
{
    World world;
    for (const auto& c : uitest::stateLimitCases ("Kestrune", "preset", "delayTime", "321"))
    {
        SCOPED_TRACE (c.what);
        // Shows that the case itself parses, so a later failure lies in accepting or saving it.
        ASSERT_NE (xmlreader::parse (c.xml.data(), c.xml.size()), nullptr) << "inside the reader's limits";

        KestruneProcessor first;
        const auto chunk = chunkFor (juce::String::fromUTF8 (c.xml.data(), (int) c.xml.size()));
        first.setStateInformation (chunk.getData(), (int) chunk.getSize());
        // The default is 380, so 321 shows that the state was taken.
        EXPECT_EQ (valueOf (first, "delayTime"), 321.0f) << "accepted";
        EXPECT_EQ (property (first, "preset"), c.knownText);

        juce::MemoryBlock saved;
        first.getStateInformation (saved);
        KestruneProcessor second;
        // Moves the second instance away from both 321 and the default, so the match has to come
        // from the saved chunk.
        setValue (second, "delayTime", 100.0f);
        second.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (parameterValues (second), parameterValues (first));
        EXPECT_EQ (property (second, "preset"), c.knownText);
        EXPECT_EQ (second.getCurrentProgram(), first.getCurrentProgram());
    }
}

// Loads each saved file by the route for its kind and compares the parameters with those read from
// the file itself, so the table holds only what else to expect.
TEST (HostState, StatesAndPresetsAnEarlierBuildSavedLoadWithTheSameValues)
{
    World world; // its library holds the files at the relative paths the fixtures name
    const juce::File folder (KESTRUNE_SAVED_STATES);
    struct Case
    {
        const char* file;
        int program;
        const char* preset;
        int width; // 0: none stored
        const char* problem; // what lastError starts with
    };
    // The presets are expected to leave the program at 0, where a new processor starts. For the
    // missing cabinets only the start of the absolute path is checked.
    const Case cases[] = {
        { "effect-default.state", 0, "Blues Sustain (singing lead)", 0, "" },
        { "effect-rig.state", 14, "Hard Rock Lead (cranked stack)", 1200, "" },
        { "effect-user.state", 5, "Liquid", 900, "cabinet file is missing: /" },
        { "Night Drive.ktpreset", 0, "Night Drive", 0, "" },
        { "Liquid.ktpreset", 0, "Liquid", 0, "cabinet file is missing: /" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const uitest::SavedFile saved (folder.getChildFile (c.file));
        ASSERT_NE (saved.xml, nullptr);

        KestruneProcessor processor;
        if (saved.isPreset())
            processor.loadUserPreset (saved.file);
        else
            processor.setStateInformation (saved.bytes.getData(), (int) saved.bytes.getSize());

        // Exact equality: each value has to arrive as the file states it, with no tolerance for
        // rounding.
        for (const auto& [id, value] : saved.parameters())
            EXPECT_EQ (valueOf (processor, id.toRawUTF8()), value) << id;
        EXPECT_EQ (processor.getCurrentProgram(), c.program);
        EXPECT_EQ (property (processor, "preset"), c.preset);
        // An absent windowWidth converts to 0, which is how the table marks none stored.
        EXPECT_EQ ((int) processor.getStateProperty ("windowWidth"), c.width);
        EXPECT_TRUE (processor.lastError.get().startsWith (c.problem)) << processor.lastError.get();
        for (int s = 0; s < 3; ++s)
        {
            // The relative path has to stay in the state as saved. Where it is not empty, the slot
            // must hold that file inside this World's library; an empty one gives no file to
            // compare.
            const auto relative = saved.xml->getStringAttribute (KestruneProcessor::slots[(size_t) s].relPathKey);
            EXPECT_EQ (property (processor, KestruneProcessor::slots[(size_t) s].relPathKey), relative);
            if (relative.isNotEmpty())
                EXPECT_EQ (processor.slotFile[(size_t) s].get(), world.library().getChildFile (relative).getFullPathName());
        }
    }
}
