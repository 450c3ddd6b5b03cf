// kestrune-render's command line as a user meets it: refused values with messages that name the
// value and what is accepted, the parameters and programs under the plug-in's own IDs and names,
// renders without an input file (an instrument's way: a length, MIDI or notes, then the tail), an
// effect's tail in the channels asked for through both formats, the MIDI it plays, and every tool's
// --help and --version, each option of which the README names.

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "NoteList.h"
#include "tools/kestrune-render/RenderFailure.h"
#include "amp/plugin/FactoryRigs.h"
#include "amp/plugin/PluginProcessor.h"
#include "support/Command.h"
#include "support/ModelFixtures.h"

namespace
{
namespace fs = std::filesystem;
using testing_support::runCommand;
using testing_support::shellQuoted;

struct CommandLineFormat
{
    const char* name;
    const char* bundle;
    bool showsUnits; // an LV2 host is told no units
};

void PrintTo (const CommandLineFormat& format, std::ostream* out) { *out << format.name; }

const CommandLineFormat commandLineFormats[] = { { "VST3", KESTRUNE_VST3, true }, { "LV2", KESTRUNE_LV2, false } };

class RenderCommandLine : public testing::TestWithParam<CommandLineFormat>
{
protected:
    testing_support::TempFolder folder;

    void SetUp() override
    {
        fs::create_directories (folder / "library");
        testing_support::writeBytes (folder / "in.wav",
                                     testing_support::wavBytes ({ testing_support::randomWeights (2400, 5, 0.3f),
                                                                  testing_support::randomWeights (2400, 6, 0.3f) },
                                                                48000, 32, true));
    }

    /** kestrune-render on the bundle with these arguments after it, with an empty library. */
    testing_support::CommandResult host (const std::string& arguments)
    {
        return runCommand ("KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()) + " " + shellQuoted (KESTRUNE_RENDER)
                           + " " + shellQuoted (GetParam().bundle) + " " + arguments);
    }

