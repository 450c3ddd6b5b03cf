#include "NoteList.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "RenderFailure.h"

bool parseNumber (const std::string& text, double& value)
{
    const auto* begin = text.data();
    const auto* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto result = std::from_chars (begin, end, value);
    return ! text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite (value);
}

bool parseInteger (const std::string& text, int& value)
{
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars (text.data(), end, value);
    return ! text.empty() && result.ec == std::errc() && result.ptr == end;
}

int parseNotePitch (const std::string& text)
{
    int number = 0;
    if (parseInteger (text, number))
        return number >= 0 && number <= 127 ? number : -1;

    // A name: letter, optional sharp or flat, octave (C4 = 60, C-1 = 0).
    static constexpr int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // A B C D E F G
    if (text.empty())
        return -1;
    const char letter = (char) (text[0] >= 'a' && text[0] <= 'g' ? text[0] - 'a' + 'A' : text[0]);
    if (letter < 'A' || letter > 'G')
        return -1;

    int pitch = semitones[letter - 'A'];
    std::size_t at = 1;
    if (at < text.size() && (text[at] == '#' || text[at] == 'b'))
        pitch += text[at++] == '#' ? 1 : -1;

    int octave = 0;
    if (! parseInteger (text.substr (at), octave) || octave < -1 || octave > 9)
        return -1;

    pitch += (octave + 1) * 12;
    return pitch >= 0 && pitch <= 127 ? pitch : -1;
}

Note parseNote (const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;)
    {
        const auto comma = text.find (',', from);
        fields.push_back (text.substr (from, comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }

    const auto bad = [&text] (const std::string& what) -> Note {
        refuse ("--note " + text + ": " + what
                + "; a note is NOTE,START,LENGTH[,VELOCITY] (NOTE 0-127 or a name like E2, F#3, Bb4; START and "
                  "LENGTH in seconds; VELOCITY 1-127)");
    };

    if (fields.size() < 3 || fields.size() > 4)
        return bad ("expected 3 or 4 fields separated by commas");

    Note note;
    note.pitch = parseNotePitch (fields[0]);
    if (note.pitch < 0)
        return bad ("\"" + fields[0] + "\" is not a note");
    if (! parseNumber (fields[1], note.start) || note.start < 0.0 || note.start > 3600.0)
        return bad ("the start \"" + fields[1] + "\" is not a time from 0 to 3600 seconds");
    if (! parseNumber (fields[2], note.length) || note.length <= 0.0 || note.length > 3600.0)
        return bad ("the length \"" + fields[2] + "\" is not a time above 0 and up to 3600 seconds");
    if (fields.size() == 4 && (! parseInteger (fields[3], note.velocity) || note.velocity < 1 || note.velocity > 127))
        return bad ("the velocity \"" + fields[3] + "\" is not a whole number from 1 to 127");
    return note;
}

juce::int64 lastMidiFrame (double rate)
{
    return (juce::int64) std::numeric_limits<int>::max() - (juce::int64) std::ceil (61.0 * rate) - 1;
}

juce::MidiMessageSequence readMidiFile (const void* data, size_t size, const std::string& name, double rate)
{
    juce::MemoryInputStream stream (data, size, false);
    juce::MidiFile midi;
    if (! midi.readFrom (stream))
        fail ("the MIDI file " + name + " is not a Standard MIDI File");

    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence sequence;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        sequence.addSequence (*midi.getTrack (t), 0.0);

    // Checked in seconds, before anything becomes a sample position.
    const double lastSecond = (double) lastMidiFrame (rate) / rate;
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const double at = sequence.getEventPointer (i)->message.getTimeStamp();
        if (! (at <= lastSecond))
        {
            const auto seconds = [] (double s) { return juce::String (s, 1).toStdString() + " s"; };
            fail ("the MIDI file " + name + " has events at " + seconds (at) + ", beyond the " + seconds (lastSecond)
                  + " kestrune-render can render at " + juce::String (rate).toStdString() + " Hz (2^31 frames, less a minute of tail)");
        }
    }

    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        auto& message = sequence.getEventPointer (i)->message;
        message.setTimeStamp (std::round (std::max (0.0, message.getTimeStamp()) * rate));
    }
    return sequence;
}

juce::MidiMessageSequence buildMidiSequence (const std::vector<Note>& notes, const std::string& midiFile, double rate)
{
    juce::MidiMessageSequence sequence;

    if (! midiFile.empty())
    {
        // A Standard MIDI File is small; anything else of that name is not one.
        constexpr std::uintmax_t maxBytes = 64u << 20;
        std::error_code error;
        const std::filesystem::path path (midiFile);
        if (! std::filesystem::is_regular_file (path, error))
            fail ("the MIDI file " + midiFile + " does not exist or is not a file");
        if (std::filesystem::file_size (path, error) > maxBytes)
            fail ("the MIDI file " + midiFile + " is larger than 64 MB");

        juce::MemoryBlock bytes;
        juce::File file (juce::String::fromUTF8 (midiFile.c_str()));
        if (! file.loadFileAsData (bytes))
            fail ("could not read the MIDI file " + midiFile);
        sequence = readMidiFile (bytes.getData(), bytes.getSize(), midiFile, rate);
    }

    // Note-offs go in before note-ons and the sort keeps that order at equal times, so that a note
    // repeated back to back sounds again.
    const double lastSecond = (double) lastMidiFrame (rate) / rate;
    for (const auto& note : notes)
        if (note.start + note.length > lastSecond)
            refuse ("--note: a note ending at " + juce::String (note.start + note.length, 1).toStdString() + " s is beyond the "
                    + juce::String (lastSecond, 1).toStdString() + " s kestrune-render can render at "
                    + juce::String (rate).toStdString() + " Hz");
    for (const auto& note : notes)
        sequence.addEvent (juce::MidiMessage::noteOff (1, note.pitch).withTimeStamp (std::round ((note.start + note.length) * rate)));
    for (const auto& note : notes)
        sequence.addEvent (
            juce::MidiMessage::noteOn (1, note.pitch, (juce::uint8) note.velocity).withTimeStamp (std::round (note.start * rate)));

    sequence.sort();
    sequence.updateMatchedPairs();
    return sequence;
}
