// The state and preset family both plug-ins share: chunk framing, refusal of outside bytes that are
// not a state of this plug-in (invalid UTF-8 among them), preset files, and the whole-number parser.

#include <gtest/gtest.h>

#include <cstdlib>

#include <optional>

#include "plugin/StateFormat.h"
#include "io/TextNumbers.h"

namespace
{
/** Parameters that default to 1.5 (the effect's) and to 7 (for the non-finite values). */
constexpr params::Row numberRow (const char* id, float defaultValue)
{
    // Both defaults used below, 1.5 and 7, lie inside the 0 to 10 range, so a default that is put
    // back is itself a legal value.
    return params::number (id, id, params::linear (0.0f, 10.0f), 0.5f, defaultValue, params::texts::percent);
}
// These two IDs are the only parameters `effect` knows. The restore test below relies on that: a
// PARAM with another ID has to vanish, and a non-finite gate has to come back as 1.5.
constexpr std::array<params::Row, 2> effectRows { { numberRow ("input", 1.5f), numberRow ("gate", 1.5f) } };
// The default 7 differs from the finite 2.5 stored under "c", so the test can tell a value that
// was kept from one that was replaced.
constexpr std::array<params::Row, 3> sevens { { numberRow ("a", 7.0f), numberRow ("b", 7.0f), numberRow ("c", 7.0f) } };

// The two text properties also form a pair: when a preset copy is made from a tree holding
// modelRel, modelPath is dropped. The last test of this group checks that rule.
const StateFormat effect ({ "Kestrune", "Kestrune", StateFormat::Keys::effectPresetName, { "modelPath", "modelRel" }, { { "modelRel", "modelPath" } }, effectRows });
// With no text properties, pairs or parameters, this one serves the tests through its root name
// and its preset name key alone.
const StateFormat guitar ({ "KestruneGuitar", "Kestrune Guitar", StateFormat::Keys::guitarPresetName, {}, {}, {} });

// Builds the chunk by hand instead of through writeChunk, so that malformed texts and false
// lengths can be framed too. Without storedLength the length is the text's size in bytes, e.g. 22
// for <Kestrune preset="x"/>.
juce::MemoryBlock chunkOf (const std::string& text, std::optional<int> storedLength = std::nullopt)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) StateFormat::chunkMagic);
    out.writeInt (storedLength.value_or ((int) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

/** Elements opened inside each other and never closed. */
std::string openedLevels (int count)
{
    // Built in a loop, so depth costs no stack here: 30000 levels are just 90000 bytes of text,
    // and only the reader under test has to cope with the nesting.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<a>";
    return text;
}

/** A folder of its own, removed afterwards. Made by mkdtemp, so that test processes running side by
    side never share one (a name that does not exist yet may be taken by another process before
    it is made). */
struct Folder
{
    // A failed ASSERT returns from the test body, which still runs this destructor, so the folder
    // goes on that path as well.
    ~Folder() { root.deleteRecursively(); }
    juce::File file (const char* name) const { return root.getChildFile (name); }
    // The size is passed along with the data, so zero bytes inside the content reach the file; the
    // UTF-16 cases depend on it.
    void write (const char* name, const std::string& bytes) const { file (name).replaceWithData (bytes.data(), bytes.size()); }
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string. The
    // juce::String copies the finished name before the pattern goes out of scope.
    juce::File root = [] {
        auto pattern = (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/state-format-XXXXXX").toStdString();
        return juce::File (juce::String (::mkdtemp (pattern.data())));
    }();
};
} // namespace

TEST (StateFormat, ChunkRoundTripIsTheFrameworksLayout)
{
    juce::XmlElement xml ("Kestrune");
    // The æ takes two bytes in UTF-8, so a length counted in characters would come out one short
    // and fail the length check below.
    xml.setAttribute ("preset", juce::String::fromUTF8 ("Plexi \xc3\xa6 Pack"));
    xml.createNewChildElement ("PARAM")->setAttribute ("id", "input");

    juce::MemoryBlock block;
    StateFormat::writeChunk (xml, block);
    const auto* bytes = static_cast<const char*> (block.getData());

    // Nine bytes are the frame alone: four of magic, four of length and the closing zero. Stopping
    // here at nine or fewer keeps the unsigned subtractions below from wrapping and the indexing
    // inside the block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    // The stored length is little-endian and counts the text only, neither the eight-byte head nor
    // the closing zero.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_EQ (std::string (bytes + 8, block.getSize() - 9),
               xml.toString (juce::XmlElement::TextFormat().singleLine()).toStdString());

    // The PARAM child has an ID but no value and still comes back unchanged: readChunk hands over
    // the parsed document as it is, and filtering is left to restoredTree. The false makes
    // attribute order count in the comparison.
    const auto back = effect.readChunk (block.getData(), (int) block.getSize());
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (&xml, false));
    EXPECT_EQ (guitar.readChunk (block.getData(), (int) block.getSize()), nullptr) << "another plug-in's root";
}

