#include "Sandbox.h"

#include "plugin/Library.h"
#include "plugin/PedalCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using uitest::writeFile;

namespace
{
// A capture document whose metadata holds the given gear_type text right after the key.
std::string capture (const std::string& afterKey)
{
    return "{\"version\": \"0.5.4\", \"metadata\": {\"gear_type\"" + afterKey + "}, \"weights\": [0.5]}";
}

const std::string ampDoc = capture (": \"amp\"");
const std::string pedalDoc = capture (": \"pedal\"");

// Filler that holds no key, for files longer than the peek windows.
std::string filler (size_t n) { return std::string (n, ' '); }

struct Pack
{
    std::string name;
    std::vector<std::string> files; // relative to the library root
    bool operator== (const Pack&) const = default;
};

std::vector<Pack> describe (const std::vector<Library::Pack>& packs, const juce::File& root)
{
    std::vector<Pack> result;
    for (const auto& p : packs)
        result.push_back ({ p.name.toStdString(), uitest::relativePaths (p.files, root) });
    return result;
}

void PrintTo (const Pack& p, std::ostream* os)
{
    *os << p.name << " [";
    for (const auto& f : p.files)
        *os << f << "; ";
    *os << "]";
}

class Scan : public ::testing::Test
{
protected:
    uitest::Sandbox sandbox;
    juce::File root = sandbox.file ("lib");

