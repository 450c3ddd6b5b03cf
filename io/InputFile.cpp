/*
 * Opens a path read-only and sorts the result into a Problem, keeping the descriptor only for a
 * regular file within the limit. Reads then go through that same descriptor at explicit offsets,
 * so they share no file position. Each object owns its descriptor: moving hands it over, and the
 * destructor closes it.
 */
#include "io/InputFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool InputFile::isRegularFile (const std::filesystem::path& path) noexcept
{
    struct stat status;
    return ::stat (path.c_str(), &status) == 0 && S_ISREG (status.st_mode);
}

InputFile InputFile::open (const std::filesystem::path& path, std::uint64_t limit)
{
    InputFile file;
    file.maxBytes = limit;

    // Non-blocking, so that opening a FIFO returns at once; what the descriptor is, is then asked of
    // the descriptor itself.
    file.fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0)
    {
        // The stat below may overwrite errno, so the reason open gave is saved first. With no
        // descriptor to ask, the path itself is examined: a file without read permission still
        // answers stat and ends as unreadable.
        const int openError = errno;
        struct stat status;
        if (::stat (path.c_str(), &status) != 0)
            file.why = openError == ENOENT || openError == ENOTDIR || openError == ELOOP || openError == ENAMETOOLONG
                           ? Problem::missing
                           : Problem::unreadable;
        else if (S_ISDIR (status.st_mode))
            file.why = Problem::folder;
        else if (! S_ISREG (status.st_mode))
            file.why = Problem::notRegular;
        else
            file.why = Problem::unreadable;
        file.error = openError;
        return file;
    }

    struct stat status;
    if (::fstat (file.fd, &status) != 0)
    {
        file.error = errno;
        file.why = Problem::unreadable;
    }
    else if (S_ISDIR (status.st_mode))
        file.why = Problem::folder;
    else if (! S_ISREG (status.st_mode))
        file.why = Problem::notRegular;
    else if ((std::uint64_t) status.st_size > limit)
    {
        // The size is kept for describe(). The limit itself is allowed: with a limit of 100, a
        // file of 100 bytes opens and one of 101 is refused.
        file.bytes = (std::uint64_t) status.st_size;
        file.why = Problem::tooLarge;
    }
    else
    {
        file.bytes = (std::uint64_t) status.st_size;
        file.why = Problem::none;
        // Reads of a regular file never block; the flag is dropped so that a library reading from
        // the descriptor sees an ordinary one.
        const int flags = ::fcntl (file.fd, F_GETFL);
        // On failure flags is -1, which must not be written back as a set of flags; the file stays
        // usable either way.
        if (flags != -1)
            (void) ::fcntl (file.fd, F_SETFL, flags & ~O_NONBLOCK);
        return file;
    }

    ::close (file.fd);
    // Every refusal after a successful open ends here. Without the reset the destructor would
    // close the same number again, which might by then belong to another file.
    file.fd = -1;
    return file;
}

// The source gives up its descriptor but keeps its problem and sizes, so readAt() on it returns
// false.
InputFile::InputFile (InputFile&& other) noexcept
    : fd (std::exchange (other.fd, -1)), why (other.why), error (other.error), bytes (other.bytes), maxBytes (other.maxBytes)
{
}

InputFile& InputFile::operator= (InputFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other)
    {
        if (fd >= 0)
            ::close (fd);
        fd = std::exchange (other.fd, -1);
        why = other.why;
        error = other.error;
        bytes = other.bytes;
        maxBytes = other.maxBytes;
    }
    return *this;
}

InputFile::~InputFile()
{
    if (fd >= 0)
        ::close (fd);
}

std::string InputFile::describe() const
{
    switch (why)
    {
        case Problem::none:
            return {};
        case Problem::missing:
            return "no such file";
        case Problem::folder:
            return "it is a folder";
        case Problem::notRegular:
            return "it is not a regular file";
        case Problem::tooLarge:
            return "it is " + std::to_string (bytes) + " bytes, more than the " + std::to_string (maxBytes) + " bytes allowed";
        case Problem::unreadable:
            return "it cannot be read (" + std::string (std::strerror (error != 0 ? error : EIO)) + ")";
    }
    return {};
}

bool InputFile::readAt (std::uint64_t offset, void* destination, std::size_t count) const
{
    if (fd < 0)
        return false;

    auto* out = static_cast<char*> (destination);
    while (count > 0)
    {
        const auto got = ::pread (fd, out, count, (off_t) offset);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before count bytes arrived. A short read is no failure: if 10
        // bytes are asked for and 6 come, the next turn asks for 4 at offset + 6.
        if (got <= 0)
            return false;
        out += got;
        offset += (std::uint64_t) got;
        count -= (std::size_t) got;
    }
    return true;
}

bool InputFile::readAll (std::vector<char>& destination) const
{
    // The size comes from the opening. If a file of 100 bytes has since shrunk to 60, the result
    // is false while destination still holds 100 elements, so its content counts only on true.
    destination.resize ((std::size_t) bytes);
    // A file that grew since it was opened is read as it was then.
    return readAt (0, destination.data(), destination.size());
}
