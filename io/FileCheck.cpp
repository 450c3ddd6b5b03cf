/*
 * Two checks on a juce::File before it is used. The read check opens the path through InputFile
 * and maps its Problem to a FileKind; the replace check only asks std::filesystem for the path's
 * status.
 */
#include "io/FileCheck.h"

#include <algorithm>

#include "io/InputFile.h"

#include <filesystem>
#include <system_error>

FileKind checkFile (const juce::File& file, juce::int64 maxBytes)
{
    if (file == juce::File())
        return FileKind::missing;

    // The temporary InputFile is destroyed once problem() has been read, so no descriptor stays
    // open. A negative limit becomes 0; cast directly, -1 would become the largest 64-bit value.
    switch (InputFile::open (file.getFullPathName().toStdString(), (std::uint64_t) std::max<juce::int64> (maxBytes, 0)).problem())
    {
        // A file that is there but cannot be opened fails when its reader tries, with its reason.
        case InputFile::Problem::none:
        case InputFile::Problem::unreadable: return FileKind::fine;
        case InputFile::Problem::missing:
        case InputFile::Problem::folder: return FileKind::missing;
        case InputFile::Problem::notRegular: return FileKind::notRegular;
        case InputFile::Problem::tooLarge: return FileKind::tooLarge;
    }
    return FileKind::missing;
}

bool isReplaceableFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);

    // status() follows links, so a dangling link also ends up here; symlink_status() looks at the
    // link itself.
    if (status.type() == std::filesystem::file_type::not_found)
        return ! std::filesystem::is_symlink (std::filesystem::symlink_status (path, error));

    return ! error && std::filesystem::is_regular_file (status);
}
