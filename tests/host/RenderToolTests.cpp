// What the tools say and write when something is wrong or about to go unnoticed: one table of the
// messages a user meets (each names what is wrong and with what, and no render writes over the
// user's files), kestrune-render's instrument renders that wait for the samples and its warning on
// silence, its parameter list, a long render in the memory of a short one, controllers and program
// changes that keep their samples whatever the block size, a program change that sounds the same
// through both formats, and float WAV files a second reader takes without a warning.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"
#include "tools/common/WavWriter.h"

namespace
{
namespace fs = std::filesystem;
using testing_support::runCommand;
using testing_support::shellQuoted;

// Steps one character past each hit, so overlapping hits count too: "aa" is found twice in "aaa".
// An empty part would match at every position and at the end, giving the text's length plus one,
// so callers keep empty strings out.
std::size_t timesIn (const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

TEST (ToolMessages, EachProblemSaysWhatIsWrongAndWithWhat)
{
    testing_support::TempFolder folder;
    // Holds the folder by reference and returns a string, ready to go into both a command line and
    // the message expected from it.
    const auto path = [&folder] (const char* name) { return (folder / name).string(); };
    fs::create_directories (folder / "library");
    fs::create_directories (folder / "a-folder");
    // An empty file that some rows use as if it were a folder, by naming an output below it.
    testing_support::writeText (folder / "a-file", "");
    testing_support::writeText (folder / "text.wav", "not audio at all");
    // 2400 frames at 48 kHz are 50 ms, which keeps the rows that play this file short.
    testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ testing_support::randomWeights (2400, 3, 0.3f) }, 48000, 16, false));
    // Taken before the first command runs, for the comparison after the table: some rows name
    // in.wav as the output as well.
    const auto inputBefore = testing_support::readBytes (folder / "in.wav");
    fs::create_directories (folder / "empty");
    // 300 characters in one path component, more than the 255 bytes common Linux file systems
    // take, so the write fails on the name itself.
    const std::string longName (300, 'x');

    // A note near seven hours in: one channel of it is more than a WAV file holds (4 GiB).
    std::vector<uint8_t> farEvents { 0x00, 0x90, 0x28, 0x64 };
    // Seven bits a byte, highest group first, with the top bit set on each byte but the last.
    // 25000 * 960 = 24000000 gives the groups 11, 56, 108 and 0, written as 8B B8 EC 00. With 480
    // ticks a quarter and no tempo event the default 120 bpm applies, hence 960 ticks a second.
    for (int shift = 21; shift >= 0; shift -= 7) // 25000 s at 960 ticks a second, as a variable-length number
        farEvents.push_back ((uint8_t) (((25000 * 960) >> shift) & 0x7F) | (shift > 0 ? 0x80 : 0));
    // The number just written is the delta time of this note-off, so no further delta stands
    // before its 0x80. The end-of-track event follows at once.
    farEvents.insert (farEvents.end(), { 0x80, 0x28, 0x00, 0x00, 0xFF, 0x2F, 0x00 });
    // One track at 0x01E0 = 480 ticks a quarter. The track length is filled in through its lowest
    // byte alone, which holds up to 255; the events here are 15 bytes.
    std::vector<uint8_t> farMidiBytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, (uint8_t) farEvents.size() };
    farMidiBytes.insert (farMidiBytes.end(), farEvents.begin(), farEvents.end());
    // The row that plays this expects 1202880001 frames: 25000 s of notes and 60 s for the tail at
    // 48000 Hz make 1202880000, and one more. At 4 bytes a frame that is about 4.5 GiB.
    testing_support::writeBytes (folder / "seven-hours.mid", farMidiBytes);

    // Time divisions that give no time: SMPTE at -128 frames a second and no ticks a frame, and 0 ticks
    // a quarter note.
    const auto withDivision = [] (uint8_t high, uint8_t low) {
        // The two parameters are the division field, the last two bytes of the header chunk. The
        // length 13 is written by hand and must follow any change to the events: 4 bytes of
        // note-on, 5 of note-off (83 60 is a delta of 480 ticks) and 4 of end of track.
        return std::vector<uint8_t> { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, high, low, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                      0x00, 0x90, 0x28, 0x64, 0x83, 0x60, 0x80, 0x28, 0x00, 0x00, 0xff, 0x2f, 0x00 };
    };
    testing_support::writeBytes (folder / "smpte.mid", withDivision (0x80, 0x00));
    testing_support::writeBytes (folder / "no-ticks.mid", withDivision (0x00, 0x00));

    // A capture loaded by its full path, with no library; a preset one byte over the limit.
    testing_support::writeText (folder / "amp.nam",
                                testing_support::modelDocument ("Linear", { { "receptive_field", 4 }, { "bias", false } }, { 0.5f, 0.25f, 0, 0 }).dump());
    // The text around the filler is 18 characters before it and 3 after it, so 1048576 - 20 + 21 =
    // 1048577 bytes, the size the expected message names.
    testing_support::writeText (folder / "over.ktpreset", "<Kestrune preset=\"" + std::string ((1 << 20) - 20, 'x') + "\"/>");

    const auto demo = shellQuoted (KESTRUNE_DEMO_TOOL);
    // A script that went on instead of refusing its arguments would be stopped after 60 seconds,
    // and timeout's own exit code 124 then fails the row rather than hanging the suite.
    const auto script = "timeout 60 " + shellQuoted (KESTRUNE_DEMO_SCRIPT);
    // The environment text goes between env and the program, so it must be NAME=value with the
    // value already quoted, or empty. The library is the empty folder made above, which keeps a
    // library set on the developer's machine out of the result.
    const auto render = [&] (const std::string& environment, const std::string& arguments) {
        return "env KESTRUNE_LIBRARY=" + shellQuoted (path ("library")) + " " + environment + " " + shellQuoted (KESTRUNE_RENDER)
               + " " + shellQuoted (KESTRUNE_VST3) + " " + arguments;
    };
    // Many rows render to this one name, so it carries --overwrite: without it, a row would meet
    // the file an earlier row left there. 0.05 s is enough, since these rows look at the messages
    // and not at the sound.
    const auto renderTo = shellQuoted (path ("out.wav")) + " --length 0.05 --overwrite";
    // Ends in a space because the rows append their arguments directly.
    const auto guitar = "env KESTRUNE_LIBRARY=" + shellQuoted (path ("library")) + " " + shellQuoted (KESTRUNE_RENDER) + " "
                        + shellQuoted (KESTRUNE_GUITAR_VST3) + " ";
    // The tail shared by the three KESTRUNE_PRESET rows. It holds the number of the last factory
    // rig, so it changes with the bank, as does the --set Program=23 row, which asks for one past
    // the end.
    const std::string rigNumbers = " (the factory rigs are numbered 0 to 22)\n";
    const auto farMidi = std::string (KESTRUNE_FAILED_INPUTS) + "/midi_file/midi-far-2700ticks.mid";

    // Rows are plain aggregates: the last two fields default to empty and can be left off, and a
    // row that needs only the last one passes {} for the one before it. The commands run from top
    // to bottom in one shared folder, so files written by a row are there for the rows after it.
    const struct
    {
        // Handed to a shell as it stands, so paths in it have to be quoted by the row.
        std::string command;
        int exitCode;
        std::string message; // the first thing printed, and printed once
        std::string alsoSays = {}; // printed once too
        std::string never = {}; // not printed at all
    } cases[] = {
        { demo + " frobnicate", 2, "kestrune-demo: unknown command frobnicate\nusage: kestrune-demo " },
        { demo + " check", 2, "kestrune-demo: check takes a folder, not 0 arguments\nusage: kestrune-demo " },
        { demo + " phrase " + shellQuoted (path ("a-file") + "/phrase.wav"), 1,
          "kestrune-demo: could not write " + path ("a-file") + "/phrase.wav: " + path ("a-file") + " is a file, not a folder\n" },
        { demo + " phrase " + shellQuoted (path ("a-folder")), 1, "kestrune-demo: could not write " + path ("a-folder") + ": it is a folder\n" },
        { demo + " check " + shellQuoted (path ("empty")), 1,
          "kestrune-demo: no demo library in " + path ("empty") + " (it holds none of the library's 44 files; make one with: "
                                                                  "kestrune-demo library "
              + path ("empty") + ")\n" },
        { demo + " riff /dev/full", 1, "kestrune-demo: could not write /dev/full: No space left on device\n" },
        { demo + " riff " + shellQuoted (path (longName.c_str())), 1, "kestrune-demo: could not write " + path (longName.c_str()) + ": File name too long\n" },
        { script + " --out", 2, "demo.sh: --out needs a value\n" },
        { script + " --out --input x", 2, "demo.sh: --out needs a value\n" },
        { script + " --input " + shellQuoted (path ("a-folder")), 2,
          "demo.sh: the input " + path ("a-folder") + " is a folder; give a recording (a WAV file)\n" },
        { shellQuoted (KESTRUNE_ART_TOOL) + " lgo x.png", 2, "kestrune-art: unknown command lgo\nusage: kestrune-art " },
        { render ("KESTRUNE_USER_PRESET=" + shellQuoted (path ("gone.ktpreset")), renderTo), 0,
          "Kestrune preset problem: KESTRUNE_USER_PRESET: there is no preset file " + path ("gone.ktpreset") + "\n" },
        { render ("KESTRUNE_USER_PRESET=" + shellQuoted (path ("a-folder")), renderTo), 0,
          "Kestrune preset problem: KESTRUNE_USER_PRESET: " + path ("a-folder") + " is a folder, not a preset file\n" },
        { render ("KESTRUNE_CAB=" + shellQuoted (path ("text.wav")), renderTo), 0,
          "Kestrune preset problem: Could not read cabinet IR: text.wav: not a WAV, AIFF or FLAC file\n" },
        { render ("KESTRUNE_PRESET=abc", renderTo), 0, "Kestrune preset problem: KESTRUNE_PRESET=abc is not a rig number" + rigNumbers },
        { render ("KESTRUNE_PRESET=3x", renderTo), 0, "Kestrune preset problem: KESTRUNE_PRESET=3x is not a rig number" + rigNumbers },
        { render ("KESTRUNE_PRESET=99", renderTo), 0, "Kestrune preset problem: KESTRUNE_PRESET=99 names no factory rig" + rigNumbers },
        { render ({}, shellQuoted (path ("a-folder")) + " --length 0.05"), 1,
          "kestrune-render: cannot write the output " + path ("a-folder") + ": it is a folder\n" },
        { render ({}, shellQuoted (path ("a-file") + "/out.wav") + " --length 0.05"), 1,
          "kestrune-render: cannot write the output " + path ("a-file") + "/out.wav: " + path ("a-file") + " is a file, not a folder\n" },
        { render ({}, shellQuoted (path ("in.wav")) + " " + shellQuoted (path ("a-folder") + "/../in.wav")), 2,
          "kestrune-render: the output " + path ("a-folder") + "/../in.wav is the input file: give the render another name\n" },
        { render ({}, shellQuoted (path ("in.wav")) + " " + shellQuoted (path ("out.mp3"))), 2,
          "kestrune-render: the output " + path ("out.mp3") + " is not a .wav name: kestrune-render writes WAV files only\n" },
        { render ({}, shellQuoted (path ("in.wav")) + " --length 1"), 2,
          "kestrune-render: the output " + path ("in.wav")
              + " is an audio file already there, and a render with one file writes over it; to play it through the plug-in, name an "
                "output after it (PLUGIN IN.wav OUT.wav), or add --overwrite to replace it\n" },
        { render ({}, shellQuoted (path ("in.wav")) + " " + shellQuoted (path ("dry.wav"))), 0,
          "kestrune-render: warning: the effect found no library (" + path ("library")
              + " has no amps or cabs folder), so it loads no captures and plays without an amp or a cabinet; set KESTRUNE_LIBRARY "
                "to the library's folder\n" },
        { guitar + shellQuoted (path ("in.wav")) + " " + shellQuoted (path ("guitar.wav")), 0,
          "kestrune-render: Kestrune Guitar is an instrument and takes no audio input: " + path ("in.wav")
              + " is not played, it only sets the render's length and rate\n" },
        { "timeout 60 " + guitar + shellQuoted (path ("far.wav")) + " --channels 1 --midi " + shellQuoted (path ("seven-hours.mid")), 1,
          "kestrune-render: the render would be 1202880001 frames of 1-channel 32-bit float audio (7.0 hours at 48000 Hz, with a minute "
          "for the tail), 4.5 GiB; "
          "a WAV file holds at most 4 GiB, 1073741811 frames (6.2 hours at this rate)\n" },
        { render ({}, renderTo + " --state-out " + shellQuoted (path ("a-folder"))), 1,
          "kestrune-render: cannot write the state file " + path ("a-folder") + ": it is a folder\n" },
        { render ({}, renderTo + " --midi " + shellQuoted (path ("smpte.mid"))), 1,
          "kestrune-render: the MIDI file " + path ("smpte.mid")
              + " has a malformed SMPTE time division (128 frames a second, 0 ticks a frame): SMPTE time counts 24, 25, 29 or 30 "
                "frames a second and at least one tick a frame\n" },
        { render ({}, renderTo + " --midi " + shellQuoted (path ("no-ticks.mid"))), 1,
          "kestrune-render: the MIDI file " + path ("no-ticks.mid") + " has a time division of 0 ticks per quarter note, which gives its events no time\n" },
        { render ("KESTRUNE_MODEL=" + shellQuoted (path ("amp.nam")), shellQuoted (path ("in.wav")) + " " + shellQuoted (path ("amp.wav"))), 0, "latency: ", {}, "found no library" },
        { render ({}, shellQuoted (path ("in.wav")) + " " + shellQuoted (path ("program.wav")) + " --set Program=23"), 2,
          "kestrune-render: --set Program=23: Program takes a program number from 0 to 22 (see --list), not \"23\"\n" },
        { guitar + renderTo + " --set volum=3", 2, "kestrune-render: no parameter with the ID volum; the plug-in has: ",
          " and 2080 MIDI controller parameters (MIDI CC 0|0 to MIDI CC 15|129, channel|controller)", "MIDI CC 0|1," },
        { render ("KESTRUNE_USER_PRESET=" + shellQuoted (path ("over.ktpreset")), renderTo), 0,
          "Kestrune preset problem: over.ktpreset is too large for a preset (1048577 bytes; a Kestrune preset is at most 1048576 bytes)\n" },
        { render ({}, shellQuoted (path ("out.wav")) + " --midi " + shellQuoted (farMidi)), 1,
          "kestrune-render: the MIDI file " + farMidi
              + " has events at 45298.5 s, beyond the 44678.2 s kestrune-render can render at 48000 Hz (2^31 frames, less a "
                "minute of tail)\n" },
    };

    for (const auto& c : cases)
    {
        // Names the command in any failure below. The checks are EXPECT and not ASSERT, so one
        // wrong message does not hide the rows after it.
        SCOPED_TRACE (c.command);
        const auto result = runCommand (c.command);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // "starts with" test without scanning the rest of the output.
        EXPECT_EQ (result.output.rfind (c.message, 0), 0u) << result.output;
        // The check above would still pass if the message came a second time further down, for
        // instance once from the plug-in and once from the tool.
        EXPECT_EQ (timesIn (result.output, c.message), 1u) << result.output;
        // Without this guard a row with no second text would count an empty string, which gives
        // the output's length plus one and not 1.
        if (! c.alsoSays.empty())
            EXPECT_EQ (timesIn (result.output, c.alsoSays), 1u) << result.output;
        // An empty string is found at position 0 of any text, so a row that forbids nothing has to
        // skip this.
        if (! c.never.empty())
            EXPECT_EQ (result.output.find (c.never), std::string::npos) << result.output;
        // A render that goes through prints a latency line, as the amp.nam row expects, so its
        // absence shows that a refused command stopped early and not after the work was done.
        if (c.exitCode != 0)
            EXPECT_EQ (result.output.find ("latency:"), std::string::npos) << "refused before anything was rendered";
    }

    // Several rows above give this folder as a WAV output, a phrase or a state file.
    EXPECT_TRUE (fs::is_directory (folder / "a-folder")) << "a folder named as an output is never replaced";
    // Covers the rows that name in.wav as the output, one of them by a detour through a-folder/..
    // that a plain comparison of path strings would miss.
    EXPECT_EQ (testing_support::readBytes (folder / "in.wav"), inputBefore) << "the input is never written";
    // The size is refused before the file is opened for good, so no partial multi-gigabyte file
    // stays behind.
    EXPECT_FALSE (fs::exists (folder / "far.wav"));
    EXPECT_FALSE (fs::exists (folder / "out.mp3"));
}

