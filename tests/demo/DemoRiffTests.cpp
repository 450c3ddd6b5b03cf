// The guitar's demo riff: the MIDI writer's bytes follow the Standard MIDI File format, the file the
// project keeps is exactly what `kestrune-demo riff` writes, and, read back by a small reader of our
// own, the riff plays what it promises: bends by key and by pitch wheel, hammer-ons, slides,
// vibrato from the modulation wheel and strummed chords, with the playing styles chosen in rests.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/ModelFixtures.h"

#include "tools/kestrune-demo/DemoRiff.h"
#include "tools/kestrune-demo/MidiFileWriter.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const std::filesystem::path committedRiff = std::filesystem::path (KESTRUNE_SOURCE_DIR) / "resources" / "riff" / "Kestrune riff.mid";

/** A format-0 Standard MIDI File as a sequencer reads it: running status, meta and sysex events. */
struct MidiRead
{
    int format = -1, tracks = -1, division = 0;
    struct Event
    {
        int64_t tick;
        Bytes data; // status first; meta events as FF type data (without the length)
    };
    std::vector<Event> events;
    int64_t endTick = -1; // tick of the end-of-track event
    bool endIsLast = false;

    static MidiRead parse (const Bytes& file)
    {
        MidiRead out;
        size_t at = 0;
        const auto need = [&] (size_t n) {
            if (at + n > file.size())
                throw std::runtime_error ("truncated at byte " + std::to_string (at));
        };
        const auto number = [&] (int bytes) {
            need ((size_t) bytes);
            uint32_t v = 0;
            for (int i = 0; i < bytes; ++i)
                v = (v << 8) | file[at++];
            return v;
        };
        const auto variable = [&] {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
            {
                need (1);
                const uint8_t b = file[at++];
                v = (v << 7) | (b & 0x7fu);
                if ((b & 0x80) == 0)
                    return v;
            }
            throw std::runtime_error ("variable-length number longer than four bytes");
        };
        const auto tag = [&] (const char* expected) {
            need (4);
            if (! std::equal (expected, expected + 4, file.begin() + (long) at))
                throw std::runtime_error (std::string ("no ") + expected + " chunk");
            at += 4;
        };

        tag ("MThd");
        if (number (4) != 6)
            throw std::runtime_error ("header length is not 6");
        out.format = (int) number (2);
        out.tracks = (int) number (2);
        out.division = (int) number (2);
        tag ("MTrk");
        const size_t length = number (4);
        if (at + length != file.size())
            throw std::runtime_error ("track length does not end the file");

        int64_t tick = 0;
        uint8_t running = 0;
        while (at < file.size())
        {
            if (out.endTick >= 0)
                throw std::runtime_error ("events after the end of the track");
            tick += variable();
            need (1);
            uint8_t status = file[at];
            if (status < 0x80)
            {
                if (running == 0)
                    throw std::runtime_error ("data byte without a status");
                status = running;
            }
            else
                ++at;

            Event event { tick, { status } };
            if (status == 0xff)
            {
                need (1);
                event.data.push_back (file[at++]);
                const auto size = variable();
                need (size);
                event.data.insert (event.data.end(), file.begin() + (long) at, file.begin() + (long) (at + size));
                at += size;
                if (event.data[1] == 0x2f)
                    out.endTick = tick;
            }
            else if (status == 0xf0 || status == 0xf7)
            {
                const auto size = variable();
                need (size);
                at += size;
            }
            else
            {
                running = status;
                const size_t size = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2;
                need (size);
                for (size_t i = 0; i < size; ++i)
                    if (file[at] >= 0x80)
                        throw std::runtime_error ("status byte inside a message");
                    else
                        event.data.push_back (file[at++]);
            }
            out.events.push_back (std::move (event));
        }
        out.endIsLast = out.endTick >= 0;
        return out;
    }
};