    std::string in() const { return shellQuoted ((folder / "in.wav").string()); }
    std::string unit (const char* text) const { return GetParam().showsUnits ? std::string (" ") + text : std::string(); }
    std::string out() const { return shellQuoted ((folder / "out.wav").string()); }
};

TEST_P (RenderCommandLine, RefusesWhatItCannotUseNamingTheValueAndWhatIsAccepted)
{
    const struct
    {
        std::string arguments, message;
    } cases[] = {
        { "--set input=loud", "--set input=loud: input (Input) takes a number from -24 to 24" + unit ("dB") + ", not \"loud\"" },
        { "--set input=30", "--set input=30: input (Input) takes a number from -24 to 24" + unit ("dB") + ", not \"30\"" },
        { "--set delayOn=maybe",
          "--set delayOn=maybe: delayOn (Delay) takes on or off (also 1/0, true/false, yes/no), not \"maybe\"" },
        { "--set 'Delay Time=fast'",
          "--set Delay Time=fast: delayTime (Delay Time) takes a number from 40 to 1200" + unit ("ms") + ", not \"fast\"" },
        { "--set input", "--set input: takes ID=VALUE (see --list for the IDs)" },
        { "--program abc", "--program abc: the plug-in's programs are numbered 0 to 22 (see --list)" },
        { "--program 23", "--program 23: the plug-in's programs are numbered 0 to 22 (see --list)" },
        { "--channels abc", "--channels abc: takes 1 or 2" },
        { "--channels 3", "--channels 3: takes 1 or 2" },
        { "--block 0", "--block 0: takes a block size from 1 to 65536" },
        { "--block 12x", "--block 12x: takes a block size from 1 to 65536" },
        { "--note H2,0,1",
          "--note H2,0,1: \"H2\" is not a note; a note is NOTE,START,LENGTH[,VELOCITY] (NOTE 0-127 or a name like E2, F#3, "
          "Bb4; START and LENGTH in seconds; VELOCITY 1-127)" },
        { "--note 40,-1,1",
          "--note 40,-1,1: the start \"-1\" is not a time from 0 to 3600 seconds; a note is NOTE,START,LENGTH[,VELOCITY] (NOTE "
          "0-127 or a name like E2, F#3, Bb4; START and LENGTH in seconds; VELOCITY 1-127)" },
        { "--note E2,0,1,0",
          "--note E2,0,1,0: the velocity \"0\" is not a whole number from 1 to 127; a note is NOTE,START,LENGTH[,VELOCITY] "
          "(NOTE 0-127 or a name like E2, F#3, Bb4; START and LENGTH in seconds; VELOCITY 1-127)" },
        { "--screenshot-after soon", "--screenshot-after soon: takes milliseconds from 0 to 600000" },
        { "--offline --realtime", "--offline and --realtime exclude each other: a render is either offline or in real time" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = host (in() + " " + out() + " " + c.arguments);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_EQ (result.output, "kestrune-render: " + c.message + "\n");
        EXPECT_FALSE (fs::exists (folder / "out.wav"));
    }

    // An unknown ID lists the IDs and names there are, never the numbers a VST3 host sees.
    const auto unknown = host (in() + " " + out() + " --set volume=3");
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_EQ (unknown.output.rfind ("kestrune-render: no parameter with the ID volume; the plug-in has: ", 0), 0u) << unknown.output;
    for (const char* entry : { " input (Input),", " delayFeedback (Delay Repeats),", " Bypass" })
        EXPECT_NE (unknown.output.find (entry), std::string::npos) << entry << "\n"
                                                                   << unknown.output;
    EXPECT_EQ (unknown.output.find_first_of ("0123456789"), std::string::npos) << unknown.output;
}

TEST_P (RenderCommandLine, FailuresNameTheFile)
{
    testing_support::writeText (folder / "not-midi.mid", "MThd but not really");
    const auto missing = (folder / "missing.wav").string();
    const auto notMidi = (folder / "not-midi.mid").string();
    const auto noMidi = (folder / "none.mid").string();

    const struct
    {
        std::string arguments, output;
        int exitCode;
    } cases[] = {
        { shellQuoted (missing) + " " + out(), "kestrune-render: could not read the input file " + missing + ": no such file\n", 1 },
        { out() + " --midi " + shellQuoted (notMidi), "kestrune-render: the MIDI file " + notMidi + " is not a Standard MIDI File\n", 1 },
        { out() + " --midi " + shellQuoted (noMidi), "kestrune-render: could not read the MIDI file " + noMidi + ": no such file\n", 1 },
        { out(), "kestrune-render: without an input file, give --length, --midi or --note to say how long to play\n", 2 },
        { in() + " " + out() + " --rate 44100",
          "kestrune-render: --rate is only for renders without an input file: " + (folder / "in.wav").string()
              + " plays at its own rate\n",
          2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = host (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_EQ (result.output, c.output);
    }
}

TEST_P (RenderCommandLine, ListShowsTheIdsNamesRangesAndPrograms)
{
    const auto result = host ("--list");
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Every parameter under the ID and name the processor defines, and every program by number.
    KestruneProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto line = "\n  " + ranged->getParameterID().toStdString() + "\t" + ranged->getName (256).toStdString() + "\t";
        EXPECT_NE (result.output.find (line), std::string::npos) << line << "\n"
                                                                 << result.output;
    }
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        const auto line = "\n  " + std::to_string (i) + "\t" + processor.getProgramName (i).toStdString() + "\n";
        EXPECT_NE (result.output.find (line), std::string::npos) << line;
    }
    EXPECT_NE (result.output.find ("\tInput\ta number from -24 to 24" + unit ("dB") + "\tdefault 0"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("\tDelay\ton or off"), std::string::npos) << result.output;

    // A parameter set by its name is the same as by its ID.
    const auto byId = testing_support::renderWithHost (KESTRUNE_RENDER, GetParam().bundle, folder / "in.wav", folder / "a.wav",
                                                       "--set output=-6 --set reverbOn=on");
    const auto byName = testing_support::renderWithHost (KESTRUNE_RENDER, GetParam().bundle, folder / "in.wav", folder / "b.wav",
                                                         "--set Output=-6 --set 'Reverb=yes'");
    ASSERT_EQ (byId.exitCode, 0) << byId.output;
    ASSERT_EQ (byName.exitCode, 0) << byName.output;
    EXPECT_EQ (byId.audio, byName.audio);
}

// A program is the plug-in's own rig of that number, with its values: the same as setting them.
// (An LV2 host lists presets in an order of its own and keeps its own copy of the control values.)
TEST_P (RenderCommandLine, ProgramsAreThePluginsOwnRigsWithTheirValues)
{
    for (const int number : { 7, 15 })
    {
        SCOPED_TRACE (number);
        const auto& rig = getFactoryRigs()[(size_t) number];
        const auto value = [] (float v) { return juce::String (v).toStdString(); };
        std::string settings = " --set input=" + value (rig.input) + " --set gate=" + value (rig.gate) + " --set boost="
                               + value (rig.boost) + " --set output=" + value (rig.output) + " --set levelMatch=on"
                               + " --set delayOn=" + (rig.delayMix > 0 ? "on" : "off") + " --set reverbOn=" + (rig.reverbMix > 0 ? "on" : "off");
        if (rig.delayMix > 0)
            settings += " --set delayTime=" + value (rig.delayTime) + " --set delayFeedback=" + value (rig.delayFeedback)
                        + " --set delayMix=" + value (rig.delayMix);
        if (rig.reverbMix > 0)
            settings += " --set reverbDecay=" + value (rig.reverbDecay) + " --set reverbMix=" + value (rig.reverbMix);

        const auto library = "KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string());
        const auto program = testing_support::renderWithHost (KESTRUNE_RENDER, GetParam().bundle, folder / "in.wav", folder / "a.wav",
                                                              "--offline --program " + std::to_string (number), library);
        const auto set = testing_support::renderWithHost (KESTRUNE_RENDER, GetParam().bundle, folder / "in.wav", folder / "b.wav",
                                                          "--offline" + settings, library);
        ASSERT_EQ (program.exitCode, 0) << program.output;
        ASSERT_EQ (set.exitCode, 0) << set.output;
        EXPECT_EQ (program.audio, set.audio);
    }
}

TEST_P (RenderCommandLine, WithoutAnInputItPlaysTheLengthOrTheMidiThenTheTail)
{
    // A tempo map: one quarter at 60 bpm, then 120 bpm; the note ends after 1.5 seconds.
    const std::vector<uint8_t> midi { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, //
                                      'M', 'T', 'r', 'k', 0, 0, 0, 28, //
                                      0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, // tempo 1 s per quarter
                                      0x00, 0x90, 0x40, 0x64, // note on
                                      0x83, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo 0.5 s per quarter
                                      0x83, 0x60, 0x80, 0x40, 0x00, // note off
                                      0x00, 0xFF, 0x2F, 0x00 };
    testing_support::writeBytes (folder / "phrase.mid", midi);
    const auto midiFile = shellQuoted ((folder / "phrase.mid").string());

    const struct
    {
        std::string options;
        double rate;
        int played; // frames before the tail
    } cases[] = {
        { "--length 0.25", 48000.0, 12000 },
        { "--length 0.25 --rate 44100 --channels 1", 44100.0, 11025 },
        { "--length 0.25 --realtime", 48000.0, 12000 },
        { "--midi " + midiFile, 48000.0, 72001 },
        { "--note E2,0.5,1.5,90 --note 64,0,0.1", 48000.0, 96001 },
        { "--midi " + midiFile + " --note C4,1,1 --set reverbOn=on --set reverbDecay=0.5", 48000.0, 96001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options);
        const auto result = host (out() + (c.options.find ("--realtime") == std::string::npos ? " --offline " : " ") + c.options
                                  + " --overwrite");
        ASSERT_EQ (result.exitCode, 0) << result.output;
        uint32_t rate = 0;
        const auto audio = testing_support::readWav (folder / "out.wav", &rate);
        EXPECT_EQ (rate, (uint32_t) c.rate);
        ASSERT_FALSE (audio.empty());

        const double tail = testing_support::reportedValue (result.output, "tail");
        ASSERT_FALSE (std::isnan (tail)) << result.output;
        EXPECT_EQ (audio[0].size(), (size_t) c.played + (size_t) std::llround (tail * c.rate));
    }
}

// An effect's echo is heard to its end, in the channels asked for, through either format: the
// same samples as the VST3 mono render, however the format lets the plug-in report its tail.
TEST_P (RenderCommandLine, EffectRendersKeepTheTailInTheChannelsAskedFor)
{
    const std::string echo = " --channels 1 --set delayOn=on";
    const auto reference = testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_VST3, folder / "in.wav", folder / "reference.wav",
                                                            echo, "KESTRUNE_LIBRARY=" + shellQuoted ((folder / "library").string()));
    ASSERT_EQ (reference.exitCode, 0) << reference.output;
    const auto result = host (in() + " " + out() + echo);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto audio = testing_support::readWav (folder / "out.wav");
    ASSERT_EQ (audio.size(), 1u) << result.output;

    const double tail = testing_support::reportedValue (result.output, "tail");
    EXPECT_GT (tail, 0.3) << result.output;
    EXPECT_EQ (audio[0].size(), 2400 + (std::size_t) std::llround (tail * 48000.0));
    float echoPeak = 0.0f;
    for (std::size_t i = 2400; i < audio[0].size(); ++i)
        echoPeak = std::max (echoPeak, std::abs (audio[0][i]));
    EXPECT_GT (echoPeak, 0.01f) << "the echo after the input";

    const auto common = std::min (audio[0].size(), reference.audio.at (0).size());
    EXPECT_TRUE (std::equal (audio[0].begin(), audio[0].begin() + (std::ptrdiff_t) common, reference.audio[0].begin()));

    // --no-tail stops with the input.
    const auto cut = host (in() + " " + out() + echo + " --no-tail");
    ASSERT_EQ (cut.exitCode, 0) << cut.output;
    EXPECT_EQ (testing_support::readWav (folder / "out.wav").at (0).size(), 2400u);
}

INSTANTIATE_TEST_SUITE_P (Formats, RenderCommandLine, testing::ValuesIn (commandLineFormats),
                          [] (const testing::TestParamInfo<CommandLineFormat>& info) { return std::string (info.param.name); });

TEST (RenderMidi, NotesAndMidiFilesBecomeOneSequenceInSamples)
{
    testing_support::TempFolder folder;
    // Type 1, two tracks: a tempo track (60 bpm, 120 bpm from the second quarter) and a note track.
    const std::vector<uint8_t> midi { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0, //
                                      'M', 'T', 'r', 'k', 0, 0, 0, 19, //
                                      0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, //
                                      0x83, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, //
                                      0x00, 0xFF, 0x2F, 0x00, //
                                      'M', 'T', 'r', 'k', 0, 0, 0, 13, //
                                      0x00, 0x91, 0x40, 0x64, // channel 2 on at 0 s
                                      0x87, 0x40, 0x81, 0x40, 0x00, // off after 960 ticks: 1.5 s
                                      0x00, 0xFF, 0x2F, 0x00 };
    testing_support::writeBytes (folder / "two-tracks.mid", midi);

    // The same pitch again exactly where the file's note ends, given first on the command line.
    const auto sequence = buildMidiSequence ({ parseNote ("E4,1.5,0.5,80"), parseNote ("C4,0,0.25") },
                                             (folder / "two-tracks.mid").string(), 1000.0);

    std::vector<std::tuple<int, int, int, bool>> notes; // time, pitch, velocity, on
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const auto& m = sequence.getEventPointer (i)->message;
        if (m.isNoteOnOrOff())
            notes.emplace_back ((int) m.getTimeStamp(), m.getNoteNumber(), m.isNoteOn() ? m.getVelocity() : 0, m.isNoteOn());
    }
    const std::vector<std::tuple<int, int, int, bool>> expected {
        { 0, 64, 100, true },
        { 0, 60, 100, true },
        { 250, 60, 0, false },
        { 1500, 64, 0, false },
        { 1500, 64, 80, true },
        { 2000, 64, 0, false },
    };
    EXPECT_EQ (notes, expected);
}

TEST (RenderMidi, NoteNamesAndNumbers)
{
    const std::pair<const char*, int> cases[] = {
        { "C4", 60 },
        { "c4", 60 },
        { "E2", 40 },
        { "F#3", 54 },
        { "Bb4", 70 },
        { "C-1", 0 },
        { "G9", 127 },
        { "0", 0 },
        { "127", 127 },
        { "128", -1 },
        { "G#9", -1 },
        { "Cb-1", -1 },
        { "H2", -1 },
        { "E", -1 },
        { "E2x", -1 },
        { "", -1 },
    };
    for (const auto& [text, pitch] : cases)
        EXPECT_EQ (parseNotePitch (text), pitch) << text;
}

/** A Standard MIDI File of three tracks, random but for its seed: clusters of events on one tick,
    the same keys struck again before they are released, note-ons of velocity 0, controllers and
    key pressure on the keys' numbers, tempo changes and time signatures in every track (several
    on one tick), running status and a system-exclusive message. */
std::vector<uint8_t> randomMidiFile (uint32_t seed, uint16_t division)
{
    std::mt19937 random (seed);
    const auto below = [&random] (int n) { return (int) (random() % (uint32_t) n); };
    std::vector<uint8_t> file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, (uint8_t) (division >> 8), (uint8_t) division };
    for (int track = 0; track < 3; ++track)
    {
        std::vector<uint8_t> events;
        for (int i = 0; i < 300; ++i)
        {
            const int delta = below (3) == 0 ? below (200) : 0;
            events.push_back ((uint8_t) ((delta >> 7) | 0x80));
            events.push_back ((uint8_t) (delta & 0x7f));
            const int key = 40 + below (4), channel = below (2);
            switch (below (9))
            {
                case 0: events.insert (events.end(), { 0xff, 0x51, 0x03, 0x07, (uint8_t) below (256), (uint8_t) below (256) }); break;
                case 1: events.insert (events.end(), { 0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08 }); break;
                case 2: events.insert (events.end(), { (uint8_t) (0xb0 | channel), (uint8_t) key, 0x40 }); break;
                case 3: events.insert (events.end(), { (uint8_t) (0xa0 | channel), (uint8_t) key, 0x20 }); break;
                case 4: events.insert (events.end(), { (uint8_t) (0x90 | channel), (uint8_t) key, 0x00 }); break;
                case 5: events.insert (events.end(), { (uint8_t) (0x80 | channel), (uint8_t) key, 0x10 }); break;
                case 6: events.insert (events.end(), { 0xf0, 0x03, 0x7d, 0x01, 0xf7 }); break;
                default: events.insert (events.end(), { (uint8_t) (0x90 | channel), (uint8_t) key, (uint8_t) (1 + below (126)), (uint8_t) below (2), (uint8_t) key, 0x50 }); break; // and one more in running status
            }
        }
        events.insert (events.end(), { 0x00, 0xff, 0x2f, 0x00 });
        file.insert (file.end(), { 'M', 'T', 'r', 'k', 0, (uint8_t) (events.size() >> 16), (uint8_t) (events.size() >> 8), (uint8_t) events.size() });
        file.insert (file.end(), events.begin(), events.end());
    }
    return file;
}