/** A small guitar sample bank: a decaying tone at every string and fret of the default pickup. */
class RenderToolGuitar : public ::testing::Test
{
protected:
    // Runs once for the fixture, not before each test: the bank is 6 strings by 23 frets, 138
    // files, and the tests share it.
    static void SetUpTestSuite()
    {
        library = new testing_support::TempFolder();
        // MIDI note numbers, in which one fret is one step.
        const int openStrings[] = { 64, 59, 55, 50, 45, 40 }; // string 1 (high E) to 6
        for (int s = 0; s < 6; ++s)
            for (int fret = 0; fret <= 22; ++fret)
            {
                // Equal temperament around note 69 at 440 Hz. String 1 at fret 5 is 64 + 5 = 69,
                // exactly 440 Hz; the open string 6 is note 40, about 82.4 Hz, the E2 the tests
                // play.
                const double hz = 440.0 * std::pow (2.0, (openStrings[s] + fret - 69) / 12.0);
                // 14400 frames are 0.3 s at 48 kHz. The level starts at 0.5 and falls by a factor
                // of e every 6000 frames, to about 0.045 at the end.
                std::vector<float> tone (14400);
                for (std::size_t i = 0; i < tone.size(); ++i)
                    tone[i] = (float) (0.5 * std::exp (-(double) i / 6000.0) * std::sin (2.0 * M_PI * hz * (double) i / 48000.0));
                // Files are named string-fret with strings counted from 1, hence s + 1: the open
                // low E is 6-0.wav. The folder names are part of what the instrument looks up, so
                // they have to stay as they are.
                wav::writeMono (library->path() / "guitar" / "egfxset" / "Bridge" / (std::to_string (s + 1) + "-" + std::to_string (fret) + ".wav"),
                                tone, 48000, wav::SampleFormat::int24);
            }
    }

