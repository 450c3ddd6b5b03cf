/*
 * Checks which folders the plug-ins use for user presets, music, configuration, shared data and
 * bundle contents, by comparing returned paths with expected ones. Tests that depend on the
 * environment first create a Sandbox, which points HOME and the XDG variables into a temporary
 * folder and undoes this when destroyed. Within one test the variables or user-dirs.dirs may
 * change between two calls, so the functions must look again each time and not keep an earlier
 * answer. The preset tests build on the same lookup, since the preset folder lies under the music
 * folder.
 */
#include "Sandbox.h"

#include "plugin/PlatformFolders.h"
#include "plugin/UserPresets.h"

#include <gtest/gtest.h>

#include <unistd.h>

using uitest::writeFile;

namespace
{
TEST (UserPresets, FolderFollowsMusicFolder)
{
    uitest::Sandbox sandbox;
    EXPECT_EQ (userpresets::folder ("Effect"), sandbox.home().getChildFile ("Music/Kestrune/Presets/Effect"));
    EXPECT_FALSE (userpresets::folder ("Effect").exists()); // created by the preset writer, not here
    EXPECT_TRUE (userpresets::list ("Effect").isEmpty());

    // $HOME is written literally, so expanding it is the reader's task. The space in the name must
    // survive.
    writeFile (sandbox.config().getChildFile ("user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/Sound Files\"\n");
    EXPECT_EQ (userpresets::folder ("Guitar"), sandbox.home().getChildFile ("Sound Files/Kestrune/Presets/Guitar"));
}

TEST (UserPresets, ListsNestedHiddenAndUpperCaseSorted)
{
    uitest::Sandbox sandbox;
    const auto folder = userpresets::folder ("Effect");
    // The extension counts in any case but must come last: x.ktpreset.bak is left out, while a
    // leading dot does not hide a preset.
    for (const auto* name : { "b.ktpreset", "A.KTPRESET", "sub/deeper/c.Ktpreset", ".hidden.ktpreset",
                              "notes.txt", "x.ktpreset.bak", "Sub2/a.ktpreset" })
        writeFile (folder.getChildFile (name), "<PRESET/>");
    // A folder with a preset's extension must not be listed as a preset.
    folder.getChildFile ("folder.ktpreset").createDirectory();
    // The link's target is relative to sub/deeper, so loop leads back to sub. A search that
    // followed it would meet c.Ktpreset again as sub/deeper/loop/deeper/c.Ktpreset, and so on
    // round the circle.
    ASSERT_EQ (symlink ("..", folder.getChildFile ("sub/deeper/loop").getFullPathName().toRawUTF8()), 0);

    // The order ignores case: by plain character codes Sub2 would come before b.
    const std::vector<std::string> expected { ".hidden.ktpreset", "A.KTPRESET", "b.ktpreset",
                                              "sub/deeper/c.Ktpreset", "Sub2/a.ktpreset" };
    EXPECT_EQ (uitest::relativePaths (userpresets::list ("Effect"), folder), expected);
    EXPECT_TRUE (userpresets::list ("Guitar").isEmpty());
}

//==============================================================================
TEST (PlatformFolders, MusicFolderFromUserDirs)
{
    const struct
    {
        const char* content; // nullptr: no user-dirs.dirs at all
        // An absolute path works in the same column because getChildFile returns an absolute
        // argument as it is.
        const char* expected; // relative to home, or absolute
    } cases[] = {
        { nullptr, "Music" },
        { "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n", "Tunes" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n  XDG_MUSIC_DIR=\"/srv/music\"  \n", "/srv/music" },
        { "XDG_MUSIC_DIR=\"Tunes\"\n", "Music" },
        { "# XDG_MUSIC_DIR=\"$HOME/Old\"\n", "Music" },
        { "XDG_MUSIC_DIR=\"$HOME/My \\\"Quoted\\\" Music\"\n", "My \"Quoted\" Music" },
        { "XDG_MUSIC_DIR=\"$HOME/First\"\nXDG_MUSIC_DIR=\"$HOME/Second\"\n", "Second" },
    };
    for (const auto& c : cases)
    {
        // A new world for each row, so that no user-dirs.dirs from the row before remains.
        uitest::Sandbox sandbox;
        if (c.content != nullptr)
            writeFile (sandbox.config().getChildFile ("user-dirs.dirs"), c.content);
        EXPECT_EQ (PlatformFolders::musicFolder(), sandbox.home().getChildFile (c.expected))
            << (c.content != nullptr ? c.content : "(none)");
    }
}

TEST (PlatformFolders, RelativeEnvironmentValuesAreNotTakenAsPaths)
{
    uitest::Sandbox sandbox;
    sandbox.environment.set ("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ (PlatformFolders::userConfigFolder(), sandbox.home().getChildFile (".config"));

    // Splits at the colons into "relative", "/opt/data/" and an empty entry; only the middle one
    // is absolute and kept. juce::File drops its trailing slash.
    sandbox.environment.set ("XDG_DATA_DIRS", "relative:/opt/data/:");
    EXPECT_EQ (PlatformFolders::sharedDataFolders(), juce::Array<juce::File> { juce::File ("/opt/data") });
    // An empty value counts as unset and gives the two standard folders.
    sandbox.environment.set ("XDG_DATA_DIRS", "");
    EXPECT_EQ (PlatformFolders::sharedDataFolders(),
               (juce::Array<juce::File> { juce::File ("/usr/local/share"), juce::File ("/usr/share") }));

    // What replaces an unusable HOME depends on the machine's account, so only its being absolute
    // is checked.
    sandbox.environment.set ("HOME", "not/absolute");
    EXPECT_TRUE (juce::File::isAbsolutePath (PlatformFolders::homeFolder().getFullPathName()));
    sandbox.environment.unset ("HOME");
    EXPECT_TRUE (juce::File::isAbsolutePath (PlatformFolders::homeFolder().getFullPathName()));

    // The flag decides whether a relative path is resolved against the working directory; an empty
    // path gives no file even then.
    EXPECT_EQ (PlatformFolders::fileFromPath ("rel", false), juce::File());
    EXPECT_EQ (PlatformFolders::fileFromPath ("", true), juce::File());
    EXPECT_EQ (PlatformFolders::fileFromPath ("rel/x", true), juce::File::getCurrentWorkingDirectory().getChildFile ("rel/x"));
}

TEST (PlatformFolders, BundleContentsOfEachFormat)
{
    // The paths need not exist, as only their text matters. The third row has a Contents folder
    // above an LV2 bundle, which must not be taken for the bundle's own. Outside a bundle the
    // answer is the executable's folder.
    const struct
    {
        const char* executable;
        const char* contents;
    } cases[] = {
        { "/p/Kestrune.vst3/Contents/x86_64-linux/Kestrune.so", "/p/Kestrune.vst3/Contents" },
        { "/p/Kestrune.lv2/libKestrune.so", "/p/Kestrune.lv2" },
        { "/opt/Contents/Kestrune.lv2/libKestrune.so", "/opt/Contents/Kestrune.lv2" },
        { "/usr/local/bin/Kestrune", "/usr/local/bin" },
        { "/Applications/Kestrune.app/Contents/MacOS/Kestrune", "/Applications/Kestrune.app/Contents" },
        { "/L/Components/Kestrune.component/Contents/MacOS/Kestrune", "/L/Components/Kestrune.component/Contents" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PlatformFolders::bundleContentsFolder (juce::File (c.executable)), juce::File (c.contents)) << c.executable;

    EXPECT_EQ (PlatformFolders::bundleContentsFolder (juce::File()), juce::File());

    // The sandbox puts its made-up binary in place of the running test's, and the library path
    // follows from that. The folder itself is not created.
    uitest::Sandbox sandbox;
    EXPECT_EQ (PlatformFolders::bundleLibraryFolder(), sandbox.bundleLibrary());
}
} // namespace
