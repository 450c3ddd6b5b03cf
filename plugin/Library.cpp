#include "Library.h"

#include "LibraryRoot.h"
#include "PedalCapture.h"
#include "io/InputFile.h"
#include "io/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#if ! JUCE_WINDOWS
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace
{
const char* const looseFilesName = "(loose files)";

#if ! JUCE_WINDOWS
using FolderIdentity = std::pair<dev_t, ino_t>;

bool folderIdentity (const juce::File& folder, FolderIdentity& identity)
{
    struct stat info
    {};
    if (stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    identity = { info.st_dev, info.st_ino };
    return true;
}

// Only regular files are listed: opening a named pipe or a device would block or misbehave.
bool isRegularFile (const juce::File& file) { return InputFile::isRegularFile (file.getFullPathName().toStdString()); }

struct FolderEntry
{
    juce::File file;
    bool isDirectory = false;
};

// Every entry of a folder, hidden ones included, links followed. Names are bytes to the file
// system; the framework's own listing turns them into strings unchecked, and an invalid name then
// breaks its string code (over-long copies, endless loops). Such entries cannot be named safely,
// so they are skipped.
std::vector<FolderEntry> folderEntries (const juce::File& folder)
{
    std::vector<FolderEntry> entries;
    const auto path = folder.getFullPathName();
    if (! utf8text::isValid (path))
        return entries;

    DIR* dir = opendir (path.toRawUTF8());
    if (dir == nullptr)
        return entries;

    while (const auto* entry = readdir (dir))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        const auto checked = utf8text::toString (name);
        if (! checked.has_value())
            continue;

        const auto file = folder.getChildFile (*checked);
        struct stat info
        {};
        if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            continue; // a dangling link or an entry gone meanwhile
        entries.push_back ({ file, S_ISDIR (info.st_mode) });
    }
    closedir (dir);
    return entries;
}
#else
using FolderIdentity = juce::String;

bool folderIdentity (const juce::File& folder, FolderIdentity& identity)
{
    if (! folder.isDirectory())
        return false;
    identity = folder.getLinkedTarget().getFullPathName().toLowerCase();
    return true;
}

bool isRegularFile (const juce::File& file) { return file.existsAsFile(); }

struct FolderEntry
{
    juce::File file;
    bool isDirectory = false;
};

std::vector<FolderEntry> folderEntries (const juce::File& folder)
{
    std::vector<FolderEntry> entries;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        entries.push_back ({ entry.getFile(), entry.isDirectory() });
    return entries;
}
#endif

// Folders reached through links are followed, but each folder is entered at most once, so a link
// pointing back up the tree ends the walk instead of looping.
bool endsWithAny (const juce::String& name, const juce::StringArray& extensions)
{
    for (const auto& extension : extensions)
        if (name.endsWithIgnoreCase (extension))
            return true;
    return false;
}

void collectFiles (const juce::File& folder, const juce::StringArray& extensions, bool recursive,
                   std::set<FolderIdentity>& visited, juce::Array<juce::File>& found)
{
    FolderIdentity identity {};
    if (! folderIdentity (folder, identity) || ! visited.insert (identity).second)
        return;

    for (const auto& entry : folderEntries (folder))
    {
        const auto& file = entry.file;
        if (entry.isDirectory)
        {
            if (recursive)
                collectFiles (file, extensions, true, visited, found);
        }
        else if (endsWithAny (file.getFileName(), extensions) && isRegularFile (file))
        {
            found.add (file);
        }
    }
}

void addPack (std::vector<Library::Pack>& packs, const juce::String& name, const juce::Array<juce::File>& files)
{
    if (! files.isEmpty())
        packs.push_back ({ name, files });
}

// Scans one of "amps" or "cabs": the folder's own files form the loose pack, each direct sub-folder
// (with everything below it) one named pack.
template <typename Classify>
void scanPacks (const juce::File& top, const juce::StringArray& extensions, Classify&& classify)
{
    juce::Array<juce::File> folders { top };
    folders.addArray (Library::listFolders (top));

    for (int i = 0; i < folders.size(); ++i)
    {
        const bool loose = (i == 0);
        const auto files = Library::listFiles (folders[i], extensions, ! loose);
        classify (loose ? juce::String (looseFilesName) : folders[i].getFileName(), files);
    }
}

bool isUnsafeRelativePath (const juce::String& path)
{
    if (juce::File::isAbsolutePath (path) || path.startsWithChar ('~'))
        return true;

    for (const auto& part : juce::StringArray::fromTokens (path, "/\\", ""))
        if (part == "..")
            return true;
    return false;
}
} // namespace