TEST (StateFormat, ChunksThatAreNoStateOfThisPluginAreRefused)
{
    const std::string state = "<Kestrune preset=\"x\"/>";
    auto otherMagic = chunkOf (state);
    // Only the first byte of the magic changes. Length and text stay valid, so nothing but the
    // magic can be the reason for the refusal.
    static_cast<char*> (otherMagic.getData())[0] = 'W';

    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
        bool accepted;
    };
    // The accepted rows mark how lenient the reader must be. A root matches whatever its letter
    // case, invalid bytes after a zero byte do not count because the text has ended, and a stored
    // length of 1 << 30 over a text of 22 bytes is no reason to refuse. In most refused rows just
    // one thing is wrong, so a failure points at a single rule.
    const std::vector<Case> cases = {
        { "valid", chunkOf (state), true },
        { "root in other letter case", chunkOf ("<kESTRUNE/>"), true },
        { "text ends at a zero byte", chunkOf (state + std::string (1, '\0') + "\xff\xfe garbage"), true },
        { "stored length longer than the chunk", chunkOf (state, 1 << 30), true },
        { "eight bytes", juce::MemoryBlock (chunkOf (state).getData(), 8), false },
        { "other magic", otherMagic, false },
        { "zero length", chunkOf (state, 0), false },
        { "negative length", chunkOf (state, -5), false },
        { "not XML", chunkOf ("Kestrune"), false },
        { "another root", chunkOf ("<KestruneGuitar/>"), false },
        { "Latin-1 byte in a path", chunkOf ("<Kestrune modelRel=\"amps/Plexi\xe6Pack/a.nam\"/>"), false },
        { "ends in an invalid lead byte", chunkOf ("<Kestrune preset=\"a\"/>\xe2"), false },
        { "ends in a lead byte, cut short", chunkOf ("<Kestrune preset=\"\xe2\x82"), false },
        { "stray continuation byte", chunkOf ("<Kestrune preset=\"\x80\"/>"), false },
        { "beyond U+10FFFF", chunkOf ("<Kestrune preset=\"\xf4\x90\x80\x80\"/>"), false },
        // Over-long forms and surrogates decode to something, but are never valid UTF-8.
        { "over-long slash", chunkOf ("<Kestrune preset=\"\xc0\xaf\"/>"), false },
        { "over-long slash, three bytes", chunkOf ("<Kestrune preset=\"\xe0\x80\xaf\"/>"), false },
        { "surrogate", chunkOf ("<Kestrune preset=\"\xed\xa0\x80\"/>"), false },
        { "surrogate pair, each half encoded", chunkOf ("<Kestrune preset=\"\xed\xa0\xbd\xed\xb8\x80\"/>"), false },
        // The framework's parser never returned on the first and overflowed the stack on the second.
        { "processing instruction followed by text", chunkOf ("<Kestrune><?a?>b</Kestrune>"), false },
        { "thirty thousand levels", chunkOf ("<Kestrune>" + openedLevels (30000)), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (effect.readChunk (c.chunk.getData(), (int) c.chunk.getSize()) != nullptr, c.accepted) << c.name;

    // The size of 100 would be large enough for a real chunk, so the null pointer itself has to
    // cause the refusal.
    EXPECT_EQ (effect.readChunk (nullptr, 100), nullptr);
}

TEST (StateFormat, PresetFilesAreReadOnlyWhenTheyArePlainValidPresetsOfThisPlugin)
{
    Folder folder;
    // Covers what a saved file may carry around its root element: an XML declaration, CRLF line
    // ends and a line break at the end.
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Kestrune preset=\"Plexi \xc3\xa6 Pack\"/>\r\n";
    folder.write ("good.ktpreset", good);
    folder.write ("bom.ktpreset", "\xef\xbb\xbf" + good);
    folder.write ("latin1.ktpreset", "<Kestrune modelRel=\"amps/Plexi\xe6Pack/a.nam\"/>");
    folder.write ("cut.ktpreset", "<Kestrune preset=\"a\"/>\xe2");
    folder.write ("surrogate.ktpreset", "<Kestrune preset=\"\xed\xa0\x80\"/>");
    folder.write ("guitar.ktpreset", "<KestruneGuitar/>");
    folder.write ("text.ktpreset", "just text");
    // Blanks after the root are legal XML, so size is the only ground for refusal: the 11 bytes of
    // the element put the file 11 bytes over the limit.
    folder.write ("huge.ktpreset", "<Kestrune/>" + std::string ((size_t) StateFormat::maxPresetFileBytes, ' '));
    folder.file ("folder.ktpreset").createDirectory();
    folder.write ("pi.ktpreset", "<Kestrune><?a?>b</Kestrune>");
    folder.write ("deep.ktpreset", "<Kestrune>" + openedLevels (30000));
    // Writes the little-endian byte order mark, then each character followed by a zero byte, so
    // '<' becomes 3C 00. This is right for ASCII input only.
    const auto utf16 = [] (const std::string& ascii) {
        std::string bytes = "\xff\xfe";
        for (const char c : ascii)
            bytes += std::string ({ c, '\0' });
        return bytes;
    };
    folder.write ("utf16.ktpreset", utf16 ("<Kestrune preset=\"x\"/>"));
    // The same document as pi.ktpreset in the other encoding: the check for processing
    // instructions must also hold for text that was not UTF-8 in the file.
    folder.write ("utf16-pi.ktpreset", utf16 ("<Kestrune><?a?>b</Kestrune>"));

    // missing.ktpreset is deliberately never written above; a file that does not exist must give a
    // null document like any other refusal.
    const std::pair<const char*, bool> cases[] = {
        { "good.ktpreset", true },
        { "bom.ktpreset", true },
        { "latin1.ktpreset", false },
        { "cut.ktpreset", false },
        { "guitar.ktpreset", false },
        { "text.ktpreset", false },
        { "huge.ktpreset", false },
        { "folder.ktpreset", false },
        { "missing.ktpreset", false },
        { "surrogate.ktpreset", false },
        { "pi.ktpreset", false },
        { "deep.ktpreset", false },
        { "utf16.ktpreset", true },
        { "utf16-pi.ktpreset", false },
    };

    for (const auto& [name, accepted] : cases)
        EXPECT_EQ (effect.readPreset (folder.file (name)).xml != nullptr, accepted) << name;

    const auto xml = effect.readPreset (folder.file ("good.ktpreset")).xml;
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("preset"), juce::String::fromUTF8 ("Plexi \xc3\xa6 Pack"));
    // The file `effect` refused above is a good preset for `guitar`, which shows that its root
    // name was the only obstacle.
    EXPECT_NE (guitar.readPreset (folder.file ("guitar.ktpreset")).xml, nullptr);
}

