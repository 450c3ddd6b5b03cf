// Kestrune Guitar's memory: the host chunk (what it holds, what it refuses, the restore rules),
// user preset files, states and presets at the reader's limits saved in a form read back, and
// states and presets an earlier build saved.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "GuitarTestSupport.h"
#include "guitar/plugin/GuitarProcessor.h"
#include "plugin/StateCases.h"

using namespace guitartest;

namespace
{
// Builds a host chunk by hand: the magic, the length as a little-endian integer, the text in UTF-8
// and a zero byte. "<KestruneGuitar/>" has 17 bytes, so 18 is written as the length and 26 bytes
// in all. The length counts the zero byte here, while the plug-in's own chunks leave it out (the
// layout test expects the size less 9); the reader has to take both.
juce::MemoryBlock chunkOf (const juce::String& xmlText)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.writeInt ((int) StateFormat::chunkMagic);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8() + 1);
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    return chunk;
}

/** The values of all thirteen parameters, the program and the preset name. */
struct Snapshot
{
    explicit Snapshot (GuitarProcessor& processor)
    {
        for (int p = 0; p < guitar::Parameters::count; ++p)
            values.push_back (value (processor, (guitar::Parameters::Index) p));
        program = processor.getCurrentProgram();
        presetName = processor.getStateProperty ("presetName").toString();
    }
    // Floats are compared exactly. Where this stands for "nothing changed" or "saved and read
    // back", a value altered by rounding alone counts as a failure. The window width is not part
    // of it.
    bool operator== (const Snapshot& other) const
    {
        return values == other.values && program == other.program && presetName == other.presetName;
    }
    std::vector<float> values;
    int program;
    juce::String presetName;
};

// createTempFile just picks an unused name, so the constructor makes the folder; the member is
// initialised before the constructor's body although it is declared last. The destructor removes
// the folder with its contents, also when an ASSERT leaves the test early.
struct PresetFolder
{
    PresetFolder() { folder.createDirectory(); }
    ~PresetFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("guitar-presets");
};
} // namespace

TEST (GuitarState, ChunkLayoutAndRoundTripOfEveryParameter)
{
    GuitarProcessor source;
    // In the order of Parameters::Index. Each value differs from the default and lies on its
    // parameter's step, so one that is not restored shows and none is rounded on the way in.
    const float values[] = { 1, 1, 2, 333, 12, 7.5f, 910, 42, 555, 27.5f, 64, -7.5f, 9 };
    for (int p = 0; p < guitar::Parameters::count; ++p)
        setParameter (source, (guitar::Parameters::Index) p, values[p]);
    source.setStateProperty ("presetName", "Lead");
    source.setStateProperty ("windowWidth", 1200);

    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);
    const auto* bytes = static_cast<const char*> (chunk.getData());
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
    const juce::String text (bytes + 8);
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    // One line of text, unlike a preset file, which is written with line breaks.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<KestruneGuitar"));
    EXPECT_FALSE (text.contains ("program=")) << "the guitar writes no program until a style was applied";

    GuitarProcessor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    for (int p = 0; p < guitar::Parameters::count; ++p)
        EXPECT_NEAR (value (restored, (guitar::Parameters::Index) p), values[p], 1e-3f) << guitar::Parameters::idOf ((guitar::Parameters::Index) p);
    EXPECT_EQ (restored.getStateProperty ("presetName").toString(), "Lead");
    EXPECT_EQ ((int) restored.getStateProperty ("windowWidth"), 1200);
}

