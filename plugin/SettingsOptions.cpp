#include "SettingsOptions.h"

#include <cstring>
#include <optional>

#include "PlatformFolders.h"
#include "io/InputFile.h"
#include "io/OutputFile.h"
#include "io/Utf8Text.h"
#include "io/XmlReader.h"

#include <vector>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <unistd.h>
#endif

namespace
{
constexpr size_t maxSettingsBytes = 1 << 20;

bool isWhiteSpaceOnly (const char* data, size_t size)
{
    size_t i = size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    while (i < size && juce::CharacterFunctions::isWhitespace (data[i]))
        ++i;
    return i == size;
}

/** The values the framework's settings file holds for these bytes, read by the one XML reader
    instead of the framework's: every "VALUE" child of a "PROPERTIES" root (letter case ignored)
    with a name, its value the "val" attribute or, when it has children, the first one as one line
    of XML. Nothing when the bytes are no XML document the framework could read safely too (the
    settings file object parses the file again itself), or when a value is text the framework
    would hang on: it parses every value as XML again when it saves the file. */
std::optional<juce::StringPairArray> settingsValues (const char* data, size_t size, bool ignoreCaseOfKeyNames)
{
    juce::StringPairArray values (ignoreCaseOfKeyNames);
    if (size > maxSettingsBytes)
        return std::nullopt;

    // An empty file reads as no values.
    if (isWhiteSpaceOnly (data, size))
        return values;

    // What the reader accepts, the framework's parser reads safely too (xmlreader::frameworkCanParse).
    const auto xml = xmlreader::parse (data, size);
    if (xml == nullptr)
        return std::nullopt;

    if (! xml->getTagName().equalsIgnoreCase ("PROPERTIES"))
        return values;

    for (const auto* e : xml->getChildIterator())
    {
        const auto name = e->getStringAttribute ("name");
        if (! e->getTagName().equalsIgnoreCase ("VALUE") || name.isEmpty())
            continue;

        const auto value = e->getFirstChildElement() != nullptr
                               ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : e->getStringAttribute ("val");
        if (! xmlreader::frameworkCanParse (value))
            return std::nullopt;
        values.set (name, value);
    }
    return values;
}

/** The value of `key` when it is a plain http(s) address a browser may be given, else `fallback`. */
juce::URL siteFromSettings (const char* key, const char* fallback)
{
    juce::String value;
    if (const auto settings = openSettings())
        value = settings->getValue (key).trim();
    if ((value.startsWithIgnoreCase ("https://") || value.startsWithIgnoreCase ("http://")) && value.length() > 8
        && value.length() < 512 && ! value.containsAnyOf (" \t\r\n\"<>"))
        return juce::URL (value);
    return juce::URL (fallback);
}
} // namespace

//==============================================================================
SettingsFile::SettingsFile (const juce::File& f, const juce::PropertiesFile::Options& o)
    : juce::PropertySet (o.ignoreCaseOfKeyNames), file (f), options (o)
{
}

SettingsFile::~SettingsFile()
{
    stopTimer();
    (void) saveIfNeeded();
}

void SettingsFile::propertyChanged()
{
    {
        const juce::ScopedLock lock (getLock());
        needsWriting = true;
    }
    if (options.millisecondsBeforeSaving > 0)
        startTimer (options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        (void) saveIfNeeded();
}

void SettingsFile::timerCallback() { (void) saveIfNeeded(); }

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock lock (getLock());
    return needsWriting;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock lock (getLock());
    return ! needsWriting || save();
}

bool SettingsFile::save()
{
    const juce::ScopedLock lock (getLock());
    stopTimer();
    if (options.doNotSave || file == juce::File() || file.isDirectory())
        return false;

    // The framework's own form: one VALUE per key, a value that is XML kept as an element (only one
    // the framework's parser reads safely is parsed at all), anything else as the attribute "val".
    juce::XmlElement document ("PROPERTIES");
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement ("VALUE");
        element->setAttribute ("name", values.getAllKeys()[i]);
        const auto& value = values.getAllValues()[i];
        auto child = xmlreader::frameworkCanParse (value) ? juce::parseXML (value) : nullptr;
        if (child != nullptr)
            element->addChildElement (child.release());
        else
            element->setAttribute ("val", value);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text, {});
    if (! OutputFile::writeWhole (file.getFullPathName().toStdString(), text.getData(), text.getDataSize()).empty())
        return false;
    needsWriting = false;
    return true;
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Kestrune";
    options.filenameSuffix = ".settings";
    options.folderName = "Kestrune";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

