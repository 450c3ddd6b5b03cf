// The one writer of files: the target is replaced whole or not at all, under a hidden name of the
// writer's own no longer than any name; links are written through; what no file may be, or what is
// taken by another file of the run, is refused; a failing write, a writer given up and a signal
// leave nothing behind and the old file as it was.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/OutputFile.h"

namespace
{
namespace fs = std::filesystem;

/** A fresh folder of this process, removed afterwards. */
class Folder
{
public:
    Folder()
    {
        // mkdtemp writes the generated letters over the six X in this very string, so the pattern
        // has to be a modifiable local; afterwards it holds the path of the folder just made.
        auto pattern = (fs::temp_directory_path() / "kestrune-output-XXXXXX").string();
        root = ::mkdtemp (pattern.data());
    }
    ~Folder()
    {
        // The error_code overload does not throw, so a folder that cannot be removed does not end
        // the test run from inside a destructor.
        std::error_code ignored;
        fs::remove_all (root, ignored);
    }
    fs::path operator/ (const std::string& name) const { return root / name; }
    const fs::path& path() const { return root; }

    /** What the folder holds, hidden files included, sorted. */
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator (root))
            found.push_back (entry.path().filename().string());
        // Directory order is unspecified, so the sort is what lets tests compare with a fixed
        // list. It also puts a name starting with a dot ahead of those starting with a letter.
        std::sort (found.begin(), found.end());
        return found;
    }

private:
    fs::path root;
};

std::string read (const fs::path& file)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file, so the
    // tests compare with text that is not empty.
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller's next line. An existing file is truncated first.
void write (const fs::path& file, const std::string& text) { std::ofstream (file, std::ios::binary) << text; }

// Gives the reason for a failure, or an empty string on success, which is why the tests below
// compare with "". By default missing parent folders are made.
std::string writeText (const fs::path& target, const std::string& text, const std::vector<TakenFile>& taken = {},
                       OutputFile::Folders folders = OutputFile::Folders::make)
{
    return OutputFile::writeWhole (target, text.data(), text.size(), taken, folders);
}

