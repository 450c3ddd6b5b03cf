#pragma once

// The one door every file from outside is opened through (a user's choice, a host state, a preset,
// the environment, a tool's argument): it must be a regular file of a size its reader expects, and
// opening it never blocks. Plain C++ on POSIX, so that the model runtime and the tools use it too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/** A file opened for reading after the checks every reader of outside bytes needs:
    - it exists and is a regular file once links are followed (a folder, FIFO, device or socket is
      refused: reading one could block for ever or never end), checked on the opened descriptor, so
      nothing can be swapped in between the check and the read;
    - it holds at most the caller's limit of bytes (checked before anything is read).
    Any thread. Not copyable; movable. */
class InputFile
{
public:
    enum class Problem
    {
        none,
        missing, ///< nothing there (or a dangling link)
        folder, ///< a folder of that name
        notRegular, ///< a FIFO, a device or a socket
        tooLarge, ///< more bytes than the limit
        unreadable ///< there, but it cannot be opened or read (permissions, an I/O error)
    };

    /** True when `path` names a regular file once links are followed: what a folder listing offers
        as a file to open (opening it goes through `open`). */
    static bool isRegularFile (const std::filesystem::path& path) noexcept;

    /** Opens `path` for reading at most `maxBytes` bytes. Check `problem()` before reading. */
    static InputFile open (const std::filesystem::path& path, std::uint64_t maxBytes);

    InputFile (InputFile&&) noexcept;
    InputFile& operator= (InputFile&&) noexcept;
    InputFile (const InputFile&) = delete;
    InputFile& operator= (const InputFile&) = delete;
    ~InputFile();

    Problem problem() const noexcept { return why; }
    bool isOpen() const noexcept { return why == Problem::none; }

    /** Why the file was refused, as the end of a sentence naming it: "no such file", "it is a
        folder", "it is not a regular file", "it is 2000000 bytes, more than the 1048576 bytes
        allowed", "it cannot be read (Permission denied)". Empty when open. */
    std::string describe() const;

    /** The file's size in bytes when it was opened. */
    std::uint64_t size() const noexcept { return bytes; }
    /** The limit the file was opened with. */
    std::uint64_t limit() const noexcept { return maxBytes; }

    /** The open descriptor (for a library that reads from one), or -1. Owned by this object. */
    int descriptor() const noexcept { return fd; }

    /** Reads exactly `count` bytes at `offset`; false on an error or when the file ends first
        (it may have been cut short since it was opened). */
    [[nodiscard]] bool readAt (std::uint64_t offset, void* destination, std::size_t count) const;

    /** The whole file (at most its limit); false when it could not be read to its end. */
    [[nodiscard]] bool readAll (std::vector<char>& destination) const;

private:
    InputFile() = default;

    int fd = -1;
    Problem why = Problem::missing;
    int error = 0; ///< errno of an unreadable file
    std::uint64_t bytes = 0;
    std::uint64_t maxBytes = 0;
};
