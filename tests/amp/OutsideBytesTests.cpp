// Host chunks and preset files whose text is not valid UTF-8 are refused before the framework's
// XML parser or strings see them; the instance keeps working and valid ones still load. Restores
// compare slot paths as the file system does.

#include "AmpTestSupport.h"
#include "RigSandbox.h"

using namespace rigtest;

namespace
{
/** A state of the processor with `path` (raw bytes) spliced in as the amp's relative path. */
std::string stateWithAmpPath (KestruneProcessor& processor, const std::string& path)
{
    auto text = stateXml (processor)->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    // The search text is 10 characters long, so `at` lies just past the space after the tag name
    // and the attribute goes in first. Splicing the finished text keeps the raw bytes as given,
    // where a juce::String would have to hold them as UTF-8.
    const auto at = text.find ("<Kestrune ") + 10;
    return text.insert (at, "modelRel=\"" + path + "\" ");
}

// Builds the chunk by hand as magic, text length, text and a zero byte that the length does not
// count, so `abc` is sent with length 3. Broken text can be sent this way without an XmlElement
// having to print it.
juce::MemoryBlock rawChunk (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) StateFormat::chunkMagic);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}
} // namespace

TEST (OutsideBytes, InvalidUtf8InChunksAndPresetsIsRefusedAndTheInstanceKeepsWorking)
{
    World world;
    KestruneProcessor processor;
    processor.applyFactoryRig (2);
    processor.prepareToPlay (48000.0, 256);
    // Taken before input is moved to 5, so restoring it at the end shows as a return to 0.
    const auto good = stateXml (processor)->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();

    // The first byte announces a three-byte character but `P` follows, the second does so with
    // nothing left to read, and the third has no lead byte before it. A hex escape swallows every
    // hex digit after it, so the next character must not be one.
    const std::pair<const char*, std::string> texts[] = {
        { "Latin-1 byte in a pack name", stateWithAmpPath (processor, "amps/Plexi\xe6Pack/a.nam") },
        { "ends in an invalid lead byte", good + "\xe2" },
        { "lone continuation byte", stateWithAmpPath (processor, "amps/\x80/a.nam") },
    };

    setValue (processor, "input", 5.0f);
    for (const auto& [name, text] : texts)
    {
        SCOPED_TRACE (name);
        const Snapshot before (processor);
        const auto chunk = rawChunk (text);
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_TRUE (Snapshot (processor) == before) << "the chunk is ignored";

        const auto file = world.file (juce::String ("presets/bad.ktpreset"));
        file.getParentDirectory().createDirectory();
        file.replaceWithData (text.data(), text.size());
        EXPECT_FALSE (processor.loadUserPreset (file));
        EXPECT_EQ (processor.lastError, "bad.ktpreset is not a Kestrune preset");
        EXPECT_NEAR (valueOf (processor, "input"), 5.0f, 1e-4) << "the state is untouched";
    }

    // The instance still plays, and a valid state and preset still load.
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    const auto chunk = rawChunk (good);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_NEAR (valueOf (processor, "input"), 0.0f, 1e-4);
    // The last refused preset had set lastError, so an empty one shows that no old message
    // survives a valid restore.
    EXPECT_EQ (processor.lastError, "");

    const auto preset = world.file ("presets/fine.ktpreset");
    processor.saveUserPreset (preset);
    EXPECT_TRUE (processor.loadUserPreset (preset)) << processor.lastError;
}

TEST (OutsideBytes, RestoreComparesSlotPathsAsTheFileSystemDoes)
{
    // Where case is ignored the second capture would overwrite the first, leaving nothing to tell
    // apart.
    if (! juce::File::areFileNamesCaseSensitive())
        GTEST_SKIP() << "names that differ in case only are one file here";

    World world (false);
    world.file ("caps").createDirectory();
    const auto lower = amptest::writeGainCapture ((world.file ("caps/tone.nam")).getFullPathName().toStdString(), 0.5f);
    const auto upper = amptest::writeGainCapture ((world.file ("caps/TONE.nam")).getFullPathName().toStdString(), 0.25f);

    KestruneProcessor processor;
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, lower));

    // Only the case of the path differs from what is loaded, so a comparison that ignored case
    // would take the slot as unchanged and keep the old file.
    auto xml = stateXml (processor);
    xml->setAttribute ("modelPath", upper.getFullPathName());
    restore (processor, *xml);

    EXPECT_EQ (processor.lastError, "");
    EXPECT_EQ (processor.slotFile[KestruneProcessor::amp], upper.getFullPathName()) << "another file, so it is loaded";
    EXPECT_TRUE (processor.hasPendingModel (KestruneProcessor::amp));
}
