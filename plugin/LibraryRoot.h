#pragma once

// Where the sample library lies. The effect's captures and impulse responses, the guitar's samples
// and the editors' pictures all live below one root folder; each reader looks for it by what it
// needs there.

#include <juce_core/juce_core.h>

/** Finding the library's root folder. Every function may run on any thread and reads the shared
    settings file through SharedSettings (a damaged one counts as absent). */
struct LibraryRoot
{
    /** Who looks for the library, and so which sub-folders make a folder its root. */
    enum class For
    {
        effect, // "amps" or "cabs"
        guitar, // "guitar"
        pictures, // any of those, or "art": the editors' background and logo
    };

    /** $KESTRUNE_LIBRARY (taken as it is), else the folder the user chose in an editor
        (SharedSettings::libraryRoot), else the plug-in bundle's library (whenever it is a folder),
        else the Music folder's "Kestrune", else a shared "Kestrune" folder. The chosen folder and
        the last two count only when they hold what `reader` needs; when nothing is found the Music
        folder's "Kestrune" is returned even if it does not exist. */
    [[nodiscard]] static juce::File find (For reader);

    /** Whether `folder` holds one of the sub-folders `reader` needs. */
    [[nodiscard]] static bool holds (const juce::File& folder, For reader);

    LibraryRoot() = delete;
};