TEST (GuitarState, RefusedChunksChangeNothing)
{
    GuitarProcessor processor;
    setParameter (processor, guitar::Parameters::bendTime, 250.0f);
    // Style 3 is applied in full before the snapshot. A style still waiting could change values
    // later, and program 3 makes a refused chunk's program="1" visible if it were taken after all.
    processor.setCurrentProgram (3);
    runMessageLoop();
    const Snapshot before (processor);

    // Well-formed, but with another root, and with a parameter id that the guitar has too: taken
    // by mistake, it would set the bend time to 500.
    const auto effect = chunkOf ("<?xml version=\"1.0\"?><Kestrune><PARAM id=\"bendTime\" value=\"500\"/></Kestrune>");
    auto wrongMagic = chunkOf ("<KestruneGuitar program=\"1\"/>");
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto zeroLength = chunkOf ("<KestruneGuitar program=\"1\"/>");
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    const auto notXml = chunkOf ("this is no xml");
    // Text ending in a lead byte whose sequence is cut short.
    auto badUtf8 = chunkOf ("<KestruneGuitar program=\"1\"/>");
    static_cast<char*> (badUtf8.getData())[badUtf8.getSize() - 2] = (char) 0xc3;

    struct Case
    {
        const char* what;
        const juce::MemoryBlock* chunk;
        int size;
    };
    // The size is passed apart from the block so that a chunk can be cut short: the first case
    // offers the 8 header bytes and none of the text.
    const Case cases[] = {
        { "8 bytes", &effect, 8 },
        { "wrong magic", &wrongMagic, (int) wrongMagic.getSize() },
        { "zero length", &zeroLength, (int) zeroLength.getSize() },
        { "not XML", &notXml, (int) notXml.getSize() },
        { "the effect's root", &effect, (int) effect.getSize() },
        { "not UTF-8", &badUtf8, (int) badUtf8.getSize() },
    };
    for (const auto& c : cases)
    {
        processor.setStateInformation (c.chunk->getData(), c.size);
        EXPECT_TRUE (Snapshot (processor) == before) << c.what;
    }
    processor.setStateInformation (nullptr, 0);
    EXPECT_TRUE (Snapshot (processor) == before);
}

TEST (GuitarState, RestoreRules)
{
    GuitarProcessor processor;
    struct Case
    {
        const char* attributes;
        int program;
    };
    // A program is clamped to 0..15 and a missing one means 0. One processor runs through the
    // rows, so each result has to replace the one before: -3 has to bring 15 back to 0.
    const Case cases[] = { { "", 0 }, { "program=\"99\"", 15 }, { "program=\"-3\"", 0 }, { "program=\"7\"", 7 } };
    for (const auto& c : cases)
    {
        // The chunk is built twice, once for its address and once for its size; both temporaries
        // live until the call has returned, and both hold the same bytes.
        processor.setStateInformation (chunkOf (juce::String ("<KestruneGuitar ") + c.attributes + "/>").getData(),
                                       (int) chunkOf (juce::String ("<KestruneGuitar ") + c.attributes + "/>").getSize());
        EXPECT_EQ (processor.getCurrentProgram(), c.program) << c.attributes;
    }

    // Another letter case of the root is this plug-in's state; the tree keeps its own spelling.
    const auto other = chunkOf ("<kestruneGUITAR><PARAM id=\"strum\" value=\"30\"/></kestruneGUITAR>");
    processor.setStateInformation (other.getData(), (int) other.getSize());
    EXPECT_NEAR (value (processor, guitar::Parameters::strum), 30.0f, 1e-4f);
    EXPECT_EQ (processor.apvts.state.getType().toString(), "KestruneGuitar");

    // A restored state wins over a style still waiting for the message thread.
    processor.setCurrentProgram (12);
    const auto restored = chunkOf ("<KestruneGuitar program=\"2\"><PARAM id=\"mute\" value=\"5\"/></KestruneGuitar>");
    processor.setStateInformation (restored.getData(), (int) restored.getSize());
    runMessageLoop();
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_NEAR (value (processor, guitar::Parameters::mute), 5.0f, 1e-4f);
}

