#pragma once

// The sample library: the root folder and the capture and impulse-response packs found under it.

#include <juce_core/juce_core.h>

#include <vector>

#include "io/AudioFile.h"

/** The amp rig's model of the sample library.

    Layout below the root: "amps" holds captures (captureExtension) lying loose and one sub-folder per pack,
    "cabs" the same for impulse responses (cabinetFormats). A scan sorts each capture into the amp or the
    pedal packs by peeking into the file for its "gear_type".

    Every function works synchronously on the calling thread and reports no errors: missing
    folders give empty listings. */
class Library
{
public:
    /** One named folder of capture or impulse-response files. */
    struct Pack
    {
        juce::String name; // the folder's name, or "(loose files)"
        juce::Array<juce::File> files; // sorted by path ignoring case; never empty
    };

    std::vector<Pack> amps;
    std::vector<Pack> pedals;
    std::vector<Pack> cabs;
    juce::File root; // the folder last given to scan (empty before the first)

    /** The file name ending of a capture, which the scan and the editor's chooser go by. */
    static constexpr const char* captureExtension = ".nam";
    /** What a cabinet file may be: the one list the scan, the editor's chooser and slot stepping,
        and the cabinet loader go by. */
    static constexpr AudioFile::Accepted cabinetFormats { .wav = true, .aiff = true, .flac = true, .oggVorbis = false };
    /** Their file name endings (".wav", ".aif", ...) and wildcards ("*.wav;*.aif;..."). */
    static juce::StringArray cabinetExtensions();
    static juce::String cabinetWildcards();

    /** The library root as the effect finds it: LibraryRoot::find (LibraryRoot::For::effect), a
        folder holding "amps" or "cabs". */
    static juce::File findRoot();

    /** Stores root and rebuilds amps, pedals and cabs from it. */
    void scan (const juce::File& newRoot);

    /** Maps a '/'-separated path relative to root (as stored by presets and host state) to a file.
        When it does not lead to a file below root, the packs are searched for a file of the same
        name, preferring the pack whose name starts with the stored folder's name without a
        trailing " (...)" suffix. Paths that are absolute, start with "~" or climb out with ".."
        never give a file outside root. Returns the empty file for an empty path or before the
        first scan; otherwise the caller checks whether the result exists. */
    juce::File resolve (const juce::String& relativePath) const;

    /** True when the capture file declares a pedal: its "gear_type" key, searched in the first
        and the last 8192 bytes, is followed within 40 characters by "pedal" (the one rule,
        pedalcapture::fileDeclaresPedal, which reads the file through io/InputFile). */
    static bool isPedalCapture (const juce::File& file);

    /** Files below folder whose names end in one of `extensions` (ignoring case), hidden ones included,
        optionally in every sub-folder too (folders reached twice through links are visited
        once), sorted by full path ignoring case. */
    static juce::Array<juce::File> listFiles (const juce::File& folder, const juce::StringArray& extensions,
                                              bool recursive);

    /** Direct sub-folders of folder, hidden ones included, sorted by full path ignoring case. */
    static juce::Array<juce::File> listFolders (const juce::File& folder);

    /** Sorts by full path ignoring case (ties broken case-sensitively, so the order is total). */
    static void sortByPath (juce::Array<juce::File>& files);
};
