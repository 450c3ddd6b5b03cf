// `cmake --install` puts the plug-ins where hosts look, for one user (the default prefix ~/.local:
// ~/.vst3, ~/.lv2, ~/.local/bin) or under another prefix (PREFIX/lib/vst3, PREFIX/lib/lv2,
// PREFIX/bin), also staged through DESTDIR; kestrune-render then loads what was installed. The
// per-user folders are the installing user's, whoever configured the build, and the installed
// plug-ins make sound: the stand-in library lands where they look, never over one that is there.
// Another user than the one who configured the build installs it without writing into the build
// folder.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"
#include "support/Sanitizers.h"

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
    // Each install finds a library where it would write the stand-in one, and keeps it.
    for (const auto& library : { home / "Music/Kestrune", folder / "usr/local/share/Kestrune", stage / "usr/local/share/Kestrune" })
    {
        fs::create_directories (library / "amps");
        fs::create_directories (library / "guitar/egfxset");
    }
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
        EXPECT_TRUE (fs::is_regular_file (c.bin / "kestrune-render")) << result.output;
        EXPECT_NE (result.output.find ("Kept the library in"), std::string::npos) << result.output;
        EXPECT_NE (result.output.find ("Kept the guitar sample bank in"), std::string::npos) << result.output;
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

/** The value of `name` in the build folder's cache, or empty. */
std::string cachedValue (const std::string& name)
{
    std::ifstream cache (fs::path (KESTRUNE_BUILD_DIR) / "CMakeCache.txt");
    for (std::string line; std::getline (cache, line);)
        if (line.rfind (name + ":", 0) == 0)
            return line.substr (line.find ('=') + 1);
    return {};
}

float peakOf (const std::vector<std::vector<float>>& audio)
{
    float peak = 0.0f;
    for (const auto& channel : audio)
        for (const auto sample : channel)
            peak = std::max (peak, std::abs (sample));
    return peak;
}

