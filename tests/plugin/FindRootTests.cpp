/*
 * Runs the library root lookup and the settings behind it against throw-away sandboxes. Each row
 * of a table prepares the environment variable, the settings file and the library folders, then
 * names the folder the lookup must return; one parameterised test runs them all. The remaining
 * tests check that a missing environment folder scans as empty, where the settings file lives and
 * with which options, that a corrupt one counts as no choice, and which stored web addresses are
 * accepted. A sandbox has to exist before any settings call, because the settings path is resolved
 * inside its configuration folder.
 */
#include "Sandbox.h"

#include "plugin/Library.h"
#include "plugin/LibraryRoot.h"
#include "plugin/SettingsOptions.h"

#include <gtest/gtest.h>

#include <functional>

using uitest::Sandbox;

namespace
{
// Needs a live Sandbox, since the file it writes is found through the sandbox's configuration
// folder. A second call replaces the value of the first, which is how rows override the choice
// made by everySource.
void storeLibraryRoot (const juce::String& value)
{
    // As the editors do: set the value, then save at once.
    auto options = settingsOptions();
    options.millisecondsBeforeSaving = -1; // no timer: these tests run without a message loop
    juce::PropertiesFile settings (options);
    settings.setValue ("libraryRoot", value);
    // A fatal assertion leaves only the function it stands in, so after a failed save the calling
    // test still runs on, already marked as failed. It also requires this helper to return void.
    ASSERT_TRUE (settings.saveIfNeeded());
}

// The default place, which holds as long as no user-dirs.dirs file names another music folder.
juce::File musicLibrary (const Sandbox& s) { return s.home().getChildFile ("Music/Kestrune"); }

using For = LibraryRoot::For;

// One row of the search table. Both functions take the sandbox because its paths are known only
// once the test runs; arrange fills it before expected is asked for the answer.
struct RootCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::function<void (Sandbox&)> arrange;
    std::function<juce::File (const Sandbox&)> expected;
    // Rows that leave this out search as the effect does, for which a settings folder counts only
    // if it holds an amps or cabs folder.
    For reader = For::effect;
};

// Every source present at once, so each case shows which one wins.
void everySource (Sandbox& s)
{
    Sandbox::makeLibrary (s.file ("chosen"), "amps");
    storeLibraryRoot (s.file ("chosen").getFullPathName());
    // Left empty on purpose: the bundle's folder is taken as soon as it exists, unlike the
    // settings, music and shared folders, which need fitting content.
    s.bundleLibrary().createDirectory();
    Sandbox::makeLibrary (musicLibrary (s), "cabs");
    Sandbox::makeLibrary (s.sharedData (1).getChildFile ("Kestrune"), "amps");
}

