#pragma once

// The one door every file the tools and the plug-ins write goes through: a render, a state, a
// picture, a preset, the settings file. The bytes go to a hidden file of the writer's own beside
// the target, and only once all of them are on the disk does that file take the target's name. Until
// then a file already there is untouched; a write that fails (a full disk), a writer given up, or a
// tool ended by a signal leaves nothing behind. Plain C++ on POSIX, so that the tools and the
// plug-ins share it (plug-in code hands it a juce::File's full path).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/** Another file of the same run that a target must not be: a file read, or another file written.
    `what` names it for a message: "the input file", "the state file read (--state-in)". */
struct TakenFile
{
    std::filesystem::path path;
    std::string what;
};

/** A file being written. What it refuses, before anything is written:
    - an empty name, a folder (or a name ending in '/'), a FIFO, a socket or a block device;
    - the same file as one of the taken ones (same device and inode, or the same resolved path for
      files not there yet), so that an output never replaces an input or another output;
    - a folder that cannot be made, a file standing where a folder should, no write permission,
      a name longer than the folder allows.
    A symbolic link is written through: its target gets the bytes and the link stays a link. A
    character device (/dev/null, /dev/full) is written directly, as a shell would.

    The hidden name is ".kestrune-<pid>-<n>": unique to the process and the writer, and never longer
    than the target's own name may be. A write, flush, fsync, close or rename that fails gives the
    system's reason, removes the hidden file and leaves the target as it was. Not copyable; movable.
    One thread at a time; not for the audio thread (it allocates and waits on the disk). */
class OutputFile
{
public:
    enum class Problem
    {
        none,
        noName, ///< an empty path
        folder, ///< a folder, or a name that can only be a folder's
        notRegular, ///< a FIFO, a socket or a block device
        taken, ///< the same file as one the caller named as taken
        noFolder, ///< the folder cannot be there: a file in its place, or it cannot be made
        noPermission, ///< no permission to write the file or in its folder
        failed ///< the system refused: `error` says why (no space, name too long, ...)
    };

    /** Whether the target's folder is made when missing. */
    enum class Folders
    {
        make,
        mustExist
    };

    /** Opens `target` for writing under a hidden name. Check ok() before writing. */
    static OutputFile create (const std::filesystem::path& target, const std::vector<TakenFile>& taken = {},
                              Folders folders = Folders::make);

    /** What create() would refuse, without making or writing anything: ok() when it would open
        (a folder it would make counts as fine when the nearest existing one takes new files). */
    static OutputFile check (const std::filesystem::path& target, const std::vector<TakenFile>& taken = {});

    OutputFile (OutputFile&&) noexcept;
    OutputFile& operator= (OutputFile&&) noexcept;
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;
    /** Gives the hidden file up unless commit() succeeded. */
    ~OutputFile();

    bool ok() const noexcept { return why == Problem::none; }
    Problem problem() const noexcept { return why; }

    /** Why the file cannot be written, as the end of a sentence naming it: "it is a folder", "it is
        the input file", "/a/b is a file, not a folder", "no permission to write in /a",
        "No space left on device". Empty while all is well. */
    std::string describe() const;

    /** What the target is the same file as, when refused as taken ("the input file"); else empty. */
    std::string takenAs() const { return why == Problem::taken ? detail : std::string(); }

    /** Where the bytes go: the target with its links followed. */
    const std::filesystem::path& destination() const noexcept { return finalPath; }

    /** Appends bytes (buffered). False, with the reason kept, once anything has failed. */
    bool write (const void* data, std::size_t size);

    /** Writes bytes at `offset` from the file's start, after what is buffered (a header filled in at
        the end). */
    bool writeAt (std::uint64_t offset, const void* data, std::size_t size);

    /** Puts every byte on the disk and gives the file the target's name. False, the target
        untouched and the hidden file gone, when anything failed. */
    bool commit();

    /** Removes the hidden file; the target stays as it was. */
    void discard() noexcept;

    /** Writes `size` bytes as the whole file: empty when written, else the reason (describe()). */
    static std::string writeWhole (const std::filesystem::path& target, const void* data, std::size_t size,
                                   const std::vector<TakenFile>& taken = {}, Folders folders = Folders::make);

private:
    OutputFile() = default;
    bool flushBuffer();
    bool fail (int errorNumber);

    Problem why = Problem::none;
    int error = 0; ///< errno of a failure
    std::string detail; ///< the folder or the taken file a refusal names
    std::filesystem::path finalPath;
    std::string hiddenName; ///< within the folder; empty when writing a device in place
    int folderFd = -1;
    int fd = -1;
    int slot = -1; ///< where the hidden name is registered for the signal handlers
    std::vector<char> buffer;
    bool committed = false;
};

/** Whether two paths name the same file: the same device and inode when both are there, else the
    same absolute path once links and "." and ".." are resolved. Empty paths name nothing. */
[[nodiscard]] bool sameFile (const std::filesystem::path& a, const std::filesystem::path& b);

/** For the tools: on SIGINT, SIGTERM or SIGHUP the hidden files of every OutputFile still being
    written are removed (async-signal-safe), then the signal takes its default course. A signal the
    process ignores (nohup) stays ignored. Call once, early in main. */
void removeUnfinishedOutputsOnSignals();