TEST (StateFormat, PresetCopiesDropStateOnlyPropertiesAndNameThemselves)
{
    Folder folder;
    juce::ValueTree tree ("KestruneGuitar");
    tree.setProperty ("presetName", "old", nullptr);
    tree.setProperty ("windowWidth", 1200, nullptr);
    tree.setProperty ("program", 3, nullptr);
    tree.setProperty ("pickup", 2, nullptr);

    // Changes the tree in place. `guitar` was given no list of properties, yet pickup survives
    // below: the copy removes certain state-only properties and does not filter down to known
    // ones.
    guitar.makePresetCopy (tree, "Mine");
    // The folder "sub" does not exist yet, so the write below succeeds only if it creates the
    // parent first.
    const auto file = StateFormat::withPresetExtension (folder.file ("sub/Mine"));
    EXPECT_EQ (file.getFileName(), "Mine.ktpreset");
    ASSERT_TRUE (StateFormat::writePresetFile (tree, file)) << "the parent folder is created";

    const auto back = guitar.readPreset (file).xml;
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->getStringAttribute ("presetName"), "Mine");
    EXPECT_EQ (back->getIntAttribute ("pickup"), 2);
    EXPECT_FALSE (back->hasAttribute ("windowWidth") || back->hasAttribute ("program"));
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n")) << "the framework's default text format";

    // A folder of the preset's name is never replaced.
    const auto taken = folder.file ("Taken.ktpreset");
    ASSERT_TRUE (taken.createDirectory());
    EXPECT_FALSE (StateFormat::writePresetFile (tree, taken));
    EXPECT_TRUE (taken.isDirectory());
}