TEST (GuitarState, AStyleChosenJustBeforeSavingIsInTheSavedState)
{
    // A host's program change comes among its parameter changes, often on its own thread, and is
    // applied on the message thread; a state saved right after it holds the style all the same,
    // whether the message thread runs meanwhile, is the thread saving, or is busy elsewhere.
    enum class Saver
    {
        hostThreadBesideMessageLoop,
        messageThread,
        hostThreadWhileMessageThreadIsBusy
    };
    for (const auto saver : { Saver::hostThreadBesideMessageLoop, Saver::messageThread, Saver::hostThreadWhileMessageThreadIsBusy })
    {
        SCOPED_TRACE ((int) saver);
        GuitarProcessor processor;
        juce::MemoryBlock saved;
        std::atomic<bool> done { false };
        std::thread host ([&] {
            processor.setCurrentProgram (6);
            if (saver != Saver::messageThread)
                processor.getStateInformation (saved);
            done = true;
        });
        // With the first saver the message loop runs in slices of 2 ms until the host thread is
        // done. With the others this thread spins without dispatching: in the third case a save
        // that waited for the message thread would hang here, so it has to take up the pending
        // style by itself.
        while (! done.load())
            if (saver == Saver::hostThreadBesideMessageLoop)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        host.join();
        if (saver == Saver::messageThread)
            processor.getStateInformation (saved);

        const auto xml = GuitarProcessor::stateFormat().readChunk (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        // The default of -1 tells a missing program attribute from program 0.
        EXPECT_EQ (xml->getIntAttribute ("program", -1), 6);
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "bendTime")
                EXPECT_EQ (param->getDoubleAttribute ("value"), 420.0);

        // Nothing of the style is left to land later over a restored state.
        const auto restored = chunkOf ("<KestruneGuitar program=\"2\"><PARAM id=\"bendTime\" value=\"250\"/></KestruneGuitar>");
        processor.setStateInformation (restored.getData(), (int) restored.getSize());
        runMessageLoop();
        EXPECT_NEAR (value (processor, guitar::Parameters::bendTime), 250.0f, 1e-3f);
    }
}

TEST (GuitarState, NonFiniteValuesBecomeDefaultsAndTheOutputStaysFinite)
{
    // The bridge alone is enough, since the chunk names no pickup and 4 is the default.
    GuitarLibrary library ({ 4 });
    GuitarProcessor processor;
    const auto chunk = chunkOf ("<KestruneGuitar><PARAM id=\"volume\" value=\"nan\"/>"
                                "<PARAM id=\"bendTime\" value=\"inf\"/></KestruneGuitar>");
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // NaN compares false with both ends of a range, so a plain clamp would let it through. The
    // defaults are expected instead: -12 dB here and 160 ms for the infinite bend time.
    EXPECT_EQ (value (processor, guitar::Parameters::volume), -12.0f);
    EXPECT_NEAR (value (processor, guitar::Parameters::bendTime), 160.0f, 1e-3f);

    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 256);
    const auto out = render (processor, { { 0, 64, 100 } }, 1024, 256);
    // Sound is required as well, since a silent output would pass the loop below.
    EXPECT_GT (rms (out), 1e-3);
    for (float x : out)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (GuitarState, RestoredPickupIsLoaded)
{
    GuitarLibrary library ({ 0, 4 });
    GuitarProcessor processor;
    // Waits out the bridge first, so that the neck below is loaded because of the restored state.
    // No block is processed in this test: restoring has to wake the loader by itself.
    ASSERT_TRUE (waitForLoader (processor, 4));
    const auto chunk = chunkOf ("<KestruneGuitar><PARAM id=\"pickup\" value=\"0\"/></KestruneGuitar>");
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_TRUE (waitForLoader (processor, 0));
    EXPECT_EQ (processor.getLoadStatus(), GuitarProcessor::LoadStatus::loaded);
}