    // The pointer is valid from the set-up to here, so no test may keep it or a path's use beyond
    // its own run.
    static void TearDownTestSuite()
    {
        delete library;
        library = nullptr;
    }

    // Renders the VST3 guitar with no input file and the bank as its library. The output goes into
    // the bank's own folder, so each test picks file names that do not clash with another's.
    static testing_support::RenderOutcome play (const std::string& output, const std::string& options)
    {
        return testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_GUITAR_VST3, {}, library->path() / output, options,
                                                "KESTRUNE_LIBRARY=" + shellQuoted (library->path().string()));
    }

    // A pointer and not an object, so that the folder is made in SetUpTestSuite and not when the
    // test program loads; inline lets it be defined inside the class.
    static inline testing_support::TempFolder* library = nullptr;
};

TEST_F (RenderToolGuitar, AnInstrumentPlaysItsSamplesByDefaultAndSilenceIsReported)
{
    // Without any mode option the guitar has its samples before the first note.
    const auto played = play ("note.wav", "--note E2,0,0.5 --channels 1");
    // ASSERT here and below, because the code after it indexes into the audio, which may be empty
    // when the render failed.
    ASSERT_EQ (played.exitCode, 0) << played.output;
    ASSERT_EQ (played.audio.size(), 1u);
    float peak = 0.0f;
    for (const float x : played.audio[0])
        peak = std::max (peak, std::abs (x));
    // A low bar on purpose: the bank's tones peak near 0.5, so 0.01 tells sound from none without
    // tying the test to the instrument's gain.
    EXPECT_GT (peak, 0.01f);
    EXPECT_EQ (played.output.find ("warning"), std::string::npos) << played.output;

    // An effect with nothing to play renders silence, and the tool says so.
    const auto silentFile = library->path() / "silent.wav";
    // The same library but the effect plug-in, with neither an input file nor notes. Rendering
    // silence still exits with 0, as it is a warning and not an error.
    const auto silent = testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_VST3, {}, silentFile, "--length 0.1",
                                                         "KESTRUNE_LIBRARY=" + shellQuoted (library->path().string()));
    ASSERT_EQ (silent.exitCode, 0) << silent.output;
    EXPECT_NE (silent.output.find ("kestrune-render: warning: " + silentFile.string() + " is silent (no sample above -120 dBFS)\n"),
               std::string::npos)
        << silent.output;
}

