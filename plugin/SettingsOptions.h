#pragma once

// The one settings file both plug-ins share. Its only key, "libraryRoot", holds the full path of
// the library folder the user last chose. And the check any file the framework's settings object
// reads goes through first (the standalone applications' own settings file too).

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

/** Options of the shared settings file. On Linux the folder name is the absolute path of
    "Kestrune" in the user's configuration folder, so juce::PropertiesFile (settingsOptions())
    lands there too. */
juce::PropertiesFile::Options settingsOptions();

/** The settings file itself. Open it through openSettings(), which never depends on the
    framework's own notion of the home folder. */
juce::File settingsFile();

/** The settings file opened with settingsOptions(), or nullptr when a file is there but cannot be
    used: not a regular file, larger than 1 MiB, or text that xmlreader::parse refuses (not valid
    UTF-8, not XML, nested too deep) or that the framework's own parser could not read safely (it
    reads the file again when the object is made, and parses every value again when it saves).
    The object's values are the ones xmlreader::parse read. Callers treat nullptr as a missing
    file; a missing or empty file gives an empty, usable object. Any thread; reads the file
    synchronously. */
[[nodiscard]] std::unique_ptr<juce::PropertiesFile> openSettings();

/** The same check on bytes already read. */
[[nodiscard]] bool settingsBytesUsable (const char* data, size_t size);

/** What openSettings checks, for any file the framework's settings object would read (the
    standalone applications' own settings file too): the values xmlreader::parse reads from
    `file`, key names compared ignoring case when `ignoreCaseOfKeyNames` is set; empty when there is
    no file; nothing when a file is there but cannot be used. Any thread. */
[[nodiscard]] std::optional<juce::StringPairArray> readSettingsFile (const juce::File& file, bool ignoreCaseOfKeyNames);

/** Moves a file that cannot be used out of the framework's way, keeping it: renamed in its folder
    to "<name>.damaged", or "<name>.damaged-2", "-3", ... when that name is taken, so an earlier
    one is never replaced. The file it is now, or the empty file when it could not be renamed. */
[[nodiscard]] juce::File moveAside (const juce::File& file);