TEST (GuitarState, PresetFilesSaveAndLoad)
{
    PresetFolder temp;
    GuitarProcessor processor;
    setParameter (processor, guitar::Parameters::vibRate, 6.6f);
    processor.setStateProperty ("windowWidth", 900);
    processor.setStateProperty ("uiWidth", 800);
    processor.setCurrentProgram (4);
    runMessageLoop();
    // Set again because style 4 brought its own vibrato rate over the first one.
    setParameter (processor, guitar::Parameters::vibRate, 6.6f);

    // Another extension is replaced; the file knows its own name and holds no editor or program.
    const auto written = processor.saveUserPreset (temp.folder.getChildFile ("Lead.xml"));
    EXPECT_EQ (written, temp.folder.getChildFile ("Lead.ktpreset"));
    ASSERT_TRUE (written.existsAsFile());
    const auto text = written.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_TRUE (text.contains ("presetName=\"Lead\""));
    for (const char* key : { "windowWidth", "uiWidth", "program" })
        EXPECT_FALSE (text.contains (key)) << key;
    EXPECT_EQ (processor.getStateProperty ("presetName").toString(), "Lead");

    // Loading keeps the editor width and the style index, and takes the file's stem as the name.
    GuitarProcessor other;
    other.setStateProperty ("windowWidth", 1300);
    other.setCurrentProgram (9);
    runMessageLoop();
    const auto renamed = temp.folder.getChildFile ("Renamed.ktpreset");
    // The copy still says presetName="Lead" inside, so the name Renamed below can come from the
    // file name alone.
    ASSERT_TRUE (written.copyFileTo (renamed));
    other.loadUserPreset (renamed);
    EXPECT_NEAR (value (other, guitar::Parameters::vibRate), 6.6f, 1e-4f);
    EXPECT_EQ ((int) other.getStateProperty ("windowWidth"), 1300);
    EXPECT_EQ ((int) other.getStateProperty ("program"), 9);
    EXPECT_EQ (other.getCurrentProgram(), 9);
    EXPECT_EQ (other.getStateProperty ("presetName").toString(), "Renamed");

    // The effect's presets, broken files, missing ones and ones too large change nothing, and
    // the reason is given.
    const Snapshot before (other);
    const auto effectPreset = temp.folder.getChildFile ("Amp.ktpreset");
    effectPreset.replaceWithText ("<?xml version=\"1.0\"?>\r\n<Kestrune><PARAM id=\"vibRate\" value=\"3\"/></Kestrune>\r\n");
    const auto broken = temp.folder.getChildFile ("Broken.ktpreset");
    const char brokenBytes[] = "<KestruneGuitar presetName=\"\xc3";
    // One less than the array, to leave out the literal's zero: the file ends right on the lead
    // byte, inside an attribute.
    broken.replaceWithData (brokenBytes, sizeof (brokenBytes) - 1);
    const auto huge = temp.folder.getChildFile ("Huge.ktpreset");
    // 10 << 20 is 10485760 letters; the 28 characters before and the 3 after them make the
    // 10485791 bytes named in the message. The limit there is 1 MiB.
    ASSERT_TRUE (huge.replaceWithText ("<KestruneGuitar presetName=\"" + juce::String::repeatedString ("x", 10 << 20) + "\"/>"));
    const std::pair<juce::File, const char*> refused[] = {
        { effectPreset, "Amp.ktpreset is not a Kestrune Guitar preset" },
        { broken, "Broken.ktpreset is not a Kestrune Guitar preset" },
        { temp.folder.getChildFile ("Missing.ktpreset"), "Missing.ktpreset is not a Kestrune Guitar preset" },
        { huge, "Huge.ktpreset is too large for a preset (10485791 bytes; a Kestrune Guitar preset is at most 1048576 bytes)" },
    };
    // loadUserPreset returns the reason as text, empty on success; it names the file without its
    // folder.
    for (const auto& [file, message] : refused)
    {
        EXPECT_EQ (other.loadUserPreset (file), message);
        EXPECT_TRUE (Snapshot (other) == before) << file.getFileName();
    }
    EXPECT_EQ (other.loadUserPreset (renamed), "");
}

TEST (GuitarState, WhateverIsAcceptedIsSavedInAFormReadBack)
{
    const auto bendTime = guitar::Parameters::bendTime;
    for (const auto& c : uitest::stateLimitCases ("KestruneGuitar", "presetName", "bendTime", "321"))
    {
        SCOPED_TRACE (c.what);
        // A case the reader itself refused would say nothing about saving, so that is ruled out
        // first.
        ASSERT_NE (xmlreader::parse (c.xml.data(), c.xml.size()), nullptr) << "inside the reader's limits";

        GuitarProcessor first;
        const auto chunk = chunkOf (juce::String::fromUTF8 (c.xml.data(), (int) c.xml.size()));
        first.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (value (first, bendTime), 321.0f) << "accepted";
        EXPECT_EQ (first.getStateProperty ("presetName").toString(), c.knownText);

        juce::MemoryBlock saved;
        first.getStateInformation (saved);
        GuitarProcessor second;
        // Neither the default nor 321, so equality at the end has to come from the saved chunk.
        setParameter (second, bendTime, 100.0f);
        second.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (Snapshot (second) == Snapshot (first));
    }
}

