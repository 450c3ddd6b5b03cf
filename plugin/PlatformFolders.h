#pragma once

// Where this system looks for its folders on each platform: the user's home, configuration and
// music folders, the system-wide data folders and the plug-in bundle's own library.

#include <juce_core/juce_core.h>

#include <optional>

/** The small platform layer behind the library search, the settings file and the preset folders.

    Linux follows the XDG conventions: the configuration folder is $XDG_CONFIG_HOME (or
    ~/.config), the music folder is XDG_MUSIC_DIR from "user-dirs.dirs" in that folder (or
    ~/Music), and the shared libraries are looked for in every entry of $XDG_DATA_DIRS (or
    /usr/local/share, then /usr/share). macOS uses the user's Music and Library folders and
    /Users/Shared.

    Relative values in the environment are never handed to juce::File as they stand (it expects
    absolute paths): they are ignored where a standard says so, or resolved explicitly.

    Every function may run on any thread; none keeps state apart from the test overrides. */
struct PlatformFolders
{
    /** The user's home folder: $HOME when absolute, else the account's home, else "/". */
    static juce::File homeFolder();

    /** The folder under which per-user settings live (Linux: $XDG_CONFIG_HOME or ~/.config;
        macOS: ~/Library/Application Support). */
    static juce::File userConfigFolder();

    /** The user's music folder. */
    static juce::File musicFolder();

    /** The system-wide folders that may hold a shared library, in search order (each one is the
        parent of a "Kestrune" folder). */
    static juce::Array<juce::File> sharedDataFolders();

    /** The binary this code runs in: the plug-in's shared library, or the standalone program. */
    static juce::File executableFile();

    /** The folder a plug-in binary keeps its resources in, given the binary itself:
        X.vst3/Contents/x86_64-linux/X.so and X.app/Contents/MacOS/X give their "Contents" folder,
        X.lv2/libX.so gives its X.lv2 folder, and any other binary (a standalone program) the
        folder it lies in. */
    static juce::File bundleContentsFolder (const juce::File& executable);

    /** bundleContentsFolder (executableFile()), then "Resources", then "Library". */
    static juce::File bundleLibraryFolder();

    /** Turns a path typed by a user or taken from the environment into a file: "~" and "~/..."
        stand for the home folder, absolute paths are taken as they are, and relative ones are
        taken against the current working directory when relativeToWorkingDirectory is set, or
        give the empty file otherwise. An empty path gives the empty file. */
    static juce::File fileFromPath (const juce::String& path, bool relativeToWorkingDirectory);

    /** The value of an environment variable as text; empty when unset or not valid UTF-8. */
    static juce::String environmentValue (const char* name);

    /** Replacements for what the running system would report, so tests never touch the real
        user's folders. Unset members keep the real behaviour. */
    struct Overrides
    {
        std::optional<juce::File> home;
        std::optional<juce::File> executable;
        std::optional<juce::Array<juce::File>> sharedDataFolders;
    };

    /** Installs overrides for as long as it lives, restoring the previous ones afterwards. */
    class ScopedOverrides
    {
    public:
        explicit ScopedOverrides (const Overrides& overrides);
        ~ScopedOverrides();
        ScopedOverrides (const ScopedOverrides&) = delete;
        ScopedOverrides& operator= (const ScopedOverrides&) = delete;

    private:
        Overrides previous;
    };

    PlatformFolders() = delete;
};
