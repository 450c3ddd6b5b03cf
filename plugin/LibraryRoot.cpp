/*
 * Tries candidate folders in a fixed order and returns the first that qualifies, `holds` being the
 * test for the stored, personal and shared ones; no result is kept between calls.
 */
#include "LibraryRoot.h"

#include "PlatformFolders.h"
#include "SettingsOptions.h"

#include <initializer_list>

bool LibraryRoot::holds (const juce::File& folder, For reader)
{
    // Lets `find` pass a stored folder on without first testing whether it is empty.
    if (folder == juce::File())
        return false;

    const auto holdsAny = [&folder] (std::initializer_list<const char*> names) {
        for (const auto* name : names)
            if (folder.getChildFile (name).isDirectory())
                return true;
        return false;
    };
    switch (reader)
    {
        case For::effect: return holdsAny ({ "amps", "cabs" });
        case For::guitar: return holdsAny ({ "guitar" });
        case For::pictures: return holdsAny ({ "amps", "cabs", "guitar", "art" });
    }
    return false;
}

juce::File LibraryRoot::find (For reader)
{
    const auto fromEnvironment = PlatformFolders::environmentValue ("KESTRUNE_LIBRARY");
    if (fromEnvironment.isNotEmpty())
    {
        const auto folder = PlatformFolders::fileFromPath (fromEnvironment, true);
        // Only an empty result falls through to the next candidates; any other path ends the
        // search, even when nothing exists there.
        if (folder != juce::File())
            return folder;
    }

    // With a stored folder holding just "guitar", the guitar stops here while the effect searches
    // on, so readers can get different roots.
    if (const auto stored = SharedSettings::libraryRoot(); holds (stored, reader))
        return stored;

    const auto bundled = PlatformFolders::bundleLibraryFolder();
    if (bundled != juce::File() && bundled.isDirectory())
        return bundled;

    const auto personal = PlatformFolders::musicFolder().getChildFile ("Kestrune");
    if (holds (personal, reader))
        return personal;

    for (const auto& shared : PlatformFolders::sharedDataFolders())
    {
        const auto folder = shared.getChildFile ("Kestrune");
        if (holds (folder, reader))
            return folder;
    }

    return personal;
}
