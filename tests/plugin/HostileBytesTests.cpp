// Outside bytes that are not valid UTF-8 (stored paths, settings files, file names, environment
// values) never reach the framework's string code: they are refused or skipped, and everything
// else keeps working.

#include "Sandbox.h"

#include "plugin/Library.h"
#include "plugin/SettingsOptions.h"
#include "io/Utf8Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using uitest::Sandbox;
using uitest::writeFile;

namespace
{
// A framework string holding bytes exactly as a parser or a caller would hand them over, checked
// or not (fromUTF8 with a length copies the bytes as they are).
juce::String rawString (const std::string& bytes) { return juce::String::fromUTF8 (bytes.data(), (int) bytes.size()); }

// A file whose name is raw bytes, made without the framework (which cannot name it safely).
std::string makeRawFile (const juce::File& folder, const std::string& name, const std::string& content)
{
    folder.createDirectory();
    const auto path = folder.getFullPathName().toStdString() + "/" + name;
    const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE (fd, 0) << "could not create the fixture";
    if (fd >= 0)
    {
        EXPECT_EQ (::write (fd, content.data(), content.size()), (ssize_t) content.size());
        ::close (fd);
    }
    return path;
}

const std::string latin1Pack = std::string ("Plexi") + '\xe6' + "Pack";
} // namespace

