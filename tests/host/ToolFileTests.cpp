// The files kestrune-render reads and writes, through the built tool: one table of cases, each with
// the files before, the command, the exit status, the message and the files after (contents
// compared). What it reads must be a regular file of the kind expected, read in time growing with
// its size; what it writes goes beside its target under a hidden name, never replaces a file the
// render reads or another of its outputs, writes through links, and leaves nothing behind and the
// old file whole when the disk is full or a signal ends the render.

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
namespace fs = std::filesystem;
using testing_support::shellQuoted;

const fs::path savedStates = fs::path (KESTRUNE_FAILED_INPUTS).parent_path().parent_path() / "fixtures" / "saved";

std::vector<uint8_t> stereoRecording (uint32_t seed, std::size_t frames)
{
    return testing_support::wavBytes ({ testing_support::randomWeights (frames, seed, 0.3f), testing_support::randomWeights (frames, seed + 1, 0.3f) },
                                      48000, 16, false);
}

std::vector<uint8_t> textBytes (const std::string& text) { return { text.begin(), text.end() }; }

/** A Standard MIDI File of one track with these events (delta times included) and a note. */
std::vector<uint8_t> oneTrackMidi (const std::vector<uint8_t>& events)
{
    std::vector<uint8_t> track = events;
    track.insert (track.end(), { 0x00, 0x90, 0x28, 0x64, 0x83, 0x60, 0x80, 0x28, 0x00, 0x00, 0xff, 0x2f, 0x00 });
    const auto size = track.size();
    std::vector<uint8_t> file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 'M', 'T', 'r', 'k',
                                (uint8_t) (size >> 24), (uint8_t) (size >> 16), (uint8_t) (size >> 8), (uint8_t) size };
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

/** 200,000 tempo changes a tick apart: the framework's conversion of ticks to seconds went through
    every change for every event. */
std::vector<uint8_t> tempoChanges()
{
    std::vector<uint8_t> events;
    for (int i = 0; i < 200000; ++i)
        events.insert (events.end(), { 0x01, 0xff, 0x51, 0x03, 0x07, 0xa1, (uint8_t) (0x20 + i % 64) });
    return oneTrackMidi (events);
}

/** 100,000 note-ons on one tick: each was inserted into the block's MIDI by a search from its start. */
std::vector<uint8_t> chordOfNoteOns()
{
    std::vector<uint8_t> events;
    for (int i = 0; i < 100000; ++i)
        events.insert (events.end(), { 0x00, 0x90, (uint8_t) (40 + i % 47), 0x64 });
    return oneTrackMidi (events);
}

/** A file of the case's folder before the command runs. */
struct Before
{
    enum Kind
    {
        bytes, ///< `content`
        folder,
        fifo,
        symlink, ///< to `target`
        hardlink ///< to `target`
    };
    std::string name;
    Kind kind = bytes;
    std::vector<uint8_t> content {};
    std::string target {};
};

/** What a file is after the command. */
struct After
{
    enum Kind
    {
        same, ///< the bytes it had before
        absent,
        wav, ///< a WAV file a reader takes (and not what it was before)
        hostState, ///< a VST3 host state as --state-out writes it
        preset, ///< an effect preset
        symlink, ///< still a link, to `target`
        oneOf ///< the same bytes as one of `target` and `other`
    };
    std::string name;
    Kind kind;
    std::string target {}, other {};
};

struct FileCase
{
    std::string what;
    std::vector<Before> before;
    std::string command; ///< {name} is the quoted path of a file of the case; {render}, {lv2} and {guitar} run the tool
    int exitCode;
    std::string message; ///< printed once ({name} is the file's path); empty: nothing asked
    std::vector<After> after;
    bool refusedBeforeRendering = false;
    bool fullDisk = false; ///< files named "full/..." lie on a small file system filled to the last byte
};