TEST_F (RenderToolGuitar, ListCountsTheFormatsControllerParametersInOneShortLine)
{
    // Needs neither a library nor an output name, as it asks for the list alone. The count
    // expected below is 16 channels of 130 controllers (0 to 129), 2080 in all.
    const auto listed = runCommand (shellQuoted (KESTRUNE_RENDER) + " " + shellQuoted (KESTRUNE_GUITAR_VST3) + " --list");
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_NE (listed.output.find ("\nparameters the plug-in format adds (set them by name): Bypass, Program\nand 2080 MIDI controller "
                                   "parameters (MIDI CC 0|0 to MIDI CC 15|129, channel|controller)"),
               std::string::npos)
        << listed.output;
    // Walks the output line by line, with from at the start of the current line. In the loop's
    // step from must move first, because the next search starts from it. Text after the last line
    // break is not measured.
    std::size_t longest = 0, from = 0;
    for (auto end = listed.output.find ('\n'); end != std::string::npos; from = end + 1, end = listed.output.find ('\n', from))
        longest = std::max (longest, end - from);
    // A list that spelled out the 2080 controller names on one line would run far past 200
    // characters.
    EXPECT_LT (longest, 200u);
    // Each default is shown with its unit once, whether the plug-in's text carries it or not.
    for (const auto* shown : { "default -12.0 dB\n", "default 160 ms\n", "default 2 semitones\n" })
        EXPECT_NE (listed.output.find (shown), std::string::npos) << shown << listed.output;
}