TEST (StateFormat, NonFiniteParameterValuesBecomeDefaultsAndPathsFollowTheRules)
{
    juce::ValueTree tree ("Kestrune");
    // The non-finite values are strings, as they would be when read from XML attributes. The
    // children are appended in this order, so the child indexes below match the rows here.
    const std::pair<const char*, juce::var> values[] = { { "a", "nan" }, { "b", "-inf" }, { "c", 2.5 }, { "unknown", "nan" } };
    for (const auto& [id, value] : values)
    {
        juce::ValueTree parameter ("PARAM");
        parameter.setProperty ("id", id, nullptr);
        parameter.setProperty ("value", value, nullptr);
        tree.appendChild (parameter, nullptr);
    }

    // Rows are matched by ID: "a" and "b" become 7, "c" is finite and stays 2.5, and "unknown" has
    // no row to take a default from.
    StateFormat::sanitiseParameterValues (tree, sevens);
    EXPECT_EQ ((double) tree.getChild (0).getProperty ("value"), 7.0);
    EXPECT_EQ ((double) tree.getChild (1).getProperty ("value"), 7.0);
    EXPECT_EQ ((double) tree.getChild (2).getProperty ("value"), 2.5);
    EXPECT_EQ (tree.getChild (3).getProperty ("value").toString(), "nan") << "not a parameter of this plug-in";

    EXPECT_EQ (StateFormat::storedAbsoluteFile ("/a/b.nam"), juce::File ("/a/b.nam"));
    // A drive-letter path is not absolute on this platform. Like a relative path it gives the
    // empty File, so it is not resolved against the working directory.
    EXPECT_EQ (StateFormat::storedAbsoluteFile ("C:\\amps\\b.nam"), juce::File());
    EXPECT_EQ (StateFormat::storedAbsoluteFile ("amps/b.nam"), juce::File());

    const juce::File root ("/lib");
    EXPECT_EQ (StateFormat::libraryRelativePath (juce::File ("/lib/amps/P/a.nam"), root), "amps/P/a.nam");
    EXPECT_EQ (StateFormat::libraryRelativePath (juce::File ("/elsewhere/a.nam"), root), "");
    // Without a library root there is nothing to be relative to, and the result is empty, not the
    // full path.
    EXPECT_EQ (StateFormat::libraryRelativePath (juce::File ("/lib/amps/a.nam"), juce::File()), "");
}