TEST (Install, InstallsForTheInstallingUserAndTheInstalledPluginsMakeSound)
{
    // Each install here writes the stand-in library and guitar bank: under a sanitizer that is a
    // minute of the sanitized generator per install, which demo_tests and the guitar bank fixture
    // already run there. Where things land and that they play is the release build's check.
    if (testing_support::sanitizedBuild)
        GTEST_SKIP() << "installing is checked in the release build";

    // Whoever configured this build folder, the default prefix is the installing user's. Another
    // configured prefix is not a scratch folder this test may install into.
    const bool perUserDefault = cachedValue ("CMAKE_INSTALL_PREFIX") == "$HOME/.local";

    testing_support::TempFolder folder;
    const auto prefix = folder / "usr";
    testing_support::writeBytes (folder / "in.wav",
                                 testing_support::wavBytes ({ testing_support::randomWeights (4800, 5, 0.4f) }, 48000, 32, true));
    fs::create_directories (folder / "empty");

    // A home each: what one case installed for its user is not in the other's way.
    const auto userHome = folder / "user", prefixHome = folder / "prefix-user";
    const struct
    {
        const char* name;
        fs::path home;
        std::string prefixOption, dataDirs;
        fs::path vst3, lv2, bin, library;
    } cases[] = {
        { "a prefix", prefixHome, " --prefix " + shellQuoted (prefix.string()), (prefix / "share").string(), prefix / "lib/vst3",
          prefix / "lib/lv2", prefix / "bin", prefix / "share/Kestrune" },
        { "the installing user", userHome, "", (folder / "none").string(), userHome / ".vst3", userHome / ".lv2",
          userHome / ".local/bin", userHome / "Songs/Kestrune" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& home = c.home;
        fs::create_directories (home / ".config");
        // The plug-ins' music folder is the one user-dirs.dirs names; the install must agree.
        std::ofstream (home / ".config/user-dirs.dirs") << "# written by the test\nXDG_MUSIC_DIR=\"$HOME/Songs\"\n";
        if (c.prefixOption.empty() && ! perUserDefault)
            GTEST_SKIP() << "the build folder was configured with the prefix " << cachedValue ("CMAKE_INSTALL_PREFIX")
                         << ", not the installing user's";

        // The user's own environment, nothing of the one running the tests.
        const auto environment = "env -u KESTRUNE_LIBRARY HOME=" + shellQuoted (home.string()) + " XDG_CONFIG_HOME=" + shellQuoted ((home / ".config").string())
                                 + " XDG_DATA_DIRS=" + shellQuoted (c.dataDirs) + " LV2_PATH=" + shellQuoted (c.lv2.string());
        const auto install = environment + " " + shellQuoted (KESTRUNE_CMAKE) + " --install " + shellQuoted (KESTRUNE_BUILD_DIR) + c.prefixOption;
        const auto installed = testing_support::runCommand (install);
        ASSERT_EQ (installed.exitCode, 0) << installed.output;
        for (const auto& sub : { "amps", "cabs", "guitar/egfxset" })
            EXPECT_TRUE (fs::is_directory (c.library / sub)) << sub << "\n"
                                                             << installed.output;

        // The installed host, effect and guitar, with nothing but the user's folders to go on.
        const auto render = (c.bin / "kestrune-render").string();
        const auto input = testing_support::readWav (folder / "in.wav");
        for (const auto& effect : { c.vst3 / "Kestrune.vst3", c.lv2 / "Kestrune.lv2" })
        {
            const auto rendered = testing_support::renderWithHost (render, effect.string(), folder / "in.wav", folder / "effect.wav",
                                                                   "--offline", environment);
            ASSERT_EQ (rendered.exitCode, 0) << effect << "\n"
                                             << rendered.output;
            // Without a library the effect passes its input through unchanged.
            const auto bare = testing_support::renderWithHost (render, effect.string(), folder / "in.wav", folder / "bare.wav", "--offline --no-tail",
                                                               environment + " KESTRUNE_LIBRARY=" + shellQuoted ((folder / "empty").string()));
            ASSERT_EQ (bare.exitCode, 0) << bare.output;
            EXPECT_EQ (bare.audio.at (0), input.at (0)) << effect;
            EXPECT_NE (rendered.audio, bare.audio) << effect << ": the factory rig's amp and cabinet were not found";
            EXPECT_GT (peakOf (rendered.audio), 0.01f) << effect;
        }
        for (const auto& guitar : { c.vst3 / "Kestrune Guitar.vst3", c.lv2 / "Kestrune Guitar.lv2" })
        {
            const auto played = testing_support::renderWithHost (render, guitar.string(), {}, folder / "guitar.wav",
                                                                 "--offline --note E3,0,1", environment);
            ASSERT_EQ (played.exitCode, 0) << guitar << "\n"
                                           << played.output;
            EXPECT_GT (peakOf (played.audio), 0.05f) << guitar << ": the stand-in guitar bank was not found";
        }

        // Installing again keeps the library as the user left it.
        const auto capture = *std::find_if (fs::recursive_directory_iterator (c.library / "amps"), {},
                                            [] (const auto& entry) { return entry.is_regular_file(); });
        std::ofstream (capture.path(), std::ios::trunc) << "the user's own";
        const auto again = testing_support::runCommand (install);
        ASSERT_EQ (again.exitCode, 0) << again.output;
        std::ifstream kept (capture.path());
        EXPECT_EQ (std::string (std::istreambuf_iterator<char> (kept), {}), "the user's own");
        EXPECT_NE (again.output.find ("Kept the library in"), std::string::npos) << again.output;
        EXPECT_NE (again.output.find ("Kept the guitar sample bank in"), std::string::npos) << again.output;
    }
}

TEST (Install, AnotherUserInstallsABuildTheyCannotWriteInto)
{
    // The build folder is root's and not writable for others; "nobody" installs it for itself.
    const auto* nobody = getpwnam ("nobody");
    const auto buildFolder = fs::path (KESTRUNE_BUILD_DIR);
    if (geteuid() != 0 || nobody == nullptr || testing_support::runCommand ("command -v setpriv").exitCode != 0)
        GTEST_SKIP() << "needs root, the user nobody and setpriv to install as another user";
    if ((fs::status (buildFolder).permissions() & fs::perms::others_write) != fs::perms::none
        || cachedValue ("CMAKE_INSTALL_PREFIX") != "$HOME/.local")
        GTEST_SKIP() << "the build folder is writable for every user, or not configured for the installing user";
    const auto asNobody = "setpriv --reuid=" + std::to_string (nobody->pw_uid) + " --regid=" + std::to_string (nobody->pw_gid) + " --clear-groups ";
    // Another user reads the build to install it: a build inside a private folder (a clone in a
    // folder only root may enter) cannot be installed by anyone else, as the README says.
    if (testing_support::runCommand (asNobody + "test -r " + shellQuoted ((buildFolder / "cmake_install.cmake").string())).exitCode != 0)
        GTEST_SKIP() << "the build folder is not readable for other users";

    testing_support::TempFolder folder;
    fs::permissions (folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                                        | fs::perms::others_exec);
    const auto home = folder / "home";
    // A library is there already, so that the install keeps it instead of writing one.
    fs::create_directories (home / "Music/Kestrune/amps");
    fs::create_directories (home / "Music/Kestrune/guitar/egfxset");
    for (const auto& entry : fs::recursive_directory_iterator (home))
        ASSERT_EQ (chown (entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ (chown (home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    const auto manifest = buildFolder / "install_manifest.txt";
    const auto manifestBefore = testing_support::readBytes (manifest);
    const auto installed = testing_support::runCommand (
        asNobody + "env -u KESTRUNE_LIBRARY -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME=" + shellQuoted (home.string()) + " "
        + shellQuoted (KESTRUNE_CMAKE) + " --install " + shellQuoted (buildFolder.string()));
    EXPECT_EQ (installed.exitCode, 0) << installed.output;
    EXPECT_NE (installed.output.find ("the list of installed files (install_manifest.txt) is not written: " + buildFolder.string()
                                      + " is not yours to write in"),
               std::string::npos)
        << installed.output;
    EXPECT_TRUE (fs::is_directory (home / ".vst3/Kestrune.vst3")) << installed.output;
    EXPECT_TRUE (fs::is_regular_file (home / ".local/bin/kestrune-render")) << installed.output;
    EXPECT_EQ (testing_support::readBytes (manifest), manifestBefore);
    EXPECT_EQ (fs::status (buildFolder).permissions() & fs::perms::others_write, fs::perms::none);
}
} // namespace