// The render is written as it is made: rendering an hour takes no more memory than a second. (The
// peak resident size of the largest child this process has waited for, before and after.)
TEST_F (RenderToolGuitar, ALongRenderNeedsNoMoreMemoryThanAShortOne)
{
    // For RUSAGE_CHILDREN this is the largest single child so far and not a sum, and it cannot
    // fall again. The short render therefore has to come first; after the hour the difference
    // would be 0 whatever the tool did.
    const auto peakOfChildren = [] {
        rusage usage {};
        getrusage (RUSAGE_CHILDREN, &usage);
        return (long) usage.ru_maxrss; // KiB
    };
    const auto shortRender = play ("second.wav", "--length 1 --rate 8000 --channels 1 --note E2,0,0.5");
    ASSERT_EQ (shortRender.exitCode, 0) << shortRender.output;
    const auto afterShort = peakOfChildren();

    // Run directly and not through play(), which returns the audio and would load the whole hour
    // into this process. Apart from the length the options match the short render's, so the length
    // is what the difference measures.
    const auto hour = runCommand ("KESTRUNE_LIBRARY=" + shellQuoted (library->path().string()) + " " + shellQuoted (KESTRUNE_RENDER) + " "
                                  + shellQuoted (KESTRUNE_GUITAR_VST3) + " " + shellQuoted ((library->path() / "hour.wav").string())
                                  + " --length 3600 --rate 8000 --channels 1 --note E2,0,0.5");
    ASSERT_EQ (hour.exitCode, 0) << hour.output;
    // The hour is 3600 * 8000 * 4 = 115200000 bytes, about 112500 KiB. Holding it in memory would
    // go well past the 32768 KiB allowed here.
    EXPECT_LT (peakOfChildren() - afterShort, 32 * 1024) << "KiB more at its peak for an hour (115 MB of samples)";
    // 58 bytes of header, then 4 bytes a frame for the hour and for the tail. The tail is read
    // back from the tool's own report in seconds, so it is rounded to whole frames.
    EXPECT_EQ (fs::file_size (library->path() / "hour.wav"), 58u + 4u * (3600u * 8000u + (std::uintmax_t) std::llround (testing_support::reportedValue (hour.output, "tail") * 8000.0)));
    // Frees the 115 MB now and not at the end of the suite.
    fs::remove (library->path() / "hour.wav");
}