TEST (Utf8Text, AcceptsWellFormedTextOnly)
{
    const struct
    {
        std::string bytes;
        bool valid;
        const char* what;
    } cases[] = {
        { "", true, "empty" },
        { "amps/Pack/x.nam", true, "ASCII" },
        { "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8", true, "two-, three- and four-byte characters" },
        { "\xf4\x8f\xbf\xbf", true, "U+10FFFF" },
        { latin1Pack, false, "a Latin-1 byte inside a name" },
        { "abc\xe6", false, "a lead byte at the very end" },
        { "\xe2\x82", false, "a truncated sequence" },
        { "\x80"
          "abc",
          false, "a stray continuation byte" },
        { "\xc0\x80", false, "an over-long zero" },
        { "\xe0\x80\xaf", false, "an over-long slash" },
        { "\xed\xa0\x80", false, "a surrogate" },
        { "\xf4\x90\x80\x80", false, "above U+10FFFF" },
        { "\xf8\x88\x80\x80\x80", false, "a five-byte form" },
        { std::string ("a\0b", 3), false, "a zero byte inside" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (utf8text::isValid (c.bytes.data(), c.bytes.size()), c.valid) << c.what;
        EXPECT_EQ (utf8text::toString (c.bytes.data(), c.bytes.size()).has_value(), c.valid) << c.what;
    }
    EXPECT_EQ (*utf8text::toString ("Caf\xc3\xa9"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
}

TEST (HostileBytes, ResolveRefusesStoredPathsThatAreNotUtf8)
{
    Sandbox sandbox;
    const auto root = sandbox.file ("lib");
    writeFile (root.getChildFile ("amps/Plexi Pack/x.nam"), "{}");
    Library library;
    library.scan (root);

    // Before the check these looped, recursed without end or read past the string.
    for (const auto& stored : { "amps/" + latin1Pack + "/x.nam", "amps/" + latin1Pack, latin1Pack + "/x.nam",
                                std::string ("amps/Plexi Pack/x.nam\xe6"), std::string ("\xc0\xaf\xc0\xaf/x.nam"),
                                std::string ("amps/\xed\xa0\x80/x.nam") })
        EXPECT_EQ (library.resolve (rawString (stored)), juce::File()) << stored;

    // The same library still resolves valid paths, by path and by name.
    EXPECT_EQ (library.resolve ("amps/Plexi Pack/x.nam"), root.getChildFile ("amps/Plexi Pack/x.nam"));
    EXPECT_EQ (library.resolve ("amps/Plexi Pack (old)/x.nam"), root.getChildFile ("amps/Plexi Pack/x.nam"));
}

TEST (HostileBytes, ScanSkipsNamesThatAreNotUtf8)
{
    Sandbox sandbox;
    const auto root = sandbox.file ("lib");
    writeFile (root.getChildFile ("amps/Good/a.nam"), "{}");
    writeFile (root.getChildFile ("cabs/ir.wav"), "RIFF");
    const auto badFile = makeRawFile (root.getChildFile ("amps/Good"), "b\xe6.nam", "{}");
    const auto badLoose = makeRawFile (root.getChildFile ("cabs"), "\xc0\x80.wav", "RIFF");
    const auto badFolder = root.getChildFile ("amps").getFullPathName().toStdString() + "/" + latin1Pack;
    ASSERT_EQ (::mkdir (badFolder.c_str(), 0700), 0);
    makeRawFile (root.getChildFile ("amps/Good"), "placeholder", ""); // keeps the folder listing non-trivial
    const auto inBadFolder = badFolder + "/c.nam";
    ::close (::open (inBadFolder.c_str(), O_CREAT | O_WRONLY, 0600));

    Library library;
    library.scan (root);

    ASSERT_EQ (library.amps.size(), 1u);
    EXPECT_EQ (library.amps[0].name, "Good");
    ASSERT_EQ (library.amps[0].files.size(), 1);
    EXPECT_EQ (library.amps[0].files[0], root.getChildFile ("amps/Good/a.nam"));
    ASSERT_EQ (library.cabs.size(), 1u);
    ASSERT_EQ (library.cabs[0].files.size(), 1);
    EXPECT_EQ (library.cabs[0].files[0], root.getChildFile ("cabs/ir.wav"));

    // The framework must not meet these names when the sandbox is removed either.
    ::unlink (inBadFolder.c_str());
    ::rmdir (badFolder.c_str());
    ::unlink (badFile.c_str());
    ::unlink (badLoose.c_str());
}

TEST (HostileBytes, UnusableSettingsFileCountsAsAbsent)
{
    const auto settingsWith = [] (const juce::String& root) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"libraryRoot\" val=\""
               + root.toStdString() + "\"/>\n</PROPERTIES>\n";
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    const struct
    {
        const char* what;
        std::function<std::string (const std::string& validSettings)> bytes;
    } cases[] = {
        { "Latin-1 byte in the value", [] (const std::string& s) { return s.substr (0, s.size() - 30) + "\xe6" + s.substr (s.size() - 30); } },
        { "ends in a lead byte", [] (const std::string& s) { return s + "\xf0"; } },
        { "lead byte inside a tag", [] (const std::string& s) { return s.substr (0, 50) + "\xe6" + s.substr (50); } },
        { "over-long characters", [] (const std::string&) { return std::string ("<PROPERTIES>\xc0\x80\xc0\x80</PROPERTIES>"); } },
        { "nested without end", [&deep] (const std::string&) { return deep; } },
        { "the framework's binary form", [] (const std::string&) { return std::string ("PROP\x02") + std::string (3, '\x01') + "abc"; } },
        { "the framework's compressed form", [] (const std::string&) { return std::string ("CPRPxyz"); } },
        // The framework's XML parser never returns on these, or recurses through them without bound.
        { "a processing instruction followed by text", [] (const std::string&) { return std::string ("<PROPERTIES><?a?>b</PROPERTIES>"); } },
        { "the same inside a damaged file",
          [] (const std::string&) {
              return std::string ("<?\"?>\n<PROPERTIES>runnROPER<?xml version=1\x02.0\"eU?>\nxxx\x05PERTIES~\n  <VALUE name=\"l;bra");
          } },
        { "a document type whose entity holds itself",
          [] (const std::string& s) {
              return "<!DOCTYPE PROPERTIES [<!ENTITY e \"<a>&e;</a>\">]>" + s.substr (s.find ("<PROPERTIES>"));
          } },
        // The framework parses every value again as XML when it saves the file.
        { "a value that is text the framework's parser never returns on",
          [] (const std::string& s) {
              return s.substr (0, s.find ("</PROPERTIES>")) + "  <VALUE name=\"x\" val=\"&lt;a&gt;&lt;?a?&gt;b&lt;/a&gt;\"/>\n</PROPERTIES>\n";
          } },
        { "a value nested deeper than any document",
          [] (const std::string& s) {
              std::string value;
              for (int i = 0; i < 1000; ++i)
                  value += "&lt;a&gt;";
              return s.substr (0, s.find ("</PROPERTIES>")) + "  <VALUE name=\"x\" val=\"" + value + "\"/>\n</PROPERTIES>\n";
          } },
    };

    for (const auto& c : cases)
    {
        Sandbox sandbox;
        const auto chosen = Sandbox::makeLibrary (sandbox.file ("chosen"), "amps");
        const auto musicLibrary = Sandbox::makeLibrary (sandbox.home().getChildFile ("Music/Kestrune"), "amps");
        const auto valid = settingsWith (chosen.getFullPathName());

        writeFile (settingsFile(), valid);
        EXPECT_EQ (Library::findRoot(), chosen) << "the valid file is used";

        writeFile (settingsFile(), c.bytes (valid));
        EXPECT_EQ (openSettings(), nullptr) << c.what;
        EXPECT_EQ (Library::findRoot(), musicLibrary) << c.what; // never hangs, falls through
    }
}

TEST (HostileBytes, SettingsValuesAreTheOnesTheFrameworkWrote)
{
    Sandbox sandbox;
    auto options = settingsOptions();
    options.millisecondsBeforeSaving = -1;
    {
        juce::PropertiesFile written (settingsFile(), options);
        written.setValue ("libraryRoot", juce::String::fromUTF8 ("/home/u/Caf\xc3\xa9 & <co> \"x\"\nline"));
        written.setValue ("device", "<DEVICESETUP deviceType=\"ALSA\" rate=\"48000\"/>"); // stored as XML
        written.setValue ("empty", juce::String());
        ASSERT_TRUE (written.saveIfNeeded());
    }

    const auto settings = openSettings();
    ASSERT_NE (settings, nullptr);
    juce::PropertiesFile framework (settingsFile(), options);
    EXPECT_EQ (settings->getAllProperties(), framework.getAllProperties());
    EXPECT_EQ (settings->getAllProperties().size(), 3);

    // Written back as they are.
    settings->setValue ("libraryRoot", "/elsewhere");
    ASSERT_TRUE (settings->saveIfNeeded());
    const auto again = openSettings();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getValue ("libraryRoot"), "/elsewhere");
    EXPECT_EQ (again->getValue ("device"), framework.getValue ("device"));
}

TEST (HostileBytes, SettingsThatAreNoFileAreNotRead)
{
    Sandbox sandbox;
    settingsFile().getParentDirectory().createDirectory();
    // Reading a named pipe would wait for a writer for ever.
    ASSERT_EQ (::mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (openSettings(), nullptr);
    settingsFile().deleteFile();

    EXPECT_NE (openSettings(), nullptr) << "a missing file is an empty, usable one";

    // The same for the file that names the music folder.
    ASSERT_EQ (::mkfifo (sandbox.config().getChildFile ("user-dirs.dirs").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (PlatformFolders::musicFolder(), sandbox.home().getChildFile ("Music"));
}

std::string settingsNaming (const std::string& root)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"libraryRoot\" val=\"" + root + "\"/>\n</PROPERTIES>\n";
}

// A settings file this user may not read is not damaged: it is reported as unreadable (the
// standalone applications then leave it where it is) and the plug-ins take it as absent.
TEST (HostileBytes, SettingsThatCannotBeReadAreUnreadableNotDamaged)
{
    Sandbox sandbox;
    writeFile (settingsFile(), settingsNaming ("/somewhere"));
    ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0);

    // Root reads every file: the reading is then tried by a process of the user nobody.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        if (::geteuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (2);
        const auto read = readSettings (settingsFile(), false);
        const bool asExpected = read.unreadable && ! read.values.has_value() && read.reason == "it cannot be read (Permission denied)"
                                && openSettings() == nullptr;
        ::_exit (asExpected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    EXPECT_TRUE (settingsFile().existsAsFile());

    // A damaged one is no settings file, and not unreadable either.
    ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0600);
    writeFile (settingsFile(), "<PROPERTIES><?x?>b</PROPERTIES>");
    const auto damaged = readSettings (settingsFile(), false);
    EXPECT_FALSE (damaged.unreadable);
    EXPECT_FALSE (damaged.values.has_value());
}

// The settings file is written through a link to it, the link kept; a failed write keeps the old file.
TEST (HostileBytes, SettingsAreWrittenThroughALink)
{
    Sandbox sandbox;
    const auto real = sandbox.file ("dotfiles/Kestrune.settings");
    writeFile (real, settingsNaming ("/before"));
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (real.createSymbolicLink (settingsFile(), true));

    {
        const auto settings = openSettings();
        ASSERT_NE (settings, nullptr);
        EXPECT_EQ (settings->getValue ("libraryRoot"), "/before");
        settings->setValue ("libraryRoot", "/after");
        ASSERT_TRUE (settings->saveIfNeeded());
    }
    EXPECT_TRUE (settingsFile().isSymbolicLink());
    EXPECT_EQ (openSettings()->getValue ("libraryRoot"), "/after");
    EXPECT_TRUE (real.loadFileAsString().contains ("/after"));
}

TEST (HostileBytes, EnvironmentAndUserDirsThatAreNotUtf8AreIgnored)
{
    Sandbox sandbox;
    const auto musicLibrary = Sandbox::makeLibrary (sandbox.home().getChildFile ("Music/Kestrune"), "amps");

    sandbox.environment.set ("KESTRUNE_LIBRARY", rawString ("/tmp/" + latin1Pack));
    writeFile (sandbox.config().getChildFile ("user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/M\xe6sic\"\n");
    EXPECT_EQ (Library::findRoot(), musicLibrary);
    EXPECT_EQ (PlatformFolders::musicFolder(), sandbox.home().getChildFile ("Music"));

    writeFile (sandbox.config().getChildFile ("user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    EXPECT_EQ (PlatformFolders::musicFolder(), sandbox.home().getChildFile ("Tunes"));
}
