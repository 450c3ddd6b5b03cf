#pragma once

// The one settings file both plug-ins share. Its only key, "libraryRoot", holds the full path of
// the library folder the user last chose.

#include <juce_data_structures/juce_data_structures.h>

/** Options of the shared settings file. On Linux the folder name is the absolute path of
    "Kestrune" in the user's configuration folder, so juce::PropertiesFile (settingsOptions())
    lands there too. */
juce::PropertiesFile::Options settingsOptions();

/** The settings file itself. Open it as juce::PropertiesFile (settingsFile(), settingsOptions()),
    which never depends on the framework's own notion of the home folder. */
juce::File settingsFile();