TEST_F (RenderToolGuitar, ControllersKeepTheirSamplesWhateverTheBlockSize)
{
    // 120 bpm, 480 ticks a quarter: one tick is 50 samples at 48 kHz. At the start, as a sequencer
    // writes them, the controllers reset, the program chosen and a note; then the pitch wheel
    // bent up and back in steps of 300 samples, the modulation wheel and the sustain pedal between
    // them, none of them on a block boundary.
    std::vector<uint8_t> events { 0x00, 0xB0, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x90, 0x28, 0x64 };
    // The wheel's centre is 0x2000. Step 8 reaches 0x2000 + 8 * 0x300 = 0x3800, inside the 14-bit
    // limit of 0x3FFF, and step 16 is back at the centre.
    for (int step = 1; step <= 16; ++step)
    {
        const int bend = 0x2000 + (step <= 8 ? step : 16 - step) * 0x300;
        // A delta of 6 ticks is 300 samples. Pitch bend carries its low seven bits first: step 1
        // is 0x2300, sent as 00 46.
        events.insert (events.end(), { 0x06, 0xE0, (uint8_t) (bend & 0x7F), (uint8_t) (bend >> 7) });
        // One tick after bend 5, at tick 31 or sample 1550. Deltas add up, so this also moves
        // every later event by a tick.
        if (step == 5)
            events.insert (events.end(), { 0x01, 0xB0, 0x01, 0x40 });
        // The pedal goes down at tick 70, while the note is still held.
        if (step == 11)
            events.insert (events.end(), { 0x03, 0xB0, 0x40, 0x7F });
    }
    // The key is released 32 ticks after the last bend, at tick 132, and the pedal 7 ticks later,
    // so for 350 samples the pedal alone holds the note.
    events.insert (events.end(), { 0x20, 0x80, 0x28, 0x00, 0x07, 0xB0, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00 });

    // The events are 95 bytes, so the one length byte is enough; past 255 it would wrap.
    std::vector<uint8_t> midi { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, (uint8_t) events.size() };
    for (const auto byte : events)
        midi.push_back (byte);
    const auto file = library->path() / "bend.mid";
    testing_support::writeBytes (file, midi);

    const auto reference = play ("bend-512.wav", "--midi " + shellQuoted (file.string()) + " --channels 1 --block 512");
    ASSERT_EQ (reference.exitCode, 0) << reference.output;
    ASSERT_EQ (reference.audio.size(), 1u);

    // 512 is a multiple of 16 but not of 96, so the second size also puts its block boundaries
    // where the reference has none.
    for (const int block : { 16, 96 })
    {
        SCOPED_TRACE (block);
        const auto other = play ("bend-" + std::to_string (block) + ".wav",
                                 "--midi " + shellQuoted (file.string()) + " --channels 1 --block " + std::to_string (block));
        ASSERT_EQ (other.exitCode, 0) << other.output;
        ASSERT_EQ (other.audio.size(), 1u);
        // Equal lengths are needed first, since the loop below bounds its index by one render and
        // reads both.
        ASSERT_EQ (other.audio[0].size(), reference.audio[0].size());
        std::size_t firstDifference = 0;
        // Exact comparison, with no tolerance: a controller applied even one sample off has to
        // show. Equal renders run the index to the end, and otherwise it gives the place where
        // they part.
        while (firstDifference < other.audio[0].size() && other.audio[0][firstDifference] == reference.audio[0][firstDifference])
            ++firstDifference;
        EXPECT_EQ (firstDifference, reference.audio[0].size()) << "the renders part at sample " << firstDifference;
    }
}

