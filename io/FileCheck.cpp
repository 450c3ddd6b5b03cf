#include "io/FileCheck.h"

#include <filesystem>
#include <system_error>

FileKind checkFile (const juce::File& file, juce::int64 maxBytes)
{
    if (file == juce::File() || ! file.existsAsFile())
        return FileKind::missing;

    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);

    if (error || ! std::filesystem::is_regular_file (status))
        return FileKind::notRegular;

    const auto size = std::filesystem::file_size (path, error);

    if (error || size > (std::uintmax_t) maxBytes)
        return FileKind::tooLarge;

    return FileKind::fine;
}

bool isReplaceableFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);

    if (status.type() == std::filesystem::file_type::not_found)
        return ! std::filesystem::is_symlink (std::filesystem::symlink_status (path, error));

    return ! error && std::filesystem::is_regular_file (status);
}