/** A small file system mounted over a folder while it lives, or the reason there is none. */
class SmallDisk
{
public:
    explicit SmallDisk (const fs::path& folder) : where (folder)
    {
        fs::create_directories (where);
        if (::mount ("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
            reason = std::string ("no small file system could be mounted here to fill (mount: ") + std::strerror (errno)
                     + "; it takes root or CAP_SYS_ADMIN)";
    }
    ~SmallDisk()
    {
        if (reason.empty())
            ::umount2 (where.c_str(), MNT_DETACH);
    }
    SmallDisk (const SmallDisk&) = delete;
    SmallDisk& operator= (const SmallDisk&) = delete;

    /** Writes a filler file until no byte more fits. */
    void fill() const
    {
        auto* file = std::fopen ((where / "filler").c_str(), "wb");
        if (file == nullptr)
            return;
        std::setvbuf (file, nullptr, _IONBF, 0);
        const std::vector<char> block (4096, 'f');
        while (std::fwrite (block.data(), 1, block.size(), file) == block.size())
        {
        }
        while (std::fwrite (block.data(), 1, 1, file) == 1)
        {
        }
        std::fclose (file);
    }

    std::string reason;

private:
    fs::path where;
};

/** Replaces every {name} in `text`: {render}, {lv2} and {guitar} by the tool on a plug-in, and any
    other name by the path of that file in `folder`, quoted for the shell when `quoted`. */
std::string expand (std::string text, const fs::path& folder, bool quoted)
{
    const auto library = "env KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()) + " " + shellQuoted (KESTRUNE_RENDER) + " ";
    for (auto open = text.find ('{'); open != std::string::npos; open = text.find ('{', open))
    {
        const auto close = text.find ('}', open);
        const auto name = text.substr (open + 1, close - open - 1);
        std::string replacement;
        if (name == "render")
            replacement = library + shellQuoted (KESTRUNE_VST3);
        else if (name == "lv2")
            replacement = library + shellQuoted (KESTRUNE_LV2);
        else if (name == "guitar")
            replacement = "env KESTRUNE_LIBRARY=" + shellQuoted (KESTRUNE_GUITAR_BANK) + " " + shellQuoted (KESTRUNE_RENDER) + " "
                          + shellQuoted (KESTRUNE_GUITAR_VST3);
        else
            replacement = quoted ? shellQuoted ((folder / name).string()) : (folder / name).string();
        text.replace (open, close - open + 1, replacement);
        open += replacement.size();
    }
    return text;
}

std::size_t occurrencesIn (const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find (part); ! part.empty() && at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

/** Hidden files of the writer anywhere below the folder. */
std::vector<std::string> leftBehind (const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it (folder, error), end; ! error && it != end; it.increment (error))
        if (it->path().filename().string().rfind (".kestrune-", 0) == 0)
            found.push_back (it->path().string());
    return found;
}

bool isHostState (const std::vector<uint8_t>& bytes)
{
    const std::string text (bytes.begin(), bytes.end());
    return text.rfind ("VC2!", 0) == 0 && text.find ("<VST3PluginState>") != std::string::npos;
}

TEST (ToolFiles, WhatTheToolReadsIsCheckedAndWhatItWritesNeverSpoilsAFile)
{
    const auto input = stereoRecording (3, 2400);
    const auto otherInput = stereoRecording (7, 48000);
    const auto longInput = stereoRecording (5, 48000);
    const auto hostState = testing_support::readBytes (savedStates / "effect-vst3.hoststate");
    const auto ownChunk = testing_support::readBytes (savedStates / "effect-default.state");
    ASSERT_FALSE (hostState.empty());
    ASSERT_FALSE (ownChunk.empty());
    const auto old = textBytes ("an old file the user keeps\n");
    const std::string name255 = std::string (251, 'n') + ".wav", name256 = std::string (252, 'n') + ".wav";

    // Waits (a bounded while) for the render's hidden file, then sends the signal. (A shell starts
    // its background jobs with SIGINT ignored, which the tool keeps ignoring: here it is not.)
    const auto signalled = [] (const std::string& signal) {
        return "env --default-signal=INT,TERM,HUP {render} {long.wav} --length 60 --realtime --overwrite & pid=$!; for i in $(seq 400); do "
               "ls -A {.} | grep -q '^[.]kestrune-' && break; sleep 0.05; done; kill -"
               + signal + " $pid; wait $pid";
    };

    const std::vector<FileCase> cases = {
        // Files it reads.
        { "a state that never ends", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {out.wav} --state-in /dev/zero", 1, "kestrune-render: could not read the state file /dev/zero: it is not a regular file\n", { { "out.wav", After::absent } } },
        { "a state that is a FIFO", { { "in.wav", Before::bytes, input }, { "state", Before::fifo } }, "{render} {in.wav} {out.wav} --state-in {state}", 1, "kestrune-render: could not read the state file {state}: it is not a regular file\n", { { "out.wav", After::absent } } },
        { "a stereoRecording given as a state", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {out.wav} --state-in {in.wav}", 1, "kestrune-render: the state file {in.wav} is not a plug-in state: kestrune-render restores the states its --state-out "
                                                                                                                                              "saves through the same plug-in format\n",
          { { "in.wav", After::same }, { "out.wav", After::absent } } },
        { "a plug-in's own chunk given as a state", { { "in.wav", Before::bytes, input }, { "own.state", Before::bytes, ownChunk } }, "{render} {in.wav} {out.wav} --state-in {own.state}", 1, "kestrune-render: the state file {own.state} holds a plug-in's own chunk, not a host's state: kestrune-render restores the "
                                                                                                                                                                                               "states its --state-out saves through the same plug-in format\n",
          { { "out.wav", After::absent } } },
        { "a VST3 state given to the LV2 plug-in", { { "in.wav", Before::bytes, input }, { "vst3.state", Before::bytes, hostState } }, "{lv2} {in.wav} {out.wav} --state-in {vst3.state}", 1, "kestrune-render: the state file {vst3.state} is a state saved through VST3, and the plug-in is loaded through LV2: "
                                                                                                                                                                                              "kestrune-render restores the states its --state-out saves through the same plug-in format\n",
          { { "out.wav", After::absent } } },
        { "a state --state-out saved", { { "in.wav", Before::bytes, input }, { "vst3.state", Before::bytes, hostState } }, "{render} {in.wav} {out.wav} --state-in {vst3.state}", 0, "", { { "vst3.state", After::same }, { "out.wav", After::wav } } },
        { "MIDI that is a FIFO", { { "midi", Before::fifo } }, "{render} {out.wav} --midi {midi}", 1, "kestrune-render: could not read the MIDI file {midi}: it is not a regular file\n", { { "out.wav", After::absent } } },
        { "200,000 tempo changes", { { "tempo.mid", Before::bytes, tempoChanges() } }, "timeout 100 {render} {out.wav} --midi {tempo.mid} --length 0.1 --no-tail", 0, "", { { "out.wav", After::wav } } },
        { "100,000 note-ons on one tick", { { "chord.mid", Before::bytes, chordOfNoteOns() } }, "timeout 100 {guitar} {out.wav} --midi {chord.mid} --length 0.5 --no-tail", 0, "", { { "out.wav", After::wav } } },

        // Files it writes: never one it reads, nor another of its outputs, compared as files.
        { "a state written over the input", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {out.wav} --state-out {in.wav}", 2, "kestrune-render: the state file {in.wav} is the input file: give the state another name\n", { { "in.wav", After::same }, { "out.wav", After::absent } }, true },
        { "a picture written over the output", { { "in.wav", Before::bytes, input }, { "out.wav", Before::bytes, old } }, "{render} {in.wav} {out.wav} --screenshot {out.wav}", 2, "kestrune-render: the picture {out.wav} is the output: give the picture another name\n", { { "out.wav", After::same } }, true },
        { "a state written over the state read", { { "in.wav", Before::bytes, input }, { "s.state", Before::bytes, hostState } }, "{render} {in.wav} {out.wav} --state-in {s.state} --state-out {s.state}", 2, "kestrune-render: the state file {s.state} is the state file read (--state-in): give the state another name\n", { { "s.state", After::same } }, true },
        { "a state and a picture of one name, not there yet", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {out.wav} --state-out {new.file} --screenshot {sub/../new.file}", 2, "kestrune-render: the picture {sub/../new.file} is the state file written (--state-out): give the picture another name\n", { { "new.file", After::absent } }, true },
        { "an output that is a hard link to the input", { { "in.wav", Before::bytes, input }, { "hard.wav", Before::hardlink, {}, "in.wav" } }, "{render} {in.wav} {hard.wav}", 2, "kestrune-render: the output {hard.wav} is the input file: give the render another name\n", { { "in.wav", After::same } }, true },
        { "an output that is a link to the input", { { "in.wav", Before::bytes, input }, { "link.wav", Before::symlink, {}, "in.wav" } }, "{render} {in.wav} {link.wav}", 2, "kestrune-render: the output {link.wav} is the input file: give the render another name\n", { { "in.wav", After::same }, { "link.wav", After::symlink, "in.wav" } }, true },
        { "--note given to the effect with one file", { { "take.wav", Before::bytes, input } }, "{render} {take.wav} --note E2,0,1", 2, "kestrune-render: the output {take.wav} is an audio file already there, and a render with one file writes over it; to play it "
                                                                                                                                        "through the plug-in, name an output after it (PLUGIN IN.wav OUT.wav), or add --overwrite to replace it\n",
          { { "take.wav", After::same } } },

        // Names no file can have, and names as long as a file's may be.
        { "an empty output name", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} ''", 2, "kestrune-render: the output is an empty name: give the file by its name\n", {}, true },
        { "an empty state name", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {out.wav} --state-out ''", 2, "kestrune-render: --state-out takes a file name, and was given an empty one\n", { { "out.wav", After::absent } }, true },
        { "a state named as a folder", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {out.wav} --state-out {states}/", 1, "kestrune-render: cannot write the state file {states}: it is a folder\n", { { "out.wav", After::absent }, { "states", After::absent } }, true },
        { "a name of 255 bytes", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {" + name255 + "} --no-tail", 0, "", { { name255, After::wav } } },
        { "a name of 256 bytes", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {" + name256 + "}", 1, "kestrune-render: cannot write the output {" + name256 + "}: File name too long\n", {}, true },

        // Links are written through.
        { "outputs that are links",
          { { "in.wav", Before::bytes, input }, { "real/out.wav", Before::bytes, old }, { "real/s.state", Before::bytes, old }, { "out.wav", Before::symlink, {}, "real/out.wav" }, { "s.state", Before::symlink, {}, "real/s.state" }, { "new.state", Before::symlink, {}, "real/new.state" } },
          "{render} {in.wav} {out.wav} --no-tail --state-out {s.state} && {render} {in.wav} {out2.wav} --no-tail --state-out {new.state}",
          0,
          "",
          { { "out.wav", After::symlink, "real/out.wav" }, { "real/out.wav", After::wav }, { "s.state", After::symlink, "real/s.state" }, { "real/s.state", After::hostState }, { "new.state", After::symlink, "real/new.state" }, { "real/new.state", After::hostState } } },
        { "a preset the effect saves through a link",
          { { "in.wav", Before::bytes, input }, { "real/Mine.ktpreset", Before::bytes, old }, { "Mine.ktpreset", Before::symlink, {}, "real/Mine.ktpreset" } },
          "KESTRUNE_SAVE_PRESET={Mine.ktpreset} {render} {in.wav} {out.wav} --no-tail",
          0,
          "",
          { { "Mine.ktpreset", After::symlink, "real/Mine.ktpreset" }, { "real/Mine.ktpreset", After::preset } } },
        { "a preset saved under a folder's name", { { "in.wav", Before::bytes, input } }, "KESTRUNE_SAVE_PRESET={presets}/ {render} {in.wav} {out.wav} --no-tail", 0, "Kestrune preset problem: KESTRUNE_SAVE_PRESET: {presets} is a folder; name the preset file to write in it\n", { { "presets.ktpreset", After::absent } } },

        // Two renders into one output: one of them, whole.
        { "two renders into one output at once", { { "in.wav", Before::bytes, longInput }, { "other.wav", Before::bytes, otherInput } }, "{render} {in.wav} {a.wav} --no-tail && {render} {other.wav} {b.wav} --no-tail && ({render} {in.wav} {same.wav} --no-tail "
                                                                                                                                         "--realtime & first=$!; {render} {other.wav} {same.wav} --no-tail --realtime & second=$!; wait $first && wait $second)",
          0,
          "",
          { { "same.wav", After::oneOf, "a.wav", "b.wav" } } },

        // Signals leave nothing behind and the old file as it was.
        { "Ctrl-C during a render", { { "long.wav", Before::bytes, old } }, signalled ("INT"), 128 + 2, "", { { "long.wav", After::same } } },
        { "SIGTERM during a render", { { "long.wav", Before::bytes, old } }, signalled ("TERM"), 128 + 15, "", { { "long.wav", After::same } } },
        { "SIGHUP during a render", { { "long.wav", Before::bytes, old } }, signalled ("HUP"), 128 + 1, "", { { "long.wav", After::same } } },

        // A full disk: exit 1, the old file whole.
        { "a state written to a device that is full", { { "in.wav", Before::bytes, input } }, "{render} {in.wav} {out.wav} --state-out /dev/full", 1, "kestrune-render: could not write the state file /dev/full: No space left on device\n", { { "out.wav", After::wav } } },
        { "a state written to a full disk", { { "in.wav", Before::bytes, input }, { "full/s.state", Before::bytes, old } }, "{render} {in.wav} {out.wav} --state-out {full/s.state}", 1, "kestrune-render: could not write the state file {full/s.state}: No space left on device\n", { { "full/s.state", After::same } }, false, true },
        { "a render written to a full disk", { { "in.wav", Before::bytes, longInput }, { "full/out.wav", Before::bytes, old } }, "{render} {in.wav} {full/out.wav}", 1, "kestrune-render: could not write {full/out.wav}: No space left on device\n", { { "full/out.wav", After::same } }, false, true },
    };

    std::string withoutDisk;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testing_support::TempFolder folder;
        fs::create_directories (folder / "library");
        std::unique_ptr<SmallDisk> disk;
        if (c.fullDisk)
        {
            disk = std::make_unique<SmallDisk> (folder / "full");
            if (! disk->reason.empty())
            {
                withoutDisk = disk->reason;
                continue;
            }
        }

        for (const auto& file : c.before)
        {
            const auto path = folder / file.name;
            fs::create_directories (path.parent_path());
            switch (file.kind)
            {
                case Before::bytes: testing_support::writeBytes (path, file.content); break;
                case Before::folder: fs::create_directories (path); break;
                case Before::fifo: ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0); break;
                case Before::symlink: fs::create_symlink (file.target, path); break;
                case Before::hardlink: fs::create_hard_link (folder / file.target, path); break;
            }
        }
        if (disk != nullptr)
            disk->fill();
        std::vector<std::vector<uint8_t>> contents;
        for (const auto& file : c.before)
            contents.push_back (file.kind == Before::bytes ? testing_support::readBytes (folder / file.name) : std::vector<uint8_t>());

        const auto result = testing_support::runCommand ("(" + expand (c.command, folder.path(), true) + ")");
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        if (! c.message.empty())
            EXPECT_EQ (occurrencesIn (result.output, expand (c.message, folder.path(), false)), 1u) << result.output;
        if (c.refusedBeforeRendering)
            EXPECT_EQ (result.output.find ("latency:"), std::string::npos) << result.output;
        EXPECT_EQ (leftBehind (folder.path()), std::vector<std::string>()) << "the writer's hidden files are gone";

        for (const auto& file : c.after)
        {
            SCOPED_TRACE (file.name);
            const auto path = folder / file.name;
            const auto bytes = testing_support::readBytes (path);
            std::vector<uint8_t> before;
            for (std::size_t i = 0; i < c.before.size(); ++i)
                if (c.before[i].name == file.name)
                    before = contents[i];
            switch (file.kind)
            {
                case After::same: EXPECT_EQ (bytes, before); break;
                case After::absent: EXPECT_FALSE (fs::exists (fs::symlink_status (path))); break;
                case After::wav:
                    EXPECT_FALSE (testing_support::readWav (path).empty());
                    EXPECT_NE (bytes, before);
                    break;
                case After::hostState: EXPECT_TRUE (isHostState (bytes)); break;
                case After::preset: EXPECT_NE (std::string (bytes.begin(), bytes.end()).find ("<Kestrune "), std::string::npos); break;
                case After::symlink:
                    EXPECT_TRUE (fs::is_symlink (path));
                    EXPECT_EQ (fs::read_symlink (path), fs::path (file.target));
                    break;
                case After::oneOf:
                    EXPECT_FALSE (bytes.empty());
                    EXPECT_TRUE (bytes == testing_support::readBytes (folder / file.target) || bytes == testing_support::readBytes (folder / file.other));
                    EXPECT_NE (testing_support::readBytes (folder / file.target), testing_support::readBytes (folder / file.other));
                    break;
            }
        }
    }

    if (! withoutDisk.empty())
        GTEST_SKIP() << "the cases of a full disk did not run: " << withoutDisk;
}
} // namespace
