#include "SettingsOptions.h"

#include <algorithm>
#include <cstring>

#include "PlatformFolders.h"
#include "Utf8Text.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
constexpr size_t maxSettingsBytes = 1 << 20;

// The framework's XML reader recurses once per nested element; a settings file holds a root and
// its values, so anything deeper is refused before it can exhaust a host thread's stack. The count
// is generous: every "<" that opens something other than a closing tag, a declaration, a
// comment or a processing instruction counts as one level until its "</" or "/>".
constexpr int maxSettingsDepth = 32;

bool nestingWithinLimit (const char* data, size_t size)
{
    int depth = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == '<')
        {
            const char next = i + 1 < size ? data[i + 1] : 0;
            if (next == '/')
                depth = std::max (0, depth - 1);
            else if (next != '?' && next != '!' && ++depth > maxSettingsDepth)
                return false;
        }
        else if (data[i] == '/' && i + 1 < size && data[i + 1] == '>')
        {
            depth = std::max (0, depth - 1);
        }
    }
    return true;
}

bool isRegularSettingsFile (const juce::File& file)
{
#if ! JUCE_WINDOWS
    // A named pipe or a device here would block or never end the read.
    struct stat info
    {};
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#else
    return file.existsAsFile();
#endif
}
} // namespace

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
    if (size > maxSettingsBytes || ! utf8text::isValid (data, size) || ! nestingWithinLimit (data, size))
        return false;

    // Only the XML form is ours. The framework would also try its binary and compressed forms on
    // anything else, whose strings are never checked; a file that does not start like XML is not
    // a settings file of this system.
    size_t i = size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    while (i < size && juce::CharacterFunctions::isWhitespace (data[i]))
        ++i;
    return i == size || data[i] == '<';
}

std::unique_ptr<juce::PropertiesFile> openSettings()
{
    const auto file = settingsFile();
    if (! utf8text::isValid (file.getFullPathName()))
        return nullptr;

    if (file.exists())
    {
        if (! isRegularSettingsFile (file) || file.getSize() > (juce::int64) maxSettingsBytes)
            return nullptr;

        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes) || ! settingsBytesUsable (static_cast<const char*> (bytes.getData()), bytes.getSize()))
            return nullptr;
    }

    return std::make_unique<juce::PropertiesFile> (file, settingsOptions());
}
