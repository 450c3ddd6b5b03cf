#include "io/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
constexpr std::size_t bufferBytes = 1 << 16;

//==============================================================================
// The hidden files being written, where a signal handler can reach them: a fixed table of slots,
// each a folder descriptor and a short name, published by an atomic state. Nothing in the handler
// allocates, locks or follows a pointer that might be freed.
struct Unfinished
{
    std::atomic<int> state { 0 }; // 0 free, 1 being filled or emptied, 2 a file to remove
    int folder = -1;
    char name[64] {};
};

constexpr int unfinishedSlots = 128;
Unfinished unfinished[unfinishedSlots];
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

int registerUnfinished (int folder, const std::string& name)
{
    if (name.size() >= sizeof (Unfinished::name))
        return -1;
    for (int i = 0; i < unfinishedSlots; ++i)
    {
        int expected = 0;
        if (unfinished[i].state.compare_exchange_strong (expected, 1))
        {
            unfinished[i].folder = folder;
            std::memcpy (unfinished[i].name, name.c_str(), name.size() + 1);
            unfinished[i].state.store (2);
            return i;
        }
    }
    // More files at once than slots: this one is written all the same, only not removed on a signal.
    return -1;
}

void forgetUnfinished (int slot) noexcept
{
    if (slot >= 0)
        unfinished[slot].state.store (0);
}

extern "C" void removeUnfinishedAndEnd (int signalNumber)
{
    const int savedErrno = errno;
    for (auto& file : unfinished)
        if (file.state.load() == 2)
            (void) ::unlinkat (file.folder, file.name, 0);

    // The signal's own course: the default action, taken as soon as this handler returns.
    struct sigaction standard
    {};
    standard.sa_handler = SIG_DFL;
    sigemptyset (&standard.sa_mask);
    (void) ::sigaction (signalNumber, &standard, nullptr);
    (void) ::raise (signalNumber);
    errno = savedErrno;
}

std::atomic<unsigned long long> nextHiddenNumber { 1 };

//==============================================================================
bool exists (const fs::path& path, struct stat& status) { return ::stat (path.c_str(), &status) == 0; }

/** `path` made absolute with its folder resolved, and a link in its last part followed (up to the
    system's 40 steps) to what it names; false with errno set when the links loop. */
