/*
 * Finds the home, settings, music, shared data and bundle folders by asking the environment first
 * where the platform has a convention for it, then the system, then a fixed default. Most lookups
 * build on homeFolder and executableFile, so overriding those two moves the folders derived from
 * them as well. The overrides are the only shared state: one process-wide set behind a mutex,
 * copied out for each lookup. Paths from the environment or from user-dirs.dirs count only when
 * absolute, and a rejected one falls through to the next source.
 */
#include "PlatformFolders.h"

#include "io/InputFile.h"
#include "io/Utf8Text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <pwd.h>
#include <unistd.h>
#endif

namespace
{
// A function-local static is built on first use, so the lock works even when called during the
// start-up of other static objects.
std::mutex& overridesLock()
{
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the shared set, so callers must hold overridesLock() for as long as
// they use it.
PlatformFolders::Overrides& currentOverrides()
{
    static PlatformFolders::Overrides overrides;
    return overrides;
}

// Returns a copy, so the lock is released before the lookup goes on. The mutex is not recursive:
// holding it while calling homeFolder() would deadlock.
PlatformFolders::Overrides overridesNow()
{
    const std::lock_guard<std::mutex> guard (overridesLock());
    return currentOverrides();
}

// An absolute path from the environment or a file; anything else is refused rather than handed to
// juce::File, which asserts on relative paths.
juce::File absoluteOrNone (const juce::String& path)
{
    if (path.isNotEmpty() && path.startsWithChar ('/'))
        return juce::File (path);
    return {};
}

#if JUCE_LINUX || JUCE_BSD
constexpr std::uint64_t maxUserDirsBytes = 1 << 16;

// An absolute XDG_CONFIG_HOME wins even over an overridden home; the override shows only in the
// ".config" fallback.
juce::File configHome()
{
    const auto fromEnvironment = absoluteOrNone (PlatformFolders::environmentValue ("XDG_CONFIG_HOME"));
    return fromEnvironment != juce::File() ? fromEnvironment
                                           : PlatformFolders::homeFolder().getChildFile (".config");
}

// One value of user-dirs.dirs: a double-quoted "$HOME/..." or absolute path, with shell escapes.
juce::File userDirFromLine (const juce::String& line, const juce::String& key)
{
    auto text = line.trim();
    // The "=" is part of the match, so a longer name that merely begins with the key is not taken
    // for it. A blank before the "=" makes the line no match.
    if (! text.startsWith (key + "="))
        return {};

    text = text.substring (key.length() + 1).trim();
    if (text.startsWithChar ('"'))
    {
        juce::String value;
        // Starts after the opening quote and stops at the first unescaped one, ignoring what
        // follows. A backslash is dropped and the character after it taken literally, so \" puts a
        // quote into the path instead of ending it.
        for (int i = 1; i < text.length(); ++i)
        {
            const auto c = text[i];
            if (c == '"')
                break;
            if (c == '\\' && i + 1 < text.length())
                ++i;
            value += juce::String::charToString (text[i]);
        }
        text = value;
    }

    // Only a leading $HOME is expanded: "$HOME/Tunes" becomes "Tunes" inside the home folder.
    // Another variable, or the form "${HOME}/Tunes", does not start with "/" and gives the empty
    // file.
    if (text == "$HOME")
        return PlatformFolders::homeFolder();
    if (text.startsWith ("$HOME/"))
        return PlatformFolders::homeFolder().getChildFile (text.substring (6));
    return absoluteOrNone (text);
}
#endif
} // namespace

//==============================================================================
juce::String PlatformFolders::environmentValue (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr)
        return {};

    return utf8text::toString (value).value_or (juce::String());
}

