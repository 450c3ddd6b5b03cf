#pragma once

// The one settings file both plug-ins share ("Kestrune.settings"): its keys and the reading and
// writing of their values (SharedSettings, the one place either is done). And the settings object
// both it and the standalone applications' own settings file are held in: read by the one XML
// reader (io/XmlReader, after io/InputFile opened the file) and written through the one writer
// (io/OutputFile), never by the framework's own settings file object, whose reading parses outside
// bytes itself and whose writing replaces a link by a plain file.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <optional>
#include <string>

/** A settings file's values, as the framework's settings file object holds them and in the same
    XML form, read and written as the notes above say. A value changed is written after the
    options' millisecondsBeforeSaving (at once for 0, only on request or at the end for less), as
    the framework's object does; the end of the object writes what is still unsaved. An object made
    with the empty file is never written. Values set on the message thread or any other, one at a
    time (the framework's PropertySet lock). */
class SettingsFile : public juce::PropertySet,
                     private juce::Timer
{
public:
    SettingsFile (const juce::File& file, const juce::PropertiesFile::Options& options);
    ~SettingsFile() override;

    /** Writes the values when any changed since the last write; true when nothing is left unsaved. */
    bool saveIfNeeded();
    /** Writes the values now; false when the file could not be written (it is then as it was). */
    bool save();
    [[nodiscard]] bool needsToBeSaved() const;
    [[nodiscard]] const juce::File& getFile() const noexcept { return file; }

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;

    juce::File file;
    juce::PropertiesFile::Options options;
    bool needsWriting = false;
};

/** Options of the shared settings file. On Linux the folder name is the absolute path of
    "Kestrune" in the user's configuration folder, so juce::PropertiesFile (settingsOptions())
    lands there too. */
juce::PropertiesFile::Options settingsOptions();

/** The settings file itself. Open it through openSettings(), which never depends on the
    framework's own notion of the home folder. */
juce::File settingsFile();

/** The settings file opened with settingsOptions(), or nullptr when a file is there but cannot be
    used: not a regular file, larger than 1 MiB, unreadable, or text that xmlreader::parse refuses
    (not valid UTF-8, not XML, nested too deep) or that the framework's own parser could not read
    safely (it parses every value again when it saves). The object's values are the ones
    xmlreader::parse read. Callers treat nullptr as a missing file; a missing or empty file gives
    an empty, usable object. Any thread; reads the file synchronously. */
[[nodiscard]] std::unique_ptr<SettingsFile> openSettings();

/** The same check on bytes already read. */
[[nodiscard]] bool settingsBytesUsable (const char* data, size_t size);

/** What reading a settings file found. */
struct SettingsRead
{
    /** The values; nothing when a file is there but cannot be used. */
    std::optional<juce::StringPairArray> values;
    /** The file is there but could not be read (no permission, an error of the disk): it is not
        damaged, and is left where it is. */
    bool unreadable = false;
    /** Why it could not be read, as the end of a sentence: "it cannot be read (Permission denied)". */
    std::string reason;
};

/** What openSettings checks, for any settings file (the standalone applications' own too): the
    values xmlreader::parse reads from `file` (opened through io/InputFile), key names compared
    ignoring case when `ignoreCaseOfKeyNames` is set; empty values when there is no file; no values
    when a file is there but cannot be used. Any thread. */
[[nodiscard]] SettingsRead readSettings (const juce::File& file, bool ignoreCaseOfKeyNames);

/** readSettings' values alone. */
[[nodiscard]] std::optional<juce::StringPairArray> readSettingsFile (const juce::File& file, bool ignoreCaseOfKeyNames);

/** Moves a file that cannot be used out of the framework's way, keeping it: renamed in its folder
    to "<name>.damaged", or "<name>.damaged-2", "-3", ... when that name is taken, so an earlier
    one is never replaced. The file it is now, or the empty file when it could not be renamed. */
[[nodiscard]] juce::File moveAside (const juce::File& file);

/** The shared settings file's keys, each spelled here and nowhere else, and the one reading and
    writing of their values: the library search, the drawing kit and both editors come here. Each
    function opens the file through openSettings(), so a damaged file counts as absent and is never
    written over. Any thread. */
struct SharedSettings
{
    struct Keys
    {
        /** The full path of the library folder the user last chose in an editor. */
        static constexpr const char* libraryRoot = "libraryRoot";
        /** The address the maker link in both editors opens. */
        static constexpr const char* makerSite = "makerSite";
        /** The address the effect's editor sends the user to for more captures. */
        static constexpr const char* captureSite = "captureSite";
    };

    /** The stored library folder: "libraryRoot" when it is a full path ("/..." or "~/..."), else
        the empty file. An editor stores full paths only; a relative value did not come from one,
        and is not taken against whatever the host's working folder is. Whether the folder holds a
        library is the caller's question (LibraryRoot::find). */
    [[nodiscard]] static juce::File libraryRoot();

    /** Remembers `folder` as "libraryRoot", written at once when it changed. False when the file
        cannot be used (then it is left as it is) or could not be written. */
    static bool rememberLibraryRoot (const juce::File& folder);

    /** "makerSite" when it holds a plain http(s) address, else our own (https://pellatro.com). */
    [[nodiscard]] static juce::URL makerSite();

    /** "captureSite" when it holds a plain http(s) address, else our own
        (https://pellatro.com/captures). */
    [[nodiscard]] static juce::URL captureSite();

    SharedSettings() = delete;
};
