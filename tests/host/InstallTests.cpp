// `cmake --install` puts the plug-ins where hosts look, for one user (the default prefix ~/.local:
// ~/.vst3, ~/.lv2, ~/.local/bin) or under another prefix (PREFIX/lib/vst3, PREFIX/lib/lv2,
// PREFIX/bin), also staged through DESTDIR; kestrune-render then loads what was installed.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
namespace fs = std::filesystem;
using testing_support::shellQuoted;

TEST (Install, PutsThePluginsWhereHostsLookAndTheyLoadFromThere)
{
    testing_support::TempFolder folder;
    const auto home = folder / "home";
    const auto stage = folder / "stage";
    fs::create_directories (folder / "library");
    testing_support::writeBytes (folder / "in.wav",
                                 testing_support::wavBytes ({ testing_support::randomWeights (2400, 9, 0.4f) }, 48000, 32, true));

    const struct
    {
        const char* name;
        std::string command;
        fs::path vst3, lv2, bin;
    } cases[] = {
        { "one user", "HOME=" + shellQuoted (home.string()) + " {cmake} --prefix " + shellQuoted ((home / ".local").string()),
          home / ".vst3", home / ".lv2", home / ".local/bin" },
        { "a prefix", "{cmake} --prefix " + shellQuoted ((folder / "usr/local").string()), folder / "usr/local/lib/vst3",
          folder / "usr/local/lib/lv2", folder / "usr/local/bin" },
        { "DESTDIR", "DESTDIR=" + shellQuoted (stage.string()) + " {cmake} --prefix /usr/local", stage / "usr/local/lib/vst3",
          stage / "usr/local/lib/lv2", stage / "usr/local/bin" },
    };

    const auto render = [&] (const fs::path& bundle, const char* output) {
        return testing_support::renderWithHost (KESTRUNE_RENDER, bundle.string(), folder / "in.wav", folder / output, "--offline",
                                                "KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()));
    };
    const auto builtVst3 = render (KESTRUNE_VST3, "built.wav");
    const auto builtLv2 = render (KESTRUNE_LV2, "built.wav");
    ASSERT_EQ (builtVst3.exitCode, 0) << builtVst3.output;
    ASSERT_EQ (builtLv2.exitCode, 0) << builtLv2.output;

    const auto install = shellQuoted (KESTRUNE_CMAKE) + " --install " + shellQuoted (KESTRUNE_BUILD_DIR);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto command = c.command;
        command.replace (command.find ("{cmake}"), 7, install);
        const auto result = testing_support::runCommand (command);
        ASSERT_EQ (result.exitCode, 0) << command << "\n"
                                       << result.output;

        EXPECT_TRUE (fs::is_regular_file (c.bin / "Kestrune")) << result.output;
        EXPECT_TRUE (fs::is_regular_file (c.bin.parent_path() / "share/doc/kestrune/LICENSE")) << result.output;
        EXPECT_TRUE ((fs::status (c.bin / "Kestrune").permissions() & fs::perms::owner_exec) != fs::perms::none);
        for (const auto& [bundle, built] : { std::pair { c.vst3 / "Kestrune.vst3", &builtVst3 },
                                             std::pair { c.lv2 / "Kestrune.lv2", &builtLv2 } })
        {
            const auto rendered = render (bundle, "installed.wav");
            ASSERT_EQ (rendered.exitCode, 0) << bundle << "\n"
                                             << rendered.output;
            EXPECT_EQ (rendered.audio, built->audio) << bundle;
        }
    }
}
} // namespace