#if JUCE_LINUX || JUCE_BSD
    // The framework would put the file in ~/Kestrune; an absolute folder name moves it to the
    // user's configuration folder, where such files belong.
    options.folderName = PlatformFolders::userConfigFolder().getChildFile ("Kestrune").getFullPathName();
#endif
    return options;
}

juce::File settingsFile()
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    return PlatformFolders::userConfigFolder().getChildFile ("Kestrune").getChildFile ("Kestrune.settings");
#else
    return settingsOptions().getDefaultFile();
#endif
}

bool settingsBytesUsable (const char* data, size_t size)
{
    return settingsValues (data, size, settingsOptions().ignoreCaseOfKeyNames).has_value();
}

SettingsRead readSettings (const juce::File& file, bool ignoreCaseOfKeyNames)
{
    SettingsRead read;
    if (file == juce::File())
        return read;

    // A named pipe or a device here would block or never end the read; a folder is no settings.
    const auto opened = InputFile::open (file.getFullPathName().toStdString(), maxSettingsBytes);
    if (opened.problem() == InputFile::Problem::missing)
    {
        read.values = juce::StringPairArray (ignoreCaseOfKeyNames);
        return read;
    }
    std::vector<char> bytes;
    if (opened.problem() == InputFile::Problem::unreadable || (opened.isOpen() && ! opened.readAll (bytes)))
    {
        read.unreadable = true;
        read.reason = opened.isOpen() ? "it cannot be read to its end" : opened.describe();
        return read;
    }
    if (! opened.isOpen())
    {
        read.reason = opened.describe();
        return read;
    }

    read.values = settingsValues (bytes.data(), bytes.size(), ignoreCaseOfKeyNames);
    if (! read.values)
        read.reason = "it is no settings file the framework can read safely";
    return read;
}

std::optional<juce::StringPairArray> readSettingsFile (const juce::File& file, bool ignoreCaseOfKeyNames)
{
    return readSettings (file, ignoreCaseOfKeyNames).values;
}

juce::File moveAside (const juce::File& file)
{
    for (int n = 1; n <= 1000; ++n)
    {
        const auto target = file.getSiblingFile (file.getFileName() + ".damaged" + (n > 1 ? "-" + juce::String (n) : juce::String()));
#if ! JUCE_WINDOWS
        // A hard link is made only where no file of that name is, in one step, so a file another
        // start moved aside at the same moment is never replaced.
        const auto from = file.getFullPathName().toRawUTF8();
        if (::link (from, target.getFullPathName().toRawUTF8()) == 0)
        {
            if (::unlink (from) == 0)
                return target;
            (void) ::unlink (target.getFullPathName().toRawUTF8());
            return {};
        }
        if (errno == EEXIST)
            continue;
        // No hard links here (a folder, or a file system without them): a plain rename.
        if (target.exists() || target.isSymbolicLink())
            continue;
        return ::rename (from, target.getFullPathName().toRawUTF8()) == 0 ? target : juce::File();
#else
        if (target.exists())
            continue;
        return file.moveFileTo (target) ? target : juce::File();
#endif
    }
    return {};
}

std::unique_ptr<SettingsFile> openSettings()
{
    const auto file = settingsFile();
    if (! utf8text::isValid (file.getFullPathName()))
        return nullptr;

    const auto options = settingsOptions();
    const auto values = readSettingsFile (file, options.ignoreCaseOfKeyNames);
    if (! values)
        return nullptr;

    auto settings = std::make_unique<SettingsFile> (file, options);
    settings->getAllProperties() = *values;
    return settings;
}

//==============================================================================
juce::File SharedSettings::libraryRoot()
{
    const auto settings = openSettings();
    if (settings == nullptr)
        return {};
    const auto stored = settings->getValue (Keys::libraryRoot);
    return utf8text::isValid (stored) ? PlatformFolders::fileFromPath (stored, false) : juce::File();
}

bool SharedSettings::rememberLibraryRoot (const juce::File& folder)
{
    const auto settings = openSettings();
    if (settings == nullptr)
        return false;
    if (settings->getValue (Keys::libraryRoot) == folder.getFullPathName())
        return true;
    settings->setValue (Keys::libraryRoot, folder.getFullPathName());
    return settings->saveIfNeeded();
}

juce::URL SharedSettings::makerSite() { return siteFromSettings (Keys::makerSite, "https://pellatro.com"); }

juce::URL SharedSettings::captureSite() { return siteFromSettings (Keys::captureSite, "https://pellatro.com/captures"); }