//==============================================================================
juce::StringArray Library::cabinetExtensions()
{
    juce::StringArray extensions;
    for (const auto format : { AudioFile::Format::wav, AudioFile::Format::aiff, AudioFile::Format::flac, AudioFile::Format::oggVorbis })
        if (cabinetFormats.contains (format))
            for (const auto* extension : AudioFile::extensionsOf (format))
                extensions.add (extension);
    return extensions;
}

juce::String Library::cabinetWildcards()
{
    auto patterns = cabinetExtensions();
    for (auto& pattern : patterns)
        pattern = "*" + pattern;
    return patterns.joinIntoString (";");
}

juce::File Library::findRoot() { return LibraryRoot::find (LibraryRoot::For::effect); }

void Library::scan (const juce::File& newRoot)
{
    root = newRoot;
    amps.clear();
    pedals.clear();
    cabs.clear();

    if (root == juce::File() || ! utf8text::isValid (root.getFullPathName()))
        return;

    scanPacks (root.getChildFile ("amps"), juce::StringArray { captureExtension }, [this] (const juce::String& name, const juce::Array<juce::File>& files) {
        juce::Array<juce::File> ampFiles, pedalFiles;
        for (const auto& file : files)
            (isPedalCapture (file) ? pedalFiles : ampFiles).add (file);

        addPack (amps, name, ampFiles);
        addPack (pedals, name, pedalFiles);
    });

    scanPacks (root.getChildFile ("cabs"), cabinetExtensions(), [this] (const juce::String& name, const juce::Array<juce::File>& files) {
        addPack (cabs, name, files);
    });
}

juce::File Library::resolve (const juce::String& relativePath) const
{
    if (relativePath.isEmpty() || root == juce::File())
        return {};

    // A stored path that is not valid UTF-8 (a preset or state from elsewhere) names nothing this
    // library can hold, and the framework's path code must never see it.
    if (! utf8text::isValid (relativePath))
        return {};

    // A stored path that is absolute or climbs out of the library is never followed: it only
    // lends its names to the search below.
    const bool unsafe = isUnsafeRelativePath (relativePath);

    juce::File direct;
    juce::String name, folderName;
    if (unsafe)
    {
        auto parts = juce::StringArray::fromTokens (relativePath, "/\\", "");
        parts.removeEmptyStrings();
        name = parts.isEmpty() ? juce::String() : parts[parts.size() - 1];
        folderName = parts.size() < 2 ? juce::String() : parts[parts.size() - 2];
    }
    else
    {
        direct = root.getChildFile (relativePath);
        if (direct.isAChildOf (root) && direct.exists() && ! direct.isDirectory())
            return direct;

        name = direct.getFileName();
        folderName = direct.getParentDirectory().getFileName();
    }

    const auto stem = folderName.upToLastOccurrenceOf (" (", false, false);

    juce::File remembered;
    for (const auto* packs : { &amps, &pedals, &cabs })
    {
        for (const auto& pack : *packs)
        {
            for (const auto& file : pack.files)
            {
                if (! file.getFileName().equalsIgnoreCase (name))
                    continue;

                if (stem.isNotEmpty() && pack.name.startsWithIgnoreCase (stem))
                    return file;

                if (remembered == juce::File())
                    remembered = file;
            }
        }
    }

    if (remembered != juce::File())
        return remembered;
    return unsafe ? juce::File() : direct;
}

//==============================================================================
bool Library::isPedalCapture (const juce::File& file)
{
    return file != juce::File() && pedalcapture::fileDeclaresPedal (file.getFullPathName().toStdString());
}

//==============================================================================
juce::Array<juce::File> Library::listFiles (const juce::File& folder, const juce::StringArray& extensions, bool recursive)
{
    juce::Array<juce::File> found;
    if (folder == juce::File())
        return found;

    std::set<FolderIdentity> visited;
    collectFiles (folder, extensions, recursive, visited, found);
    sortByPath (found);
    return found;
}

juce::Array<juce::File> Library::listFolders (const juce::File& folder)
{
    juce::Array<juce::File> found;
    if (folder == juce::File() || ! folder.isDirectory())
        return found;

    for (const auto& entry : folderEntries (folder))
        if (entry.isDirectory)
            found.add (entry.file);

    sortByPath (found);
    return found;
}

void Library::sortByPath (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        const auto& pathA = a.getFullPathName();
        const auto& pathB = b.getFullPathName();
        const auto ignoringCase = pathA.compareIgnoreCase (pathB);
        return ignoringCase != 0 ? ignoringCase < 0 : pathA.compare (pathB) < 0;
    });
}
