#include "Sandbox.h"

#include "plugin/Library.h"

#include <gtest/gtest.h>

using uitest::writeFile;

namespace
{
class Resolve : public ::testing::Test
{
protected:
    Resolve()
    {
        const std::string amp = "{\"gear_type\": \"amp\"}";
        writeFile (root.getChildFile ("amps/Another/x.nam"), amp);
        writeFile (root.getChildFile ("amps/Old Name (second)/x.nam"), amp);
        writeFile (root.getChildFile ("amps/Direct/d.nam"), amp);
        writeFile (root.getChildFile ("amps/Direct/Pedals/x.nam"), "{\"gear_type\": \"pedal\"}");
        writeFile (root.getChildFile ("cabs/Room/ir.wav"), "RIFF");
        writeFile (sandbox.file ("outside/secret.nam"), amp);
        writeFile (sandbox.home().getChildFile ("secret.nam"), amp);
        library.scan (root);
    }

    uitest::Sandbox sandbox;
    juce::File root = sandbox.file ("lib");
    Library library;
};

TEST_F (Resolve, EmptyPathOrUnscannedLibraryGiveEmptyFile)
{
    EXPECT_EQ (library.resolve (""), juce::File());
    EXPECT_EQ (Library().resolve ("amps/Direct/d.nam"), juce::File());
}

TEST_F (Resolve, StoredPathsAndNameSearch)
{
    const struct
    {
        const char* stored;
        const char* expected; // relative to the root
    } cases[] = {
        { "amps/Direct/d.nam", "amps/Direct/d.nam" },
        { "cabs/Room/ir.wav", "cabs/Room/ir.wav" },
        // The folder changed its bracketed suffix: the pack with the same stem wins over an earlier one.
        { "amps/Old Name (first)/x.nam", "amps/Old Name (second)/x.nam" },
        { "amps/old name/X.NAM", "amps/Old Name (second)/x.nam" },
        // Pedal packs come after all amp packs; a pack of that name is preferred there too.
        { "amps/Direct (v2)/x.nam", "amps/Direct/Pedals/x.nam" },
        // Empty stem or no pack of that stem: the first file of that name in list order.
        { "amps/ (weird)/x.nam", "amps/Another/x.nam" },
        { "amps/Gone/x.nam", "amps/Another/x.nam" },
        { "somewhere/ir.wav", "cabs/Room/ir.wav" },
        // Nothing of that name: the stored path itself, which does not exist.
        { "amps/Gone/missing.nam", "amps/Gone/missing.nam" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (library.resolve (c.stored), root.getChildFile (c.expected)) << c.stored;

    EXPECT_FALSE (library.resolve ("amps/Gone/missing.nam").exists());
}

TEST_F (Resolve, NeverLeavesTheLibrary)
{
    const auto outside = sandbox.file ("outside/secret.nam");
    const juce::String escapes[] = {
        "../outside/secret.nam",
        "amps/../../outside/secret.nam",
        "amps/Direct/../../../outside/secret.nam",
        outside.getFullPathName(),
        "~/secret.nam",
        "~",
        "..",
    };
    for (const auto& path : escapes)
    {
        const auto result = library.resolve (path);
        EXPECT_FALSE (result.exists()) << path << " gave " << result.getFullPathName();
    }

    // An escaping path still lends its names to the search inside the library.
    EXPECT_EQ (library.resolve ("../Old Name (first)/x.nam"), root.getChildFile ("amps/Old Name (second)/x.nam"));
    EXPECT_EQ (library.resolve ("/elsewhere/ir.wav"), root.getChildFile ("cabs/Room/ir.wav"));
    // Harmless relative forms still lead straight to the file.
    EXPECT_EQ (library.resolve ("./amps//Direct/d.nam"), root.getChildFile ("amps/Direct/d.nam"));
}
} // namespace