TEST_F (RenderToolGuitar, AProgramChangeSoundsTheSameInBothFormats)
{
    // 120 bpm, 480 ticks a quarter. A note, then program 2 (a style whose legato is hammer-on, a
    // choice parameter away from its default), then two notes played legato.
    const std::vector<uint8_t> midi { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 33, //
                                      0x00, 0x90, 0x2D, 0x64, 0x83, 0x60, 0x80, 0x2D, 0x00, // A2 for a quarter
                                      0x78, 0xC0, 0x02, // program 2
                                      0x64, 0x90, 0x30, 0x64, 0x64, 0x90, 0x32, 0x64, // C3, then D3 over it
                                      0x81, 0x48, 0x80, 0x30, 0x00, 0x00, 0x80, 0x32, 0x00, //
                                      0x00, 0xFF, 0x2F, 0x00 };
    // In ticks: A2 from 0 to 480, program 2 at 600, C3 at 700, D3 at 800 and both released at
    // 1000. D3 starts while C3 is held, which makes it legato, and the last release is near 1.04
    // s, inside the 1.5 s rendered.
    const auto file = library->path() / "program.mid";
    testing_support::writeBytes (file, midi);

    std::vector<std::vector<float>> renders;
    for (const auto* plugin : { KESTRUNE_GUITAR_VST3, KESTRUNE_GUITAR_LV2 })
    {
        SCOPED_TRACE (plugin);
        // Not play(), which is tied to the VST3 build. Both formats use the same output name, so
        // the first render's audio is kept in memory before the second one runs.
        const auto result = testing_support::renderWithHost (KESTRUNE_RENDER, plugin, {}, library->path() / "program.wav",
                                                             "--midi " + shellQuoted (file.string()) + " --length 1.5",
                                                             "KESTRUNE_LIBRARY=" + shellQuoted (library->path().string()));
        ASSERT_EQ (result.exitCode, 0) << result.output;
        ASSERT_FALSE (result.audio.empty());
        renders.push_back (result.audio[0]);
    }

    // The formats report different tails; the played part is the same.
    const std::size_t played = 72000;
    ASSERT_GE (renders[0].size(), played);
    ASSERT_GE (renders[1].size(), played);
    std::size_t firstDifference = 0;
    while (firstDifference < played && renders[0][firstDifference] == renders[1][firstDifference])
        ++firstDifference;
    EXPECT_EQ (firstDifference, played) << "the formats part at sample " << firstDifference;
}