TEST (StateFormat, RestoredTreesHoldWhatThePluginKnowsAndNothingElse)
{
    const std::string longText ((size_t) StateFormat::maxTextLength + 1, 'a');
    // Each part breaks a different rule: a root in capitals, a modelPath one character over the
    // limit, an unknown attribute, an unknown ID, a known ID under another tag, a non-finite
    // value, a repeated ID with an extra attribute and a nested element, and loose text.
    const auto xml = juce::parseXML ("<KESTRUNE preset=\"Mine\" program=\"3\" windowWidth=\"900\" modelRel=\"a.nam\" modelPath=\"" + longText
                                     + "\" other=\"x\">"
                                       "<PARAM id=\"input\" value=\"1\"/>"
                                       "<PARAM id=\"unknown\" value=\"2\"/>"
                                       "<OTHER id=\"gate\" value=\"3\"/>"
                                       "<PARAM id=\"gate\" value=\"nan\"/>"
                                       "<PARAM id=\"input\" value=\"4\" extra=\"y\"><deeper/></PARAM>"
                                       "some text</KESTRUNE>");
    ASSERT_NE (xml, nullptr);
    const auto tree = effect.restoredTree (*xml);

    EXPECT_EQ (tree.getType().toString(), "Kestrune") << "the plug-in's own spelling";
    const std::pair<const char*, const char*> properties[] = { { "preset", "Mine" }, { "program", "3" }, { "windowWidth", "900" }, { "modelRel", "a.nam" } };
    // Six attributes go in and four come out: modelPath is too long and "other" is unknown.
    // Checking the count first means the loop below need not look for leftovers.
    ASSERT_EQ (tree.getNumProperties(), (int) std::size (properties)) << "unknown and too long ones dropped";
    for (const auto& [key, value] : properties)
        EXPECT_EQ (tree.getProperty (key).toString(), value) << key;

    // One child per known parameter, the last of an ID, with its ID and value alone.
    ASSERT_EQ (tree.getNumChildren(), 2);
    // The order is part of the check. The first input, with value 1, gives way to the later one
    // with value 4, which stands after gate in the document. effectRows lists them the other way
    // round.
    const std::pair<const char*, double> parameters[] = { { "gate", 1.5 }, { "input", 4.0 } };
    for (int i = 0; i < 2; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_TRUE (child.hasType ("PARAM"));
        EXPECT_EQ (child.getNumProperties(), 2);
        EXPECT_EQ (child.getNumChildren(), 0);
        EXPECT_EQ (child.getProperty ("id").toString(), parameters[i].first);
        EXPECT_EQ ((double) child.getProperty ("value"), parameters[i].second) << "a non-finite value is the default";
    }

    // A preset made from it keeps a library file by its relative path alone.
    auto copy = tree.createCopy();
    // The restore dropped the overlong modelPath, so a short one is set here. Now both halves of
    // the pair are present, which is the case where the preset copy must discard the absolute
    // path.
    copy.setProperty ("modelPath", "/library/a.nam", nullptr);
    effect.makePresetCopy (copy, "File name");
    EXPECT_EQ (copy.getProperty ("preset").toString(), "File name");
    for (const char* gone : { "program", "windowWidth", "modelPath" })
        EXPECT_FALSE (copy.hasProperty (gone)) << gone;
}

TEST (TextNumbers, LeadingIntegerReadsLikeAtoiButSaturates)
{
    // 4294967298 is 2^32 + 2, so plain 32-bit wrapping would give 2 instead of INT_MAX. At most
    // one sign is taken: in "+-3" the second sign is no digit, so no number is read and the result
    // is 0.
    const std::pair<const char*, int> cases[] = {
        { "7", 7 },
        { " \t+7 rigs", 7 },
        { "-5", -5 },
        { "abc", 0 },
        { "", 0 },
        { "4294967298", INT_MAX },
        { "-99999999999999999999", INT_MIN },
        { "2147483647", INT_MAX },
        { "-2147483648", INT_MIN },
        { "12abc", 12 },
        { "+-3", 0 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseLeadingInteger (text), expected) << text;
}