juce::File PlatformFolders::homeFolder()
{
    if (const auto overridden = overridesNow().home)
        return *overridden;

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const auto fromEnvironment = absoluteOrNone (environmentValue ("HOME"));
    if (fromEnvironment != juce::File())
        return fromEnvironment;

    // getpwuid_r keeps this safe while other threads look up accounts too.
    struct passwd entry
    {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // A return of 0 with a null result means that the account has no entry, so both are checked.
    // The strings found lie in buffer, so pw_dir has to be converted before this function returns.
    // An entry too large for the buffer is an error and ends in the "/" below.
    if (getpwuid_r (getuid(), &entry, buffer, sizeof (buffer), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr)
    {
        const auto fromAccount = absoluteOrNone (utf8text::toString (found->pw_dir).value_or (juce::String()));
        if (fromAccount != juce::File())
            return fromAccount;
    }
    return juce::File ("/");
#else
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
#endif
}

juce::File PlatformFolders::userConfigFolder()
{
#if JUCE_LINUX || JUCE_BSD
    return configHome();
#elif JUCE_MAC
    return homeFolder().getChildFile ("Library/Application Support");
#else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#endif
}

juce::File PlatformFolders::musicFolder()
{
#if JUCE_LINUX || JUCE_BSD
    const auto dirsFile = configHome().getChildFile ("user-dirs.dirs");
    // A real file of a few lines; anything huge, not a regular file (a FIFO would never end the
    // read) or not valid UTF-8 is not one and is ignored.
    const auto in = InputFile::open (dirsFile.getFullPathName().toStdString(), maxUserDirsBytes);
    std::vector<char> bytes;
    if (in.isOpen() && in.readAll (bytes))
    {
        juce::StringArray lines;
        // Text that fails to decode leaves the list empty, so the search finds nothing and the
        // "Music" fallback applies.
        if (const auto text = utf8text::toString (bytes.data(), bytes.size()))
            lines.addLines (*text);

        // Like the shell that normally reads this file, the last assignment wins.
        juce::File found;
        for (const auto& line : lines)
        {
            if (line.trimStart().startsWithChar ('#'))
                continue;
            // A line that gives no usable path leaves the earlier result in place: an absolute
            // path followed by a relative one keeps the absolute one.
            const auto candidate = userDirFromLine (line, "XDG_MUSIC_DIR");
            if (candidate != juce::File())
                found = candidate;
        }
        if (found != juce::File())
            return found;
    }
    return homeFolder().getChildFile ("Music");
#elif JUCE_MAC
    return homeFolder().getChildFile ("Music");
#else
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
#endif
}

juce::Array<juce::File> PlatformFolders::sharedDataFolders()
{
    if (const auto overridden = overridesNow().sharedDataFolders)
        return *overridden;

    juce::Array<juce::File> folders;
#if JUCE_LINUX || JUCE_BSD
    auto list = environmentValue ("XDG_DATA_DIRS");
    // The defaults stand in only for an unset or blank list. A list of nothing but relative
    // entries gives no folders at all.
    if (list.trim().isEmpty())
        list = "/usr/local/share/:/usr/share/";

    for (const auto& entry : juce::StringArray::fromTokens (list, ":", ""))
    {
        // Relative entries are invalid by the XDG rules and are skipped.
        const auto folder = absoluteOrNone (entry.trim());
        // The first occurrence of a folder keeps its place, so a repeated entry does not change
        // the search order.
        if (folder != juce::File())
            folders.addIfNotAlreadyThere (folder);
    }
#elif JUCE_MAC
    folders.add (juce::File ("/Users/Shared"));
#else
    folders.add (juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory));
#endif
    return folders;
}

juce::File PlatformFolders::executableFile()
{
    if (const auto overridden = overridesNow().executable)
        return *overridden;
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// Decides by the names in the path alone, so neither the binary nor its folders need to exist.
juce::File PlatformFolders::bundleContentsFolder (const juce::File& executable)
{
    if (executable == juce::File())
        return {};

    const auto folder = executable.getParentDirectory();
    const auto parent = folder.getParentDirectory();

    // X.lv2/libX.so: the bundle is the folder itself.
    if (folder.hasFileExtension (".lv2"))
        return folder;

    // X.vst3/Contents/<architecture>/X.so, X.app/Contents/MacOS/X, X.component/Contents/MacOS/X.
    if (parent.getFileName().equalsIgnoreCase ("Contents"))
        return parent;

    // A standalone program keeps its resources beside the binary.
    return folder;
}

juce::File PlatformFolders::bundleLibraryFolder()
{
    const auto contents = bundleContentsFolder (executableFile());
    if (contents == juce::File())
        return {};
    return contents.getChildFile ("Resources").getChildFile ("Library");
}

juce::File PlatformFolders::fileFromPath (const juce::String& path, bool relativeToWorkingDirectory)
{
    if (path.isEmpty())
        return {};

#if ! JUCE_WINDOWS
    // The home forms are tested before isAbsolutePath because JUCE counts a leading "~" as
    // absolute and would expand it itself, passing by homeFolder() and its override.
    if (path == "~")
        return homeFolder();
    if (path.startsWith ("~/"))
        return homeFolder().getChildFile (path.substring (2));
#endif

    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    if (! relativeToWorkingDirectory)
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
PlatformFolders::ScopedOverrides::ScopedOverrides (const Overrides& overrides)
{
    // Replaces the whole set rather than merging: a member left unset here returns to the real
    // behaviour even if an outer instance had set it. The change is seen by all threads.
    const std::lock_guard<std::mutex> guard (overridesLock());
    previous = currentOverrides();
    currentOverrides() = overrides;
}

PlatformFolders::ScopedOverrides::~ScopedOverrides()
{
    // Puts back the set saved at construction, so nested instances must end in the reverse order
    // of their creation; otherwise an older set would overwrite one still in use.
    const std::lock_guard<std::mutex> guard (overridesLock());
    currentOverrides() = previous;
}
