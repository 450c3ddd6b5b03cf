/*
 * Derives the preset folder's path and searches that same path, so a change to it moves the
 * listing too.
 */
#include "UserPresets.h"

#include "Library.h"
#include "PlatformFolders.h"

namespace userpresets
{
juce::File folder (const juce::String& sub)
{
    // An absolute `sub` would replace the whole path, as `getChildFile` takes absolute paths as
    // they are.
    return PlatformFolders::musicFolder().getChildFile ("Kestrune").getChildFile ("Presets").getChildFile (sub);
}

juce::Array<juce::File> list (const juce::String& sub)
{
    return Library::listFiles (folder (sub), juce::StringArray { ".ktpreset" }, true);
}
} // namespace userpresets