TEST (ToolWavFiles, FloatFilesReadTheSameInAnotherReaderWithoutAWarning)
{
    testing_support::TempFolder folder;

    // The writer's files for one, two and three channels, as sox reads them back (through its
    // 32-bit integer samples).
    for (const int channels : { 1, 2, 3 })
    {
        SCOPED_TRACE (channels);
        std::vector<std::vector<float>> audio;
        std::vector<const float*> pointers;
        // A different seed for each channel, so swapped or repeated channels would not pass as
        // correct.
        for (int c = 0; c < channels; ++c)
            audio.push_back (testing_support::randomWeights (1001, (uint32_t) (c + 1), 0.8f));
        // The writer takes bare pointers to the channels, so audio has to stay unchanged until the
        // file is written.
        for (const auto& channel : audio)
            pointers.push_back (channel.data());

        const auto file = folder / ("float-" + std::to_string (channels) + ".wav");
        wav::write (file, pointers, 1001, 44100, wav::SampleFormat::float32);

        const auto info = runCommand ("sox --i " + shellQuoted (file.string()));
        ASSERT_EQ (info.exitCode, 0) << info.output;
        EXPECT_EQ (info.output.find ("sox WARN"), std::string::npos) << info.output;
        EXPECT_NE (info.output.find ("Sample Rate    : 44100"), std::string::npos) << info.output;
        EXPECT_NE (info.output.find ("Channels       : " + std::to_string (channels)), std::string::npos) << info.output;
        // 1001 / 44100 is 0.0227 s, which sox prints as 00.02; the exact count after it is the
        // real check.
        EXPECT_NE (info.output.find ("Duration       : 00:00:00.02 = 1001 samples"), std::string::npos) << info.output;

        // Samples with no header, interleaved by frame. Each round writes over the same file and
        // reads it before the next.
        const auto raw = folder / "raw.f32";
        const auto converted = runCommand ("sox " + shellQuoted (file.string()) + " -t f32 " + shellQuoted (raw.string()));
        ASSERT_EQ (converted.exitCode, 0) << converted.output;
        EXPECT_EQ (converted.output, "");
        const auto bytes = testing_support::readBytes (raw);
        // Keeps the copies below inside the buffer if sox gave fewer samples.
        ASSERT_EQ (bytes.size(), (std::size_t) channels * 1001 * 4);
        for (std::size_t i = 0; i < 1001; ++i)
            for (int c = 0; c < channels; ++c)
            {
                float x;
                // Sample c of frame i starts at byte (i * channels + c) * 4: with two channels,
                // frame 10 of the second one is sample 21, byte 84. Copying the bytes avoids
                // reading a float through a byte pointer.
                std::memcpy (&x, bytes.data() + (i * (std::size_t) channels + (std::size_t) c) * 4, 4);
                // Not an exact match, because the samples went through sox's integers; 1e-7 leaves
                // room for that rounding at levels up to 0.8.
                ASSERT_NEAR (x, audio[(std::size_t) c][i], 1.0e-7f) << "frame " << i << ", channel " << c;
            }
    }

    // What kestrune-render writes takes the same writer.
    testing_support::writeBytes (folder / "in.wav", testing_support::wavBytes ({ testing_support::randomWeights (480, 9, 0.3f) }, 48000, 16, false));
    // The folder "none" is not created, so the effect runs without captures. That is enough here,
    // as the file's format is under test and not its sound.
    const auto rendered = runCommand ("env KESTRUNE_LIBRARY=" + shellQuoted ((folder / "none").string()) + " " + shellQuoted (KESTRUNE_RENDER)
                                      + " " + shellQuoted (KESTRUNE_VST3) + " " + shellQuoted ((folder / "in.wav").string()) + " "
                                      + shellQuoted ((folder / "out.wav").string()));
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    // Reads the whole file and writes no audio, so a complaint about the header or the data length
    // would come out here.
    const auto stat = runCommand ("sox " + shellQuoted ((folder / "out.wav").string()) + " -n stat");
    EXPECT_EQ (stat.exitCode, 0);
    EXPECT_EQ (stat.output.find ("WARN"), std::string::npos) << stat.output;
}
} // namespace