// The rows follow the order of precedence: environment, settings, bundle, music folder, shared
// folders, then the music folder as default. For example, with "bare" holding only a guitar folder
// and every source present, the effect passes over it and gets the bundle, while the guitar reader
// gets "bare" itself.
const RootCase rootCases[] = {
    { "EnvironmentWinsAndNeedNotExist",
      [] (Sandbox& s) { everySource (s); s.environment.set ("KESTRUNE_LIBRARY", s.file ("missing").getFullPathName()); },
      [] (const Sandbox& s) { return s.file ("missing"); } },
    { "EnvironmentRelativeIsTakenAgainstWorkingFolder",
      [] (Sandbox& s) { everySource (s); s.environment.set ("KESTRUNE_LIBRARY", "some/lib"); },
      [] (const Sandbox&) { return juce::File::getCurrentWorkingDirectory().getChildFile ("some/lib"); } },
    { "EnvironmentTildeIsHome",
      [] (Sandbox& s) { s.environment.set ("KESTRUNE_LIBRARY", "~/lib"); },
      [] (const Sandbox& s) { return s.home().getChildFile ("lib"); } },
    { "EmptyEnvironmentFallsThrough",
      [] (Sandbox& s) { everySource (s); s.environment.set ("KESTRUNE_LIBRARY", ""); },
      [] (const Sandbox& s) { return s.file ("chosen"); } },
    { "SettingsBeforeBundle",
      [] (Sandbox& s) { everySource (s); },
      [] (const Sandbox& s) { return s.file ("chosen"); } },
    { "SettingsWithCabsOnly",
      [] (Sandbox& s) { Sandbox::makeLibrary (s.file ("c"), "cabs"); storeLibraryRoot (s.file ("c").getFullPathName()); },
      [] (const Sandbox& s) { return s.file ("c"); } },
    { "SettingsWithoutAmpsOrCabsFallsToBundle",
      [] (Sandbox& s) { everySource (s); Sandbox::makeLibrary (s.file ("bare"), "guitar"); storeLibraryRoot (s.file ("bare").getFullPathName()); },
      [] (const Sandbox& s) { return s.bundleLibrary(); } },
    { "SettingsWhereAmpsIsAFileFallsToBundle",
      [] (Sandbox& s) { everySource (s); uitest::writeFile (s.file ("odd/amps"), "x"); storeLibraryRoot (s.file ("odd").getFullPathName()); },
      [] (const Sandbox& s) { return s.bundleLibrary(); } },
    { "RelativeSettingsValueIsIgnored",
      [] (Sandbox& s) { everySource (s); storeLibraryRoot ("chosen"); },
      [] (const Sandbox& s) { return s.bundleLibrary(); } },
    { "BundleNeedsNoContent",
      [] (Sandbox& s) { s.bundleLibrary().createDirectory(); Sandbox::makeLibrary (musicLibrary (s), "amps"); },
      [] (const Sandbox& s) { return s.bundleLibrary(); } },
    { "MusicFolderBeforeShared",
      [] (Sandbox& s) { Sandbox::makeLibrary (musicLibrary (s), "cabs"); Sandbox::makeLibrary (s.sharedData (1).getChildFile ("Kestrune"), "amps"); },
      [] (const Sandbox& s) { return musicLibrary (s); } },
    { "MusicFolderFromUserDirs",
      [] (Sandbox& s) {
          // The comment line and the quoted $HOME are part of the case: the reader has to skip the
          // first and expand the second to reach Tunes in the sandbox's home.
          uitest::writeFile (s.config().getChildFile ("user-dirs.dirs"), "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
          Sandbox::makeLibrary (s.home().getChildFile ("Tunes/Kestrune"), "amps");
          // A usable library in the default place too, so that a lookup ignoring user-dirs.dirs
          // gives a different folder and fails.
          Sandbox::makeLibrary (musicLibrary (s), "amps");
      },
      [] (const Sandbox& s) { return s.home().getChildFile ("Tunes/Kestrune"); } },
    { "MusicFolderWithoutContentFallsToShared",
      [] (Sandbox& s) { Sandbox::makeLibrary (musicLibrary (s), "guitar"); Sandbox::makeLibrary (s.sharedData (2).getChildFile ("Kestrune"), "cabs"); },
      [] (const Sandbox& s) { return s.sharedData (2).getChildFile ("Kestrune"); } },
    { "FirstSharedFolderWins",
      [] (Sandbox& s) { Sandbox::makeLibrary (s.sharedData (1).getChildFile ("Kestrune"), "cabs"); Sandbox::makeLibrary (s.sharedData (2).getChildFile ("Kestrune"), "amps"); },
      [] (const Sandbox& s) { return s.sharedData (1).getChildFile ("Kestrune"); } },
    { "NothingFoundGivesMusicDefault",
      [] (Sandbox& s) { Sandbox::makeLibrary (s.sharedData (1).getChildFile ("Kestrune"), nullptr); },
      [] (const Sandbox& s) { return musicLibrary (s); } },

    // The guitar looks for its own folder, the editors' pictures for any part of a library.
    { "GuitarTakesSettingsWithTheGuitarOnly",
      [] (Sandbox& s) { everySource (s); Sandbox::makeLibrary (s.file ("bare"), "guitar"); storeLibraryRoot (s.file ("bare").getFullPathName()); },
      [] (const Sandbox& s) { return s.file ("bare"); }, For::guitar },
    { "GuitarPassesOverSettingsWithoutTheGuitar",
      [] (Sandbox& s) {
          Sandbox::makeLibrary (s.file ("chosen"), "amps");
          storeLibraryRoot (s.file ("chosen").getFullPathName());
          // Not built on everySource, because the bundle it creates would win for the guitar even
          // when empty. Here settings and music folder exist but lack a guitar folder, so the
          // search must go on to the second shared folder.
          Sandbox::makeLibrary (musicLibrary (s), "cabs");
          Sandbox::makeLibrary (s.sharedData (2).getChildFile ("Kestrune"), "guitar");
      },
      [] (const Sandbox& s) { return s.sharedData (2).getChildFile ("Kestrune"); }, For::guitar },
    { "GuitarTakesTheBundleAsTheEffectDoes",
      [] (Sandbox& s) { s.bundleLibrary().createDirectory(); Sandbox::makeLibrary (musicLibrary (s), "guitar"); },
      [] (const Sandbox& s) { return s.bundleLibrary(); }, For::guitar },
    { "PicturesTakeSettingsWithArtOnly",
      [] (Sandbox& s) { everySource (s); Sandbox::makeLibrary (s.file ("art only"), "art"); storeLibraryRoot (s.file ("art only").getFullPathName()); },
      [] (const Sandbox& s) { return s.file ("art only"); }, For::pictures },
    { "PicturesTakeAGuitarLibrary",
      [] (Sandbox& s) { Sandbox::makeLibrary (musicLibrary (s), "guitar"); Sandbox::makeLibrary (s.sharedData (1).getChildFile ("Kestrune"), "amps"); },
      [] (const Sandbox& s) { return musicLibrary (s); }, For::pictures },
    { "PicturesPassOverAnEmptyFolder",
      [] (Sandbox& s) { Sandbox::makeLibrary (s.file ("empty"), nullptr); storeLibraryRoot (s.file ("empty").getFullPathName()); Sandbox::makeLibrary (musicLibrary (s), "cabs"); },
      [] (const Sandbox& s) { return musicLibrary (s); }, For::pictures },
};

class FindRoot : public ::testing::TestWithParam<RootCase>
{
};

TEST_P (FindRoot, FollowsSearchOrder)
{
    // Declared first so that it outlives the lookup as well as both functions of the row.
    Sandbox sandbox;
    GetParam().arrange (sandbox);
    EXPECT_EQ (LibraryRoot::find (GetParam().reader).getFullPathName(), GetParam().expected (sandbox).getFullPathName());
}

INSTANTIATE_TEST_SUITE_P (Cases, FindRoot, ::testing::ValuesIn (rootCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (FindRootEnvironment, MissingEnvironmentFolderScansEmpty)
{
    Sandbox sandbox;
    sandbox.environment.set ("KESTRUNE_LIBRARY", sandbox.file ("missing").getFullPathName());

    Library library;
    // The missing folder is kept as the root and gives empty lists; the scan does not turn to
    // another source.
    library.scan (Library::findRoot());
    EXPECT_EQ (library.root, sandbox.file ("missing"));
    EXPECT_TRUE (library.amps.empty());
    EXPECT_TRUE (library.pedals.empty());
    EXPECT_TRUE (library.cabs.empty());
}

TEST (Settings, OptionsAndFileLocation)
{
    Sandbox sandbox;
    const auto options = settingsOptions();
    EXPECT_EQ (options.applicationName, "Kestrune");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);

    // Both ways of opening the file reach the user's configuration folder.
    const auto expected = sandbox.config().getChildFile ("Kestrune/Kestrune.settings");
    EXPECT_EQ (settingsFile(), expected);
    EXPECT_EQ (options.getDefaultFile(), expected);

    storeLibraryRoot ("/somewhere/else");
    ASSERT_TRUE (expected.existsAsFile());
    EXPECT_TRUE (expected.loadFileAsString().contains ("libraryRoot"));
    // A second object reads the file from disk, so the value checked is the saved one and not one
    // held in memory.
    juce::PropertiesFile reread (settingsFile(), settingsOptions());
    EXPECT_EQ (reread.getValue ("libraryRoot"), "/somewhere/else");
}

TEST (Settings, CorruptFileIsNoChoice)
{
    Sandbox sandbox;
    // Looks like the binary format, claims two billion entries, then ends.
    static constexpr char corrupt[] = "PROP\xff\xff\xff\x7f garbage <<<";
    // The length leaves out the literal's closing zero byte.
    uitest::writeFile (settingsFile(), std::string (corrupt, sizeof (corrupt) - 1));
    Sandbox::makeLibrary (musicLibrary (sandbox), "amps");
    EXPECT_EQ (Library::findRoot(), musicLibrary (sandbox));
}

// Surrounding white space is trimmed and the scheme may be in capitals, which are kept. An address
// without a host, with another scheme, or with a space, quote or angle bracket inside gives the
// default.
TEST (Settings, WebAddressesAreTakenOnlyWhenPlainHttp)
{
    // Both addresses are handed to the system's browser: anything but a plain http(s) address
    // gives our own.
    const struct
    {
        const char* stored; // in both keys; nullptr: no value
        const char* address; // what both give; nullptr: our own
    } cases[] = {
        { nullptr, nullptr },
        { "https://example.org/m", "https://example.org/m" },
        { "  HTTP://example.org \n", "HTTP://example.org" },
        { "https://", nullptr },
        { "file:///etc/passwd", nullptr },
        { "javascript:alert(1)", nullptr },
        { "https://example.org/a b", nullptr },
        { "https://example.org/\"><x>", nullptr },
    };
    for (const auto& c : cases)
    {
        // A new sandbox for each row, so the row without a value finds none saved by another.
        Sandbox sandbox;
        if (c.stored != nullptr)
        {
            auto options = settingsOptions();
            options.millisecondsBeforeSaving = -1;
            juce::PropertiesFile settings (options);
            settings.setValue (SharedSettings::Keys::makerSite, c.stored);
            settings.setValue (SharedSettings::Keys::captureSite, c.stored);
            ASSERT_TRUE (settings.saveIfNeeded());
        }
        const auto* shown = c.stored != nullptr ? c.stored : "(none)";
        EXPECT_EQ (SharedSettings::makerSite().toString (false), c.address != nullptr ? c.address : "https://pellatro.com") << shown;
        EXPECT_EQ (SharedSettings::captureSite().toString (false), c.address != nullptr ? c.address : "https://pellatro.com/captures")
            << shown;
    }
}
} // namespace