bool followLinks (const fs::path& path, fs::path& resolved)
{
    std::error_code ignored;
    auto at = fs::absolute (path, ignored);
    for (int step = 0; step < 40; ++step)
    {
        const auto name = at.filename();
        auto folder = fs::weakly_canonical (at.parent_path(), ignored);
        if (folder.empty())
            folder = at.parent_path();
        at = folder / name;

        struct stat status;
        if (name.empty() || ::lstat (at.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
        {
            resolved = at;
            return true;
        }

        std::string target (4096, '\0');
        const auto length = ::readlink (at.c_str(), target.data(), target.size());
        if (length < 0 || (std::size_t) length >= target.size())
        {
            resolved = at;
            return true;
        }
        target.resize ((std::size_t) length);
        const fs::path next (target);
        at = next.is_absolute() ? next : folder / next;
    }
    errno = ELOOP;
    return false;
}
} // namespace

//==============================================================================
bool sameFile (const fs::path& a, const fs::path& b)
{
    if (a.empty() || b.empty())
        return false;

    struct stat first, second;
    const bool firstThere = exists (a, first), secondThere = exists (b, second);
    if (firstThere && secondThere)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (firstThere != secondThere)
        return false;

    fs::path resolvedA, resolvedB;
    if (! followLinks (a, resolvedA) || ! followLinks (b, resolvedB))
        return false;
    return resolvedA.lexically_normal() == resolvedB.lexically_normal();
}

void removeUnfinishedOutputsOnSignals()
{
    struct sigaction action
    {};
    action.sa_handler = removeUnfinishedAndEnd;
    sigemptyset (&action.sa_mask);
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        // A signal the caller ignores stays ignored (nohup, a shell's background job).
        struct sigaction before
        {};
        if (::sigaction (signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        (void) ::sigaction (signalNumber, &action, nullptr);
    }
}

//==============================================================================
namespace
{
/** What a target is, found before anything is made: its final path, and either a refusal or what
    writing it needs. */
struct Inspection
{
    OutputFile::Problem problem = OutputFile::Problem::none;
    int error = 0;
    std::string detail;
    fs::path finalPath;
    fs::path folder; ///< the final path's folder
    fs::path nearestFolder; ///< the nearest folder that is there (the folder itself, or above it)
    bool device = false; ///< a character device, written in place
    bool replaces = false; ///< a regular file is there
    mode_t mode = 0; ///< its permissions
};

Inspection inspect (const fs::path& target, const std::vector<TakenFile>& taken)
{
    using Problem = OutputFile::Problem;
    Inspection result;
    const auto refuse = [&result] (Problem problem, std::string detail = {}, int error = 0) {
        result.problem = problem;
        result.detail = std::move (detail);
        result.error = error;
        return result;
    };

    if (target.empty())
        return refuse (Problem::noName);
    if (! followLinks (target, result.finalPath))
        return refuse (Problem::failed, {}, errno);

    const auto name = result.finalPath.filename();
    if (name.empty() || name == "." || name == "..")
        return refuse (Problem::folder);

    struct stat status;
    if (::stat (result.finalPath.c_str(), &status) == 0)
    {
        if (S_ISDIR (status.st_mode))
            return refuse (Problem::folder);
        if (S_ISCHR (status.st_mode))
            result.device = true;
        else if (! S_ISREG (status.st_mode))
            return refuse (Problem::notRegular);
        else
        {
            result.replaces = true;
            result.mode = status.st_mode & 07777;
        }
    }
    else if (errno == ENOTDIR)
    {
        // Some part of the folder is a file: named below.
    }
    else if (errno != ENOENT)
        return refuse (Problem::failed, {}, errno);

    for (const auto& other : taken)
        if (sameFile (target, other.path))
            return refuse (Problem::taken, other.what);

    if (result.device)
    {
        if (::access (result.finalPath.c_str(), W_OK) != 0)
            return refuse (Problem::noPermission);
        return result;
    }

    result.folder = result.finalPath.parent_path();
    result.nearestFolder = result.folder;
    bool there = false;
    for (;;)
    {
        there = ::stat (result.nearestFolder.c_str(), &status) == 0;
        if (there || result.nearestFolder == result.nearestFolder.parent_path())
            break;
        result.nearestFolder = result.nearestFolder.parent_path();
    }
    if (! there)
        return refuse (Problem::failed, {}, errno);
    if (! S_ISDIR (status.st_mode))
        return refuse (Problem::noFolder, result.nearestFolder.string() + " is a file, not a folder");

    if (result.replaces && ::access (result.finalPath.c_str(), W_OK) != 0)
        return refuse (Problem::noPermission, "it");
    if (::access (result.nearestFolder.c_str(), W_OK | X_OK) != 0)
        return refuse (Problem::noPermission, "in " + result.nearestFolder.string());

    const auto longest = ::pathconf (result.nearestFolder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && name.native().size() > (std::size_t) longest)
        return refuse (Problem::failed, {}, ENAMETOOLONG);
    return result;
}
} // namespace

OutputFile OutputFile::check (const fs::path& target, const std::vector<TakenFile>& taken)
{
    const auto found = inspect (target, taken);
    OutputFile file;
    file.why = found.problem;
    file.error = found.error;
    file.detail = found.detail;
    file.finalPath = found.finalPath;
    file.committed = true; // nothing to give up
    return file;
}

OutputFile OutputFile::create (const fs::path& target, const std::vector<TakenFile>& taken, Folders folders)
{
    auto found = inspect (target, taken);
    OutputFile file;
    file.why = found.problem;
    file.error = found.error;
    file.detail = found.detail;
    file.finalPath = found.finalPath;
    if (! file.ok())
        return file;

    file.buffer.reserve (bufferBytes);

    if (found.device)
    {
        // A device has no folder to hold a hidden file, and is no file a render could spoil.
        file.fd = ::open (found.finalPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (file.fd < 0)
            file.fail (errno);
        return file;
    }

    if (found.nearestFolder != found.folder)
    {
        if (folders == Folders::mustExist)
        {
            file.why = Problem::noFolder;
            file.detail = "its folder " + found.folder.string() + " does not exist";
            return file;
        }
        std::error_code error;
        fs::create_directories (found.folder, error);
        if (error)
        {
            file.why = Problem::noFolder;
            file.detail = "cannot make its folder (" + error.message() + ")";
            return file;
        }
    }

    file.folderFd = ::open (found.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file.folderFd < 0)
    {
        file.fail (errno);
        return file;
    }

    // A name no other writer of this process uses; a file left by a process of the same number
    // that was killed outright is stepped over. The signals that remove hidden files wait until the
    // new one is registered, so that none can come between its making and its registration.
    sigset_t removing, before;
    sigemptyset (&removing);
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&removing, signalNumber);
    ::pthread_sigmask (SIG_BLOCK, &removing, &before);
    int openError = 0;
    for (int attempt = 0; attempt < 1000 && file.fd < 0; ++attempt)
    {
        file.hiddenName = ".kestrune-" + std::to_string ((long) ::getpid()) + "-" + std::to_string (nextHiddenNumber.fetch_add (1));
        file.fd = ::openat (file.folderFd, file.hiddenName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        openError = file.fd < 0 ? errno : 0;
        if (file.fd < 0 && openError != EEXIST)
            break;
    }
    if (file.fd >= 0)
        file.slot = registerUnfinished (file.folderFd, file.hiddenName);
    ::pthread_sigmask (SIG_SETMASK, &before, nullptr);
    if (file.fd < 0)
    {
        file.hiddenName.clear();
        file.fail (openError);
        return file;
    }

    // A file replaced keeps its permissions.
    if (found.replaces)
        (void) ::fchmod (file.fd, found.mode);
    return file;
}

OutputFile::OutputFile (OutputFile&& other) noexcept
    : why (other.why), error (other.error), detail (std::move (other.detail)), finalPath (std::move (other.finalPath)),
      hiddenName (std::move (other.hiddenName)), folderFd (std::exchange (other.folderFd, -1)), fd (std::exchange (other.fd, -1)),
      slot (std::exchange (other.slot, -1)), buffer (std::move (other.buffer)), committed (std::exchange (other.committed, true))
{
}

OutputFile& OutputFile::operator= (OutputFile&& other) noexcept
{
    if (this != &other)
    {
        discard();
        why = other.why;
        error = other.error;
        detail = std::move (other.detail);
        finalPath = std::move (other.finalPath);
        hiddenName = std::move (other.hiddenName);
        folderFd = std::exchange (other.folderFd, -1);
        fd = std::exchange (other.fd, -1);
        slot = std::exchange (other.slot, -1);
        buffer = std::move (other.buffer);
        committed = std::exchange (other.committed, true);
    }
    return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (! committed && ! hiddenName.empty() && folderFd >= 0)
        (void) ::unlinkat (folderFd, hiddenName.c_str(), 0);
    forgetUnfinished (slot);
    slot = -1;
    hiddenName.clear();
    if (folderFd >= 0)
        ::close (folderFd);
    folderFd = -1;
    buffer.clear();
}

bool OutputFile::fail (int errorNumber)
{
    why = Problem::failed;
    error = errorNumber != 0 ? errorNumber : EIO;
    discard();
    return false;
}

std::string OutputFile::describe() const
{
    switch (why)
    {
        case Problem::none:
            return {};
        case Problem::noName:
            return "no file name was given";
        case Problem::folder:
            return "it is a folder";
        case Problem::notRegular:
            return "it is not a regular file (a FIFO, a socket or a device)";
        case Problem::taken:
            return "it is " + detail;
        case Problem::noFolder:
            return detail;
        case Problem::noPermission:
            return "no permission to write " + (detail.empty() ? std::string ("it") : detail);
        case Problem::failed:
            return std::strerror (error);
    }
    return {};
}

namespace
{
/** Writes all of `size` bytes, at `offset` when it is not negative; the errno of a failure, or 0. */
int writeFully (int fd, const char* data, std::size_t size, off_t offset)
{
    while (size > 0)
    {
        const auto done = offset < 0 ? ::write (fd, data, size) : ::pwrite (fd, data, size, offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        data += done;
        size -= (std::size_t) done;
        if (offset >= 0)
            offset += done;
    }
    return 0;
}
} // namespace

bool OutputFile::flushBuffer()
{
    if (buffer.empty())
        return true;
    const int failure = writeFully (fd, buffer.data(), buffer.size(), -1);
    buffer.clear();
    return failure == 0 || fail (failure);
}

bool OutputFile::write (const void* data, std::size_t size)
{
    if (! ok() || fd < 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    if (buffer.size() + size <= bufferBytes)
    {
        buffer.insert (buffer.end(), bytes, bytes + size);
        return true;
    }
    if (! flushBuffer())
        return false;
    if (size >= bufferBytes)
    {
        const int failure = writeFully (fd, bytes, size, -1);
        return failure == 0 || fail (failure);
    }
    buffer.insert (buffer.end(), bytes, bytes + size);
    return true;
}

bool OutputFile::writeAt (std::uint64_t offset, const void* data, std::size_t size)
{
    if (! ok() || fd < 0 || ! flushBuffer())
        return false;
    const int failure = writeFully (fd, static_cast<const char*> (data), size, (off_t) offset);
    return failure == 0 || fail (failure);
}

bool OutputFile::commit()
{
    if (! ok() || fd < 0 || ! flushBuffer())
        return false;

    if (hiddenName.empty())
    {
        // A device written in place: its errors show at the write or the close.
        const int closed = ::close (fd);
        fd = -1;
        committed = true;
        return closed == 0 || errno == EINTR || fail (errno);
    }

    // Every byte on the disk before the name moves: a full disk shows here at the latest, and a
    // crash never leaves a target that is cut short.
    if (::fsync (fd) != 0)
        return fail (errno);
    const int closed = ::close (fd);
    fd = -1;
    if (closed != 0 && errno != EINTR)
        return fail (errno);

    if (::renameat (folderFd, hiddenName.c_str(), folderFd, finalPath.filename().c_str()) != 0)
        return fail (errno);
    committed = true;
    forgetUnfinished (slot);
    slot = -1;
    (void) ::fsync (folderFd); // the new name itself on the disk, where the system allows it
    discard();
    return true;
}

std::string OutputFile::writeWhole (const fs::path& target, const void* data, std::size_t size, const std::vector<TakenFile>& taken,
                                    Folders folders)
{
    auto file = create (target, taken, folders);
    if (file.ok())
    {
        (void) file.write (data, size);
        (void) file.commit();
    }
    return file.describe();
}
