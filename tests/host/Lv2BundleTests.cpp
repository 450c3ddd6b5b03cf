// kestrune-render loads the plug-in of the LV2 bundle it is given, not another LV2 plug-in installed
// beside it. The neighbour is a tiny decoy plug-in built with the tests, whose URI sorts before the
// effect's, so a host that takes the first plug-in the LV2 world lists takes the decoy.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
namespace fs = std::filesystem;
using testing_support::shellQuoted;

const std::string effectUri = "https://pellatro.com/plugins/kestrune";
const std::string decoyUri = "http://example.org/kestrune-tests/decoy";

class Lv2Bundle : public testing::Test
{
protected:
    testing_support::TempFolder folder;
    fs::path plugins = folder / "lv2";

    void SetUp() override
    {
        fs::create_directories (plugins);
        fs::create_directories (folder / "library");
        fs::copy (KESTRUNE_LV2, plugins / "Kestrune.lv2", fs::copy_options::recursive);
        fs::copy (KESTRUNE_DECOY_LV2, plugins / "Decoy.lv2", fs::copy_options::recursive);
        testing_support::writeBytes (folder / "in.wav",
                                     testing_support::wavBytes ({ testing_support::randomWeights (4800, 3, 0.4f),
                                                                  testing_support::randomWeights (4800, 4, 0.4f) },
                                                                48000, 32, true));
    }

    testing_support::RenderOutcome render (const fs::path& bundle, const std::string& options = {})
    {
        // An empty library keeps the effect's start-up the same wherever its bundle lies.
        return testing_support::renderWithHost (KESTRUNE_RENDER, bundle.string(), folder / "in.wav", folder / "out.wav",
                                                options, "KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()));
    }
};

TEST_F (Lv2Bundle, RendersTheGivenBundleWithAnotherPluginBesideIt)
{
    const auto alone = render (KESTRUNE_LV2);
    ASSERT_EQ (alone.exitCode, 0) << alone.output;

    const auto decoy = render (plugins / "Decoy.lv2");
    ASSERT_EQ (decoy.exitCode, 0) << decoy.output;
    ASSERT_EQ (decoy.audio.size(), 2u);
    EXPECT_EQ (decoy.audio[0], std::vector<float> (4800, 0.25f)) << "the decoy must load and play as itself";

    for (const std::string& options : { std::string(), "--uri " + effectUri })
    {
        SCOPED_TRACE (options);
        const auto beside = render (plugins / "Kestrune.lv2", options);
        ASSERT_EQ (beside.exitCode, 0) << beside.output;
        EXPECT_EQ (beside.audio, alone.audio);
    }
}

TEST_F (Lv2Bundle, RefusesWhatItCannotLoadAsGiven)
{
    const auto bundle = (plugins / "Kestrune.lv2").string();
    const auto wrong = render (bundle, "--uri " + decoyUri);
    EXPECT_EQ (wrong.exitCode, 2);
    EXPECT_EQ (wrong.output, "kestrune-render: --uri " + decoyUri + ": the LV2 bundle " + bundle + " holds " + effectUri + "\n");

    // A second copy of the same plug-in beside it: the LV2 world would load whichever it met first.
    fs::copy (plugins / "Kestrune.lv2", plugins / "Copy.lv2", fs::copy_options::recursive);
    const auto twin = render (bundle);
    EXPECT_EQ (twin.exitCode, 1);
    EXPECT_NE (twin.output.find ("kestrune-render: the LV2 plug-in " + effectUri + " of " + bundle + " is also installed in "
                                 + (plugins / "Copy.lv2").string()
                                 + ", and the LV2 host would load the first one it finds; remove one of them, or render "
                                 + (plugins / "Copy.lv2").string() + "\n"),
               std::string::npos)
        << twin.output;
    fs::remove_all (plugins / "Copy.lv2");

    // A folder without a manifest is no LV2 bundle.
    fs::create_directories (plugins / "Empty.lv2");
    const auto empty = render (plugins / "Empty.lv2");
    EXPECT_EQ (empty.exitCode, 1);
    EXPECT_EQ (empty.output, "kestrune-render: the LV2 bundle " + (plugins / "Empty.lv2").string() + " has no manifest.ttl\n");
}
} // namespace
