#include "SettingsOptions.h"

#include "PlatformFolders.h"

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