    void put (const juce::String& path, const std::string& bytes) { writeFile (root.getChildFile (path), bytes); }
};

TEST_F (Scan, SortsCapturesIntoAmpAndPedalPacks)
{
    put ("amps/Loose.NAM", ampDoc);
    put ("amps/loose-pedal.nam", "{\"gear_type\":\"pedal\"}");
    put ("amps/.hidden.nam", ampDoc);
    put ("amps/notes.txt", pedalDoc);
    put ("amps/Alpha Pack/A.nam", pedalDoc);
    put ("amps/Alpha Pack/b.nam", ampDoc);
    put ("amps/Alpha Pack/nested/c.nam", capture (": \"Pedal\""));
    // The 40-character window from the key's quote: "pedal" as its last five characters counts,
    // one blank more pushes it out.
    put ("amps/Alpha Pack/deep/far.nam", capture (std::string (":") + std::string (23, ' ') + "\"pedal\""));
    put ("amps/alpha two/edge.nam", capture (std::string (":") + std::string (22, ' ') + "\"pedal\""));
    // Three files kestrune-demo's check judged otherwise before it took this rule (it read the
    // first 16 KiB and counted 40 bytes): 24 characters of two bytes each leave "pedal" within the
    // window, a key only in the last 8 KiB counts, one between head and tail does not.
    put ("amps/alpha two/wide.nam", capture ([] { std::string s; for (int i = 0; i < 24; ++i) s += "\xc3\xa9"; return s; }() + "pedal"));
    put ("amps/beta/tail.nam", std::string ("{\"weights\": [") + filler (20000) + "], \"metadata\": {\"gear_type\": \"pedal\"}}");
    put ("amps/beta/middle.nam", std::string ("{") + filler (9000) + "\"gear_type\": \"pedal\"," + filler (12000) + "}");
    put ("amps/Beta/b.nam", ampDoc);
    put ("amps/.hiddenpack/h.nam", ampDoc);
    root.getChildFile ("amps/Empty").createDirectory();
    put ("amps/Only text/readme.txt", "nothing");
    put ("cabs/Room.WAV", "RIFF");
    put ("cabs/.hidden.wav", "RIFF");
    put ("cabs/gamma/ir.wav", "RIFF");
    put ("cabs/Beta/x/ir.Wav", "RIFF");
    put ("cabs/alpha/ir.wav", "RIFF");
    put ("cabs/alpha/ir.aiff", "FORM");
    put ("cabs/alpha/ir.ogg", "OggS"); // a cabinet is a WAV, AIFF or FLAC file
    put ("cabs/gamma/ir.flac", "fLaC");
    root.getChildFile ("cabs/none").createDirectory();

    Library library;
    library.scan (root);
    EXPECT_EQ (library.root, root);

    const std::vector<Pack> amps {
        { "(loose files)", { "amps/.hidden.nam", "amps/Loose.NAM" } },
        { ".hiddenpack", { "amps/.hiddenpack/h.nam" } },
        { "Alpha Pack", { "amps/Alpha Pack/b.nam", "amps/Alpha Pack/deep/far.nam", "amps/Alpha Pack/nested/c.nam" } },
        { "Beta", { "amps/Beta/b.nam" } }, // same name ignoring case: ties go by exact path
        { "beta", { "amps/beta/middle.nam" } },
    };
    const std::vector<Pack> pedals {
        { "(loose files)", { "amps/loose-pedal.nam" } },
        { "Alpha Pack", { "amps/Alpha Pack/A.nam" } },
        { "alpha two", { "amps/alpha two/edge.nam", "amps/alpha two/wide.nam" } },
        { "beta", { "amps/beta/tail.nam" } },
    };
    const std::vector<Pack> cabs {
        { "(loose files)", { "cabs/.hidden.wav", "cabs/Room.WAV" } },
        { "alpha", { "cabs/alpha/ir.aiff", "cabs/alpha/ir.wav" } },
        { "Beta", { "cabs/Beta/x/ir.Wav" } },
        { "gamma", { "cabs/gamma/ir.flac", "cabs/gamma/ir.wav" } },
    };
    EXPECT_EQ (describe (library.amps, root), amps);
    EXPECT_EQ (describe (library.pedals, root), pedals);
    EXPECT_EQ (describe (library.cabs, root), cabs);

    // A rescan replaces everything.
    root.getChildFile ("amps").deleteRecursively();
    library.scan (root);
    EXPECT_TRUE (library.amps.empty());
    EXPECT_TRUE (library.pedals.empty());
    EXPECT_EQ (describe (library.cabs, root), cabs);
}

TEST_F (Scan, OnlySubFoldersGiveNoLoosePack)
{
    put ("amps/P/x.nam", ampDoc);
    Library library;
    library.scan (root);
    ASSERT_EQ (library.amps.size(), 1u);
    EXPECT_EQ (library.amps[0].name, "P");
    EXPECT_TRUE (library.cabs.empty());

    library.scan (juce::File());
    EXPECT_TRUE (library.amps.empty());
}

TEST_F (Scan, EndsOnLinkLoopsAndSkipsSpecialFiles)
{
    put ("amps/P/x.nam", ampDoc);
    put ("amps/P/sub/y.nam", ampDoc);
    put ("cabs/C/ir.wav", "RIFF");
    ASSERT_EQ (symlink ("..", root.getChildFile ("amps/P/sub/up").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("cabs/C/root").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("missing.nam", root.getChildFile ("amps/P/dangling.nam").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (root.getChildFile ("amps/P/pipe.nam").getFullPathName().toRawUTF8(), 0600), 0);

    Library library;
    library.scan (root);
    const std::vector<Pack> amps { { "P", { "amps/P/sub/y.nam", "amps/P/x.nam" } } };
    EXPECT_EQ (describe (library.amps, root), amps);
    ASSERT_EQ (library.cabs.size(), 1u);
    // The link to the root leads to the pack's own folder again, which is not entered twice.
    EXPECT_EQ (uitest::relativePaths (library.cabs[0].files, root), std::vector<std::string> { "cabs/C/ir.wav" });
}

TEST_F (Scan, LinkedPackFolderIsFollowed)
{
    writeFile (sandbox.file ("elsewhere/Shared Pack/s.nam"), pedalDoc);
    root.getChildFile ("amps").createDirectory();
    ASSERT_EQ (symlink (sandbox.file ("elsewhere/Shared Pack").getFullPathName().toRawUTF8(),
                        root.getChildFile ("amps/Linked").getFullPathName().toRawUTF8()),
               0);
    Library library;
    library.scan (root);
    const std::vector<Pack> pedals { { "Linked", { "amps/Linked/s.nam" } } };
    EXPECT_EQ (describe (library.pedals, root), pedals);
}

//==============================================================================
struct PeekCase
{
    const char* name;
    std::string bytes;
    bool pedal;
};

std::string key = "\"gear_type\"";

const PeekCase peekCases[] = {
    { "KeyAtStart", key + ":\"pedal\"", true },
    { "Amp", key + ": \"amp\"", false },
    { "CapitalisedWord", key + ": \"Pedal\"", false },
    { "KeyNotQuoted", "gear_type: pedal", false },
    { "WordFillsWindowExactly", key + std::string (24, ' ') + "pedal", true },
    { "WordOneBeyondWindow", key + std::string (25, ' ') + "pedal", false },
    // The window counts characters, not bytes: 24 two-byte characters still leave room.
    { "MultiByteCharactersCountOnce", key + [] { std::string s; for (int i = 0; i < 24; ++i) s += "\xc3\xa9"; return s; }() + "pedal", true },
    { "InvalidUtf8BeforeWord", key + "\xff\xfe\x80\xc3" + "pedal", true },
    { "CutCharacterAtEnd", key + ": \xe2\x82", false },
    { "ZeroByteEndsText", std::string ("{\0", 2) + key + ":\"pedal\"", false },
    { "ZeroByteAtStart", std::string ("\0", 1) + key + ":\"pedal\"", false },
    { "OnlyFirstKeyCounts", key + ": \"amp\"" + std::string (40, ' ') + key + ": \"pedal\"", false },
    { "Empty", "", false },
};

class Peek : public ::testing::TestWithParam<PeekCase>
{
};

TEST_P (Peek, FindsPedalInWindow)
{
    const auto& c = GetParam();
    // An exact-size heap copy, so reading past its end shows under the address sanitizer.
    std::vector<char> bytes (c.bytes.begin(), c.bytes.end());
    EXPECT_EQ (pedalcapture::bytesDeclarePedal (bytes.empty() ? nullptr : bytes.data(), bytes.size()), c.pedal);

    uitest::Sandbox sandbox;
    const auto file = sandbox.file ("x.nam");
    writeFile (file, c.bytes);
    EXPECT_EQ (Library::isPedalCapture (file), c.pedal);
}

INSTANTIATE_TEST_SUITE_P (Cases, Peek, ::testing::ValuesIn (peekCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (PeekFile, ReadsHeadAndTailOnly)
{
    uitest::Sandbox sandbox;
    const std::string pedalKey = key + ": \"pedal\"";
    struct Case
    {
        size_t size, keyAt;
        bool pedal;
    };
    const Case cases[] = {
        { 16384, 16384 - pedalKey.size(), true }, // read whole
        { 12000, 10000, true }, // longer than the head: the tail starts at 8192
        { 20000, 20000 - pedalKey.size(), true }, // in the last 8192 bytes
        { 20000, 9000, false }, // between head and tail: never read
        { 16385, 8192 - 4, false }, // tail starts at 8193: one byte of the key lost
    };
    for (const auto& c : cases)
    {
        auto bytes = filler (c.size);
        bytes.replace (c.keyAt, pedalKey.size(), pedalKey);
        const auto file = sandbox.file ("f" + juce::String ((int) c.size) + "_" + juce::String ((int) c.keyAt) + ".nam");
        writeFile (file, bytes);
        EXPECT_EQ (Library::isPedalCapture (file), c.pedal) << c.size << " bytes, key at " << c.keyAt;
    }
    EXPECT_FALSE (Library::isPedalCapture (sandbox.file ("missing.nam")));
    // A named pipe would never end a read: it is no capture, and looking at it does not wait.
    ASSERT_EQ (mkfifo (sandbox.file ("pipe.nam").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (Library::isPedalCapture (sandbox.file ("pipe.nam")));
}
} // namespace
