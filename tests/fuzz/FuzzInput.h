#pragma once

// Shared by the fuzz targets: each one defines LLVMFuzzerTestOneInput. libFuzzer calls it in a
// fuzzing build (scripts/fuzz.sh); ReplayMain.cpp calls it for every file of the corpora in the
// test command's replay.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzzing
{
/** A scratch folder of this process, made on first use (never removed: it is small and lives in
    the system's temporary folder). */
inline const std::filesystem::path& scratchFolder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("kestrune-fuzz-" + std::to_string (::getpid()));
        std::filesystem::create_directories (path);
        return path;
    }();
    return folder;
}

/** Writes the input to a file of the scratch folder, replacing what was there. */
inline void writeInput (const std::filesystem::path& file, const uint8_t* data, size_t size)
{
    std::filesystem::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (data), (std::streamsize) size);
}
} // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