TEST (OutputFile, TheTargetIsReplacedWholeOnlyWhenCommitted)
{
    // Declared ahead of the writers, so it is destroyed after them and the folder is still there
    // when they go away.
    Folder folder;
    write (folder / "song.wav", "old");

    {
        auto file = OutputFile::create (folder / "song.wav");
        ASSERT_TRUE (file.ok()) << file.describe();
        ASSERT_TRUE (file.write ("HEAD....", 8));
        ASSERT_TRUE (file.write (std::string (100000, 'x').data(), 100000)); // past the buffer
        // Offset 4 is where the four dots of "HEAD...." begin, so the first eight bytes become
        // "HEADSIZE" and the length stays 8 + 100000.
        ASSERT_TRUE (file.writeAt (4, "SIZE", 4)); // a header filled in at the end
        EXPECT_EQ (read (folder / "song.wav"), "old") << "untouched until the end";
        const auto names = folder.names();
        ASSERT_EQ (names.size(), 2u);
        // The dot sorts before the "s" of song.wav, so the hidden file is the first of the two.
        const auto& hidden = names[0];
        // With position 0, rfind can match only at the start, which makes this a test for a
        // prefix.
        EXPECT_EQ (hidden.rfind (".kestrune-" + std::to_string (::getpid()) + "-", 0), 0u) << hidden;
        EXPECT_LT (hidden.size(), 40u);
        ASSERT_TRUE (file.commit()) << file.describe();
    }
    EXPECT_EQ (read (folder / "song.wav"), "HEADSIZE" + std::string (100000, 'x'));
    EXPECT_EQ (folder.names(), std::vector<std::string> { "song.wav" });

    // Given up, by discard() or by going away unfinished: the old file stays, nothing else.
    {
        auto file = OutputFile::create (folder / "song.wav");
        ASSERT_TRUE (file.write ("new", 3));
        file.discard();
        // A discarded writer must refuse to commit, or the three bytes would replace the old file
        // after all.
        EXPECT_FALSE (file.commit());
        // Neither committed nor discarded: the closing brace destroys it, and that alone has to
        // remove its hidden file.
        auto other = OutputFile::create (folder / "song.wav");
        ASSERT_TRUE (other.write ("new", 3));
    }
    EXPECT_EQ (read (folder / "song.wav"), "HEADSIZE" + std::string (100000, 'x'));
    EXPECT_EQ (folder.names(), std::vector<std::string> { "song.wav" });

    // Two writers of one target: hidden files of their own, and the target is one of them whole.
    auto first = OutputFile::create (folder / "both.txt");
    // Both writers live in one process, so the process id in the hidden name cannot be all that
    // keeps them apart. The three names are song.wav and the two hidden files.
    auto second = OutputFile::create (folder / "both.txt");
    ASSERT_TRUE (first.write ("first", 5) && second.write ("second", 6));
    EXPECT_EQ (folder.names().size(), 3u);
    // The operands run left to right: second lands first and is then replaced by first, so the
    // last commit wins.
    ASSERT_TRUE (second.commit() && first.commit());
    EXPECT_EQ (read (folder / "both.txt"), "first");

    // A file replaced keeps its permissions; the parent folders are made.
    write (folder / "private.state", "old");
    // Mode 0640 is neither the 0600 of a private temporary file nor the 0644 usual for a new one,
    // so it can only come from the file replaced.
    fs::permissions (folder / "private.state", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ (writeText (folder / "private.state", "new"), "");
    EXPECT_EQ (fs::status (folder / "private.state").permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ (writeText (folder / "a/b/c.txt", "deep"), "");
    EXPECT_EQ (read (folder / "a/b/c.txt"), "deep");
}

TEST (OutputFile, NamesAsLongAsTheFolderAllowsAndNoLonger)
{
    Folder folder;
    // 255 bytes is the usual limit for one name. A hidden name built by adding to the target's
    // name would exceed it, and the write would fail.
    const std::string longest (255, 'n');
    EXPECT_EQ (writeText (folder / longest, "fits"), "");
    EXPECT_EQ (read (folder / longest), "fits");

    // One byte more, 256, has to fail in create() itself, before any data is handed over.
    const auto tooLong = OutputFile::create (folder / (longest + "n"));
    EXPECT_EQ (tooLong.problem(), OutputFile::Problem::failed);
    EXPECT_EQ (tooLong.describe(), "File name too long");
    EXPECT_EQ (folder.names(), std::vector<std::string> { longest });
}

TEST (OutputFile, LinksAreWrittenThrough)
{
    Folder folder;
    fs::create_directories (folder / "real");
    write (folder / "real/target.txt", "old");
    // A relative link is resolved from the folder that holds it, not from the working directory.
    fs::create_symlink ("real/target.txt", folder / "link.txt");
    fs::create_symlink ("link.txt", folder / "chain.txt");
    fs::create_symlink ("real/new.txt", folder / "dangling.txt");
    fs::create_symlink ("loop-b", folder / "loop-a");
    fs::create_symlink ("loop-a", folder / "loop-b");

    EXPECT_EQ (writeText (folder / "chain.txt", "through two links"), "");
    EXPECT_EQ (read (folder / "real/target.txt"), "through two links");
    EXPECT_TRUE (fs::is_symlink (folder / "link.txt") && fs::is_symlink (folder / "chain.txt"));
    // Paths compare by their text, so the destination has to come out spelled as the folder plus
    // real/target.txt, with both links resolved.
    EXPECT_EQ (OutputFile::check (folder / "chain.txt").destination(), folder / "real/target.txt");

    EXPECT_EQ (writeText (folder / "dangling.txt", "made where it points"), "");
    EXPECT_EQ (read (folder / "real/new.txt"), "made where it points");
    EXPECT_TRUE (fs::is_symlink (folder / "dangling.txt"));

    // The two loop links point at each other, so following them has to end with an error rather
    // than go on.
    EXPECT_EQ (writeText (folder / "loop-a", "never"), "Too many levels of symbolic links");
}

TEST (OutputFile, WhatNoFileMayBeOrWhatIsTakenIsRefusedBeforeAnythingIsWritten)
{
    Folder folder;
    fs::create_directories (folder / "folder");
    write (folder / "input.wav", "recording");
    write (folder / "plain", "a file");
    // A hard link is a second name for the same file, with no path to follow, so only comparing
    // file identity can find it.
    fs::create_hard_link (folder / "input.wav", folder / "hard.wav");
    fs::create_symlink ("input.wav", folder / "soft.wav");
    ASSERT_EQ (::mkfifo ((folder / "pipe").c_str(), 0600), 0);
    // The second entry does not exist yet, nor does its folder, so it can be recognised by its
    // resolved path only. The label returns in the message: "the output" gives "it is the output".
    const std::vector<TakenFile> taken { { folder / "input.wav", "the input file" }, { folder / "later/out.wav", "the output" } };

    const struct
    {
        fs::path target;
        OutputFile::Problem problem;
        std::string reason;
    } cases[] = {
        { "", OutputFile::Problem::noName, "no file name was given" },
        { folder / "folder", OutputFile::Problem::folder, "it is a folder" },
        { folder / "new-folder/", OutputFile::Problem::folder, "it is a folder" },
        { folder / "pipe", OutputFile::Problem::notRegular, "it is not a regular file (a FIFO, a socket or a device)" },
        { folder / "input.wav", OutputFile::Problem::taken, "it is the input file" },
        { folder / "hard.wav", OutputFile::Problem::taken, "it is the input file" },
        { folder / "soft.wav", OutputFile::Problem::taken, "it is the input file" },
        { folder / "folder/../later/./out.wav", OutputFile::Problem::taken, "it is the output" },
        { folder / "plain/out.wav", OutputFile::Problem::noFolder, (folder / "plain").string() + " is a file, not a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target.string());
        const auto checked = OutputFile::check (c.target, taken);
        EXPECT_EQ (checked.problem(), c.problem);
        EXPECT_EQ (checked.describe(), c.reason);
        // Folders may be made here, so the refusal has to come before that step: new-folder and
        // later must be missing from the listing at the end.
        EXPECT_EQ (writeText (c.target, "x", taken), c.reason);
    }
    EXPECT_EQ (OutputFile::check (folder / "soft.wav", taken).takenAs(), "the input file");
    EXPECT_EQ (writeText (folder / "missing/out.txt", "x", {}, OutputFile::Folders::mustExist),
               "its folder " + (folder / "missing").string() + " does not exist");

    EXPECT_EQ (read (folder / "input.wav"), "recording");
    EXPECT_EQ (folder.names(), (std::vector<std::string> { "folder", "hard.wav", "input.wav", "pipe", "plain", "soft.wav" }));
}

TEST (OutputFile, AFailedWriteKeepsTheOldFileAndLeavesNothing)
{
    // A device is written in place: its errors are the writer's errors.
    EXPECT_EQ (writeText ("/dev/full", std::string (10, 'x')), "No space left on device");
    // Unlike the FIFO above, this file that is not regular is accepted as a target.
    EXPECT_EQ (writeText ("/dev/null", "gone"), "");

    // A regular file that cannot grow: the writes fail at the limit (EFBIG, as a full disk fails them
    // with ENOSPC), found at the latest when the file is committed.
    Folder folder;
    write (folder / "kept.txt", "the old bytes");
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with EFBIG instead.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit before {};
    ::getrlimit (RLIMIT_FSIZE, &before);
    rlimit small = before;
    // Only the soft limit is lowered, to 1000 bytes against the 5000 written. The hard limit
    // stays, so the old value can be restored without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, because the limit holds for the whole process,
    // including anything the test framework writes to a file.
    const auto problem = writeText (folder / "kept.txt", std::string (5000, 'x'));
    ::setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (problem, "File too large");
    EXPECT_EQ (read (folder / "kept.txt"), "the old bytes");
    EXPECT_EQ (folder.names(), std::vector<std::string> { "kept.txt" });
}

TEST (OutputFile, ASignalRemovesTheHiddenFilesAndEndsTheProcessByIt)
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal);
        Folder folder;
        write (folder / "render.wav", "old");
        // The signal has to end a process, so a child takes it. Dying by signal or leaving through
        // _exit, it runs no destructors, and the folder remains for the parent to inspect.
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // The child may inherit an ignored signal, which would stay ignored as the last part
            // of this test shows, so the default is set before the handlers are installed.
            std::signal (signal, SIG_DFL);
            removeUnfinishedOutputsOnSignals();
            auto file = OutputFile::create (folder / "render.wav");
            // A second unfinished output shows that the clean-up covers more than one file; this
            // one has no old file to keep.
            auto other = OutputFile::create (folder / "other.wav");
            (void) file.write ("new", 3);
            (void) other.write ("new", 3);
            ::raise (signal);
            ::_exit (0); // not reached
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        // WIFSIGNALED holds only if the signal itself ended the child; a handler that merely
        // called exit would fail here, whatever its exit code.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << status;
        EXPECT_EQ (folder.names(), std::vector<std::string> { "render.wav" });
        EXPECT_EQ (read (folder / "render.wav"), "old");
    }

    // A signal the process was told to ignore (nohup) stays ignored.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Set before the call below, which has to find the signal ignored and leave it so.
        std::signal (SIGHUP, SIG_IGN);
        removeUnfinishedOutputsOnSignals();
        ::raise (SIGHUP);
        ::_exit (7);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // Exit code 7 is reached only if the child ran on past raise(); with a handler installed it
    // would have died by SIGHUP.
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 7) << status;
}

TEST (OutputFile, SameFileComparesFilesNotNames)
{
    Folder folder;
    write (folder / "a", "a");
    fs::create_hard_link (folder / "a", folder / "hard");
    fs::create_symlink (folder / "a", folder / "soft");
    // The folder has to exist for the system to resolve "sub/../a".
    fs::create_directories (folder / "sub");

    EXPECT_TRUE (sameFile (folder / "a", folder / "hard"));
    EXPECT_TRUE (sameFile (folder / "soft", folder / "sub/../a"));
    EXPECT_TRUE (sameFile (folder / "new", folder / "sub/../new")) << "not there yet: the same resolved path";
    EXPECT_FALSE (sameFile (folder / "a", folder / "new"));
    // The last part of the name is the same, but the folders differ.
    EXPECT_FALSE (sameFile (folder / "new", folder / "sub/new"));
    // Two empty paths are equal as text, yet name no file and so are not the same file.
    EXPECT_FALSE (sameFile ("", ""));
}
} // namespace