/** What kestrune-render made of a MIDI file and notes while it read them with the framework's
    MIDI file reading (its time taken grew with the square of the events). */
juce::MidiMessageSequence frameworkSequence (const std::vector<uint8_t>& bytes, const std::vector<Note>& notes, double rate)
{
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    juce::MidiFile file;
    juce::MidiMessageSequence sequence;
    if (! file.readFrom (stream))
        return sequence;
    file.convertTimestampTicksToSeconds();
    for (int t = 0; t < file.getNumTracks(); ++t)
        sequence.addSequence (*file.getTrack (t), 0.0);
    for (auto* event : sequence)
        event->message.setTimeStamp (std::round (std::max (0.0, event->message.getTimeStamp()) * rate));
    for (const auto& note : notes)
        sequence.addEvent (juce::MidiMessage::noteOff (1, note.pitch).withTimeStamp (std::round ((note.start + note.length) * rate)));
    for (const auto& note : notes)
        sequence.addEvent (juce::MidiMessage::noteOn (1, note.pitch, (juce::uint8) note.velocity).withTimeStamp (std::round (note.start * rate)));
    sequence.sort();
    sequence.updateMatchedPairs();
    return sequence;
}

// The MIDI reading takes time growing with the file's size (tests/host/ToolFileTests.cpp plays the
// large files): for any file it gives the very events the framework's reading gave, in the same
// order, on the same samples, and the blocks handed to the plug-in hold the same bytes.
TEST (RenderMidi, FilesReadAsTheFrameworkReadThemAndBlocksHoldTheSameBytes)
{
    testing_support::TempFolder folder;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& entry : fs::directory_iterator (fs::path (KESTRUNE_FAILED_INPUTS).parent_path() / "corpus" / "midi_file"))
        files.emplace_back (entry.path().filename().string(), testing_support::readBytes (entry.path()));
    for (uint32_t seed = 1; seed <= 12; ++seed)
        files.emplace_back ("seed " + std::to_string (seed), randomMidiFile (seed, seed % 3 == 0 ? (uint16_t) 0xe728 : (uint16_t) (24 * seed)));
    const std::vector<Note> notes { parseNote ("41,0,0.5"), parseNote ("41,0.25,1"), parseNote ("C4,0,0.1") };

    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE (name);
        testing_support::writeBytes (folder / "file.mid", bytes);
        const auto ours = buildMidiSequence (notes, (folder / "file.mid").string(), 44100.0);
        const auto theirs = frameworkSequence (bytes, notes, 44100.0);
        ASSERT_GT (theirs.getNumEvents(), 3);
        ASSERT_EQ (ours.getNumEvents(), theirs.getNumEvents());
        for (int i = 0; i < ours.getNumEvents(); ++i)
        {
            const auto& a = ours.getEventPointer (i)->message;
            const auto& b = theirs.getEventPointer (i)->message;
            ASSERT_EQ (a.getTimeStamp(), b.getTimeStamp()) << "event " << i;
            ASSERT_EQ (std::vector<uint8_t> (a.getRawData(), a.getRawData() + a.getRawDataSize()),
                       std::vector<uint8_t> (b.getRawData(), b.getRawData() + b.getRawDataSize()))
                << "event " << i;
        }

        // Blocks of 512 samples, filled by appending and by the framework's own insertion.
        for (int from = 0, block = 0; from < ours.getNumEvents(); ++block)
        {
            juce::MidiBuffer appended, inserted;
            for (; from < ours.getNumEvents() && ours.getEventPointer (from)->message.getTimeStamp() < (block + 1) * 512.0; ++from)
            {
                const auto& message = ours.getEventPointer (from)->message;
                appendMidiEvent (appended, message, (int) message.getTimeStamp() - block * 512);
                inserted.addEvent (message, (int) message.getTimeStamp() - block * 512);
            }
            ASSERT_EQ (appended.data, inserted.data) << "block " << block;
        }
    }
}