TEST (GuitarState, WhateverPresetIsLoadedIsSavedInAFormLoadedAgain)
{
    PresetFolder temp;
    const auto bendTime = guitar::Parameters::bendTime;
    auto cases = uitest::stateLimitCases ("KestruneGuitar", "presetName", "bendTime", "321");
    // Exactly at the limit: the largest size is still accepted. The known text is left empty
    // because this test does not compare it: a loaded preset is named after its file.
    cases.push_back ({ "a file of the largest size read", uitest::paddedTo (cases[1].xml, (size_t) StateFormat::maxPresetFileBytes), {} });
    for (const auto& c : cases)
    {
        if (c.xml.size() > (size_t) StateFormat::maxPresetFileBytes)
            continue; // a host chunk's case; a preset file that large is refused unread

        SCOPED_TRACE (c.what);
        const auto file = temp.folder.getChildFile ("Edge.ktpreset");
        ASSERT_TRUE (file.replaceWithData (c.xml.data(), c.xml.size()));
        GuitarProcessor first;
        EXPECT_EQ (first.loadUserPreset (file), "");
        EXPECT_EQ (value (first, bendTime), 321.0f);

        // Saving renames first to "Again", and loading names second after the same file. The
        // snapshots are taken after both, so their names agree although the case was loaded as
        // "Edge".
        const auto saved = first.saveUserPreset (temp.folder.getChildFile ("Again"));
        ASSERT_NE (saved, juce::File());
        GuitarProcessor second;
        setParameter (second, bendTime, 100.0f);
        EXPECT_EQ (second.loadUserPreset (saved), "");
        EXPECT_TRUE (Snapshot (second) == Snapshot (first));
    }
}

TEST (GuitarState, StatesAndPresetsAnEarlierBuildSavedLoadWithTheSameValues)
{
    const juce::File folder = juce::File (KESTRUNE_FAILED_INPUTS).getParentDirectory().getParentDirectory().getChildFile ("fixtures/saved");
    struct Case
    {
        const char* file;
        int program;
        const char* presetName;
        int width; // 0: none stored
    };
    // What a file does not hold falls to a new processor's own values: a preset carries neither
    // program nor window width, so both are expected as 0.
    const Case cases[] = {
        { "guitar-default.state", 0, "", 0 },
        { "guitar-style.state", 6, "", 1300 },
        { "guitar-user.state", 3, "Clean Lead", 1000 },
        { "Clean Lead.ktpreset", 0, "Clean Lead", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const uitest::SavedFile saved (folder.getChildFile (c.file));
        GuitarProcessor processor;
        if (saved.isPreset())
            EXPECT_EQ (processor.loadUserPreset (saved.file), "");
        else
            processor.setStateInformation (saved.bytes.getData(), (int) saved.bytes.getSize());

        const auto parameters = saved.parameters();
        // Compared exactly with the numbers in the file: loading must not move a value, not even
        // by a rounding step.
        for (const auto& [id, value] : parameters)
            EXPECT_EQ (processor.apvts.getRawParameterValue (id)->load(), value) << id;
        // Makes sure the loop above saw each parameter; a file with some missing would otherwise
        // pass on the rest.
        EXPECT_EQ ((int) parameters.size(), guitar::Parameters::count);
        EXPECT_EQ (processor.getCurrentProgram(), c.program);
        EXPECT_EQ (processor.getStateProperty ("presetName").toString(), c.presetName);
        EXPECT_EQ ((int) processor.getStateProperty ("windowWidth"), c.width);
    }
}