TEST (MidiFileWriter, DeltaTimesAreVariableLengthNumbers)
{
    // Each row: the gap before a program change, and the bytes that must encode it.
    const std::pair<int64_t, Bytes> rows[] = {
        { 0, { 0x00 } },
        { 0x7f, { 0x7f } },
        { 0x80, { 0x81, 0x00 } },
        { 0x2000, { 0xc0, 0x00 } },
        { 0x3fff, { 0xff, 0x7f } },
        { 0x4000, { 0x81, 0x80, 0x00 } },
        { 0x0fffffff, { 0xff, 0xff, 0xff, 0x7f } },
    };
    for (const auto& [gap, encoded] : rows)
    {
        demo::MidiFileWriter writer (96);
        writer.programChange (gap, 2, 5);
        const auto bytes = writer.bytes (0);
        Bytes expected { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k' };
        Bytes track = encoded;
        track.insert (track.end(), { 0xc2, 0x05, 0x00, 0xff, 0x2f, 0x00 });
        expected.insert (expected.end(), { 0, 0, 0, (uint8_t) track.size() });
        expected.insert (expected.end(), track.begin(), track.end());
        EXPECT_EQ (bytes, expected) << "gap " << gap;
    }
}

TEST (MidiFileWriter, EventsAreTimeOrderedAndKeepTheirOrderWithinATick)
{
    demo::MidiFileWriter writer (480);
    writer.noteOff (960, 0, 60);
    writer.noteOn (0, 0, 60, 100);
    writer.pitchWheel (480, 0, 8191);
    writer.noteOn (960, 0, 62, 90); // after the note-off at the same tick, as added
    writer.tempo (0, 120.0);

    const auto read = MidiRead::parse (writer.bytes (1920));
    ASSERT_EQ (read.events.size(), 6u);
    const std::vector<std::pair<int64_t, Bytes>> expected {
        { 0, { 0x90, 60, 100 } },
        { 0, { 0xff, 0x51, 0x07, 0xa1, 0x20 } },
        { 480, { 0xe0, 0x7f, 0x7f } },
        { 960, { 0x80, 60, 64 } },
        { 960, { 0x90, 62, 90 } },
        { 1920, { 0xff, 0x2f } },
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (read.events[i].tick, expected[i].first) << i;
        EXPECT_EQ (read.events[i].data, expected[i].second) << i;
    }
}

TEST (DemoRiff, TheCommittedFileIsWhatTheToolWrites)
{
    testing_support::TempFolder folder;
    const auto written = folder / "riff.mid";
    const auto run = testing_support::runCommand (testing_support::shellQuoted (KESTRUNE_DEMO) + " riff "
                                                  + testing_support::shellQuoted (written.string()));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto committed = testing_support::readBytes (committedRiff);
    ASSERT_FALSE (committed.empty()) << committedRiff;
    EXPECT_EQ (testing_support::readBytes (written), committed) << "run `kestrune-demo riff` to update " << committedRiff;
}

/** The riff read back, in seconds, with each note's span. */
struct Riff
{
    struct Note
    {
        int number, velocity;
        double on, off;
        int program; // the program in force when it started
    };
    std::vector<Note> notes;
    std::vector<std::pair<double, int>> programs, wheel, modulation, pedal;
    double length = 0.0;

    explicit Riff (const MidiRead& read)
    {
        double secondsPerTick = 0.5 / read.division;
        double now = 0.0;
        int64_t lastTick = 0;
        int program = -1;
        std::map<int, size_t> sounding;
        for (const auto& e : read.events)
        {
            now += (double) (e.tick - lastTick) * secondsPerTick;
            lastTick = e.tick;
            const int kind = e.data[0] & 0xf0;
            if (e.data[0] == 0xff && e.data[1] == 0x51)
                secondsPerTick = ((e.data[2] << 16) | (e.data[3] << 8) | e.data[4]) * 1.0e-6 / read.division;
            else if (kind == 0x90 && e.data[2] > 0)
            {
                EXPECT_FALSE (sounding.contains (e.data[1])) << "note " << (int) e.data[1] << " struck twice at " << now;
                sounding[e.data[1]] = notes.size();
                notes.push_back ({ e.data[1], e.data[2], now, -1.0, program });
            }
            else if (kind == 0x80 || kind == 0x90)
            {
                if (const auto it = sounding.find (e.data[1]); it != sounding.end())
                {
                    notes[it->second].off = now;
                    sounding.erase (it);
                }
            }
            else if (kind == 0xc0)
                programs.emplace_back (now, program = e.data[1]);
            else if (kind == 0xe0)
                wheel.emplace_back (now, (e.data[2] << 7 | e.data[1]) - 8192);
            else if (kind == 0xb0 && e.data[1] == 1)
                modulation.emplace_back (now, e.data[2]);
            else if (kind == 0xb0 && e.data[1] == 64)
                pedal.emplace_back (now, e.data[2]);
        }
        length = now;
        EXPECT_TRUE (sounding.empty()) << "notes left hanging";
    }

    std::vector<Note> notesOf (int program) const
    {
        std::vector<Note> out;
        std::copy_if (notes.begin(), notes.end(), std::back_inserter (out), [&] (const Note& n) { return n.program == program; });
        return out;
    }

    /** Pairs of notes of a program where the second starts while the first is still held. */
    std::vector<std::pair<Note, Note>> overlaps (int program) const
    {
        const auto list = notesOf (program);
        std::vector<std::pair<Note, Note>> out;
        for (const auto& a : list)
            for (const auto& b : list)
                if (a.on < b.on && b.on < a.off)
                    out.emplace_back (a, b);
        return out;
    }
};

TEST (DemoRiff, FileIsAFormatZeroTrackAtOneHundredBeatsPerMinute)
{
    const auto read = MidiRead::parse (testing_support::readBytes (committedRiff));
    EXPECT_EQ (read.format, 0);
    EXPECT_EQ (read.tracks, 1);
    EXPECT_EQ (read.division, 480);
    EXPECT_TRUE (read.endIsLast);
    // tempo (600000 microseconds a beat) is the first thing a sequencer sees, before any note
    const auto tempo = std::find_if (read.events.begin(), read.events.end(), [] (const auto& e) { return e.data[0] == 0xff && e.data[1] == 0x51; });
    ASSERT_NE (tempo, read.events.end());
    EXPECT_EQ (tempo->tick, 0);
    EXPECT_EQ (tempo->data, (Bytes { 0xff, 0x51, 0x09, 0x27, 0xc0 }));
    EXPECT_LT (tempo - read.events.begin(), std::find_if (read.events.begin(), read.events.end(), [] (const auto& e) { return (e.data[0] & 0xf0) == 0x90; })
                                                - read.events.begin());
}

TEST (DemoRiff, PlaysBendsHammerOnsSlidesVibratoAndStrums)
{
    const Riff riff (MidiRead::parse (testing_support::readBytes (committedRiff)));
    EXPECT_GE (riff.length, 10.0);
    EXPECT_LE (riff.length, 15.0);

    // Styles: blues lead (bends), shred legato (hammer-ons), slide lead, open chords; each chosen in a rest.
    std::vector<int> programs;
    for (const auto& [time, program] : riff.programs)
    {
        programs.push_back (program);
        for (const auto& n : riff.notes)
            EXPECT_FALSE (n.on < time && time < n.off) << "program " << program << " changes under note " << n.number;
    }
    EXPECT_EQ (programs, (std::vector<int> { 0, 2, 3, 5 }));

    for (const auto& n : riff.notes)
    {
        EXPECT_GE (n.number, 40);
        EXPECT_LE (n.number, 86);
        EXPECT_GT (n.off, n.on);
    }

    // Bends: in the blues style a key pressed 1..3 semitones above a held one; the pitch wheel goes
    // up at least a semitone (at a 2-semitone range) while a note sounds, and comes back to centre.
    const auto bends = riff.overlaps (0);
    EXPECT_TRUE (std::any_of (bends.begin(), bends.end(), [] (const auto& p) { return p.second.number - p.first.number >= 1 && p.second.number - p.first.number <= 3; }));
    const auto highest = std::max_element (riff.wheel.begin(), riff.wheel.end(), [] (auto a, auto b) { return a.second < b.second; });
    ASSERT_NE (highest, riff.wheel.end());
    EXPECT_GE (highest->second, 4096);
    EXPECT_TRUE (std::any_of (riff.notes.begin(), riff.notes.end(), [&] (const auto& n) { return n.on < highest->first && highest->first < n.off; }));
    EXPECT_EQ (riff.wheel.back().second, 0);

    // Hammer-ons and pull-offs: overlapping keys in the legato style, some more than 3 semitones apart.
    const auto legato = riff.overlaps (2);
    EXPECT_GE (legato.size(), 4u);
    EXPECT_TRUE (std::any_of (legato.begin(), legato.end(), [] (const auto& p) { return p.second.number - p.first.number > 3; }));

    // Slides: every overlap in the slide style stays within a fourth of the phrase's picked note
    // (beyond that the guitar picks a new note instead of sliding), both up and down.
    const auto slides = riff.overlaps (3);
    ASSERT_FALSE (slides.empty());
    const int picked = riff.notesOf (3).front().number;
    std::set<int> directions;
    for (const auto& [from, to] : slides)
    {
        EXPECT_LE (std::abs (to.number - picked), 5) << to.number;
        directions.insert (to.number > from.number ? 1 : -1);
    }
    EXPECT_EQ (directions.size(), 2u);

    // Vibrato: the modulation wheel rises high while a slide-style note is held, and ends at 0.
    const auto deepest = std::max_element (riff.modulation.begin(), riff.modulation.end(), [] (auto a, auto b) { return a.second < b.second; });
    ASSERT_NE (deepest, riff.modulation.end());
    EXPECT_GE (deepest->second, 100);
    EXPECT_EQ (riff.modulation.back().second, 0);

    // Strums: chords of four or more notes struck at one instant, in string order, down (low to high)
    // and up (high to low); the last one is held by the sustain pedal, which is let go at the end.
    std::map<double, std::vector<int>> strums;
    for (const auto& n : riff.notesOf (5))
        strums[n.on].push_back (n.number);
    int down = 0, up = 0;
    for (const auto& [time, chord] : strums)
    {
        EXPECT_GE (chord.size(), 4u) << "at " << time;
        down += std::is_sorted (chord.begin(), chord.end()) ? 1 : 0;
        up += std::is_sorted (chord.rbegin(), chord.rend()) ? 1 : 0;
    }
    EXPECT_EQ (down + up, (int) strums.size());
    EXPECT_GE (down, 3);
    EXPECT_GE (up, 3);
    ASSERT_EQ (riff.pedal.size(), 3u); // cleared at the start, pressed, released
    EXPECT_GE (riff.pedal[1].second, 64);
    EXPECT_LT (riff.pedal[1].first, strums.rbegin()->first);
    EXPECT_LT (riff.pedal[2].second, 64);
    EXPECT_GT (riff.pedal[2].first, riff.notes.back().off);
}
} // namespace