TEST (ToolHelp, EveryToolAnswersHelpAndVersion)
{
    const std::pair<const char*, const char*> tools[] = {
        { KESTRUNE_RENDER, "kestrune-render" },
        { KESTRUNE_MODEL_TOOL, "kestrune-model" },
        { KESTRUNE_DEMO_TOOL, "kestrune-demo" },
        { KESTRUNE_ART_TOOL, "kestrune-art" },
    };
    for (const auto& [path, name] : tools)
    {
        SCOPED_TRACE (name);
        const auto help = runCommand (shellQuoted (path) + " --help");
        EXPECT_EQ (help.exitCode, 0);
        EXPECT_EQ (help.output.rfind (std::string ("usage: ") + name, 0), 0u) << help.output;

        const auto version = runCommand (shellQuoted (path) + " --version");
        EXPECT_EQ (version.exitCode, 0);
        EXPECT_EQ (version.output, std::string (name) + " " + KESTRUNE_VERSION + "\n");
    }

    // The host's help says how to see the parameters and programs.
    EXPECT_NE (runCommand (shellQuoted (KESTRUNE_RENDER) + " --help").output.find ("--list "), std::string::npos);

    // The standalone application answers too, and without a display says so instead of crashing.
    const auto standalone = shellQuoted (KESTRUNE_STANDALONE);
    const auto standaloneVersion = runCommand ("env -u DISPLAY " + standalone + " --version");
    EXPECT_EQ (standaloneVersion.exitCode, 0);
    EXPECT_EQ (standaloneVersion.output, std::string ("Kestrune ") + KESTRUNE_VERSION + "\n");
    const auto noDisplay = runCommand ("env -u DISPLAY " + standalone);
    EXPECT_EQ (noDisplay.exitCode, 1);
    EXPECT_EQ (noDisplay.output, "Kestrune: no display to open a window on (DISPLAY is not set or cannot be opened); run it in a "
                                 "desktop session, or load the plug-in into a host\n");

    testing_support::TempFolder folder;
    testing_support::writeText (folder / "a-file", "");

    // The demo script checks its arguments before it installs or builds anything (the time limit
    // only stops a broken check from going on to build).
    const auto demoScript = "timeout 60 " + shellQuoted (KESTRUNE_DEMO_SCRIPT);
    const std::pair<std::string, std::string> demoCases[] = {
        { "99", "demo.sh: no factory rig 99 (there are 23, numbered 0 to 22)\n" },
        { "3 x", "demo.sh: no factory rig x (there are 23, numbered 0 to 22)\n" },
        { "--input " + shellQuoted ((folder / "none.wav").string()), "demo.sh: no such input file: " + (folder / "none.wav").string() + "\n" },
        { "--out " + shellQuoted ((folder / "a-file").string()), "demo.sh: --out must be a folder, and " + (folder / "a-file").string() + " is a file\n" },
    };
    for (const auto& [arguments, message] : demoCases)
    {
        const auto result = runCommand (demoScript + " " + arguments);
        EXPECT_EQ (result.exitCode, 2) << arguments;
        EXPECT_EQ (result.output, message) << arguments;
    }
    EXPECT_EQ (runCommand (demoScript + " --version").output, std::string ("demo.sh (Kestrune) ") + KESTRUNE_VERSION + "\n");

    // Every option and command a tool's help names is in the README (as a word of its own).
    const auto mentions = [] (const std::string& text, const std::string& word) {
        const auto isWordChar = [] (char c) { return std::islower ((unsigned char) c) || c == '-'; };
        for (auto at = text.find (word); at != std::string::npos; at = text.find (word, at + 1))
            if (at + word.size() == text.size() || ! isWordChar (text[at + word.size()]))
                return true;
        return false;
    };
    std::ifstream readmeFile (fs::path (KESTRUNE_DEMO_SCRIPT).parent_path().parent_path() / "README.md");
    const std::string readme { std::istreambuf_iterator<char> (readmeFile), {} };
    ASSERT_FALSE (readme.empty());
    for (const auto& [path, name] : tools)
    {
        const auto help = runCommand (shellQuoted (path) + " --help").output;
        for (std::size_t at = help.find ("--"); at != std::string::npos; at = help.find ("--", at + 2))
        {
            auto end = at + 2;
            while (end < help.size() && (std::islower ((unsigned char) help[end]) || help[end] == '-'))
                ++end;
            const auto option = help.substr (at, end - at);
            if (option.size() > 2)
                EXPECT_TRUE (mentions (readme, option)) << name << " " << option;
        }
        // The commands: the word after the tool's name on each usage line.
        for (std::size_t at = help.find (std::string (name) + " "); at != std::string::npos; at = help.find (std::string (name) + " ", at + 1))
        {
            const auto from = at + std::strlen (name) + 1;
            const auto command = help.substr (from, help.find_first_of (" \n|", from) - from);
            if (! command.empty() && std::islower ((unsigned char) command[0]))
                EXPECT_TRUE (mentions (readme, std::string (name) + " " + command)) << name << " " << command;
        }
    }

    const auto missing = (folder / "no-library").string();
    const auto check = runCommand (shellQuoted (KESTRUNE_DEMO_TOOL) + " check " + shellQuoted (missing));
    EXPECT_EQ (check.exitCode, 1);
    EXPECT_EQ (check.output,
               "kestrune-demo: no demo library at " + missing + " (no such folder; make one with: kestrune-demo library " + missing + ")\n");
}
} // namespace
