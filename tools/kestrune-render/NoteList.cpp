#include "NoteList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "RenderFailure.h"

#include "io/InputFile.h"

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

namespace
{
using Events = std::vector<juce::MidiMessage>;

/** A note-off put before every note-on whose key (channel and note) is still down from an earlier
    note-on: the framework's updateMatchedPairs() in one pass. (It searches ahead of every note-on
    and inserts into the middle of its list, which takes time growing with the square of the
    events.) The same events in the same order, time stamps included. */
Events withMatchingNoteOffs (Events events)
{
    Events result;
    result.reserve (events.size());
    std::vector<bool> down (16 * 256, false);
    for (auto& message : events)
    {
        const auto key = [&message] { return (std::size_t) (message.getChannel() - 1) * 256 + (std::size_t) message.getNoteNumber(); };
        if (message.isNoteOn())
        {
            if (down[key()])
                result.push_back (juce::MidiMessage::noteOff (message.getChannel(), message.getNoteNumber()).withTimeStamp (message.getTimeStamp()));
            down[key()] = true;
        }
        else if (message.isNoteOff() && message.getChannel() > 0)
            down[key()] = false;
        result.push_back (std::move (message));
    }
    return result;
}

/** Big-endian values from the front of the bytes, as the framework's file reader takes them. */
template <typename Value>
bool take (const std::uint8_t*& data, std::size_t& remaining, Value& value)
{
    if (remaining < sizeof (Value))
        return false;
    value = 0;
    for (std::size_t i = 0; i < sizeof (Value); ++i)
        value = (Value) ((value << 8) | data[i]);
    data += sizeof (Value);
    remaining -= sizeof (Value);
    return true;
}

constexpr std::uint32_t fourCc (const char (&text)[5])
{
    return ((std::uint32_t) (std::uint8_t) text[0] << 24) | ((std::uint32_t) (std::uint8_t) text[1] << 16)
           | ((std::uint32_t) (std::uint8_t) text[2] << 8) | (std::uint32_t) (std::uint8_t) text[3];
}

#if JUCE_VERSION >= 0x080002
/** The events [from, to) of one tick as the framework (from 8.0.2) orders them: from the start, the
    first note-on changes places with the last note-off of its key after it, and so on from the
    place after it, until a note-on has no such note-off. The framework searches the tick for each
    one; here the note-ons' places and each key's note-offs are kept in order, so a tick of many
    events takes time growing with their number. */
void putNoteOffsFirst (std::vector<juce::MidiMessage>& events, std::size_t from, std::size_t to)
{
    const auto keyOf = [] (const juce::MidiMessage& m) { return (m.getChannel() << 8) | m.getNoteNumber(); };
    std::set<std::size_t> noteOns;
    std::map<int, std::vector<std::size_t>> noteOffs; // each key's, in order
    for (auto i = from; i < to; ++i)
    {
        if (events[i].isNoteOn())
            noteOns.insert (i);
        else if (events[i].isNoteOff())
            noteOffs[keyOf (events[i])].push_back (i);
    }

    for (auto at = from; ! noteOns.empty();)
    {
        const auto first = noteOns.lower_bound (at);
        if (first == noteOns.end())
            return;
        const auto on = *first;
        auto& offs = noteOffs[keyOf (events[on])];
        if (offs.empty() || offs.back() <= on)
            return;
        const auto off = offs.back();
        offs.pop_back();
        std::swap (events[on], events[off]);
        noteOns.erase (first);
        noteOns.insert (off);
        at = on + 1;
    }
}
#endif

/** One track's events in ticks, as the framework reads a track: running status, the events in
    file order, then note-offs before note-ons at the same tick, then the matching note-offs. */
Events readTrack (const std::uint8_t* data, int size)
{
    Events events;
    double time = 0;
    std::uint8_t lastStatusByte = 0;
    while (size > 0)
    {
        const auto delay = juce::MidiMessage::readVariableLengthValue (data, size);
        if (! delay.isValid())
            break;
        data += delay.bytesUsed;
        size -= delay.bytesUsed;
        time += delay.value;
        if (size <= 0)
            break;

        int used = 0;
        juce::MidiMessage message (data, size, used, lastStatusByte, time);
        if (used <= 0)
            break;
        size -= used;
        data += used;
        if ((message.getRawData()[0] & 0xf0) != 0xf0)
            lastStatusByte = message.getRawData()[0];
        events.push_back (std::move (message));
    }

    // The events of one tick in the framework's order: note-offs ahead of note-ons.
#if JUCE_VERSION >= 0x080002
    for (std::size_t from = 0; from < events.size();)
    {
        auto to = from;
        while (to < events.size() && events[to].getTimeStamp() == events[from].getTimeStamp())
            ++to;
        putNoteOffsFirst (events, from, to);
        from = to;
    }
#else
    std::stable_sort (events.begin(), events.end(), [] (const juce::MidiMessage& a, const juce::MidiMessage& b) {
        const auto t1 = a.getTimeStamp(), t2 = b.getTimeStamp();
        if (t1 < t2)
            return true;
        if (t2 < t1)
            return false;
        return a.isNoteOff() && b.isNoteOn();
    });
#endif
    return withMatchingNoteOffs (std::move (events));
}

/** Ticks to seconds through the tempo map, with the framework's arithmetic (the same bits), in
    time growing with the events rather than with events times tempo changes: the map's running
    sums are taken once, at each tick where the map changes, and every event finds its place by
    binary search. */
class TempoMap
{
public:
    TempoMap (const std::vector<Events>& tracks, int ticksPerQuarter) : tickLength (1.0 / ticksPerQuarter)
    {
        // Tempo changes first, then time signatures, each in track order: the order in which the
        // framework gathers them (time signatures only mark where its sums are taken).
        Events marks;
        for (const auto kind : { &juce::MidiMessage::isTempoMetaEvent, &juce::MidiMessage::isTimeSignatureMetaEvent })
            for (const auto& track : tracks)
                for (const auto& message : track)
                    if ((message.*kind)())
                        marks.push_back (message);
        std::stable_sort (marks.begin(), marks.end(),
                          [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });

        double lastTime = 0, correctedTime = 0, secondsPerTick = 0.5 * tickLength;
        for (std::size_t i = 0; i < marks.size(); ++i)
        {
            const auto eventTime = marks[i].getTimeStamp();
            correctedTime += (eventTime - lastTime) * secondsPerTick;
            lastTime = eventTime;
            for (; i < marks.size() && marks[i].getTimeStamp() == eventTime; ++i)
                if (marks[i].isTempoMetaEvent())
                    secondsPerTick = tickLength * marks[i].getTempoSecondsPerQuarterNote();
            --i;
            steps.push_back ({ eventTime, correctedTime, secondsPerTick });
        }
    }

    double seconds (double ticks) const
    {
        // The last step before the event (a change on the event's own tick counts from the next).
        const auto after = std::lower_bound (steps.begin(), steps.end(), ticks, [] (const Step& step, double t) { return step.ticks < t; });
        if (after == steps.begin())
            return 0.0 + (ticks - 0.0) * (0.5 * tickLength);
        const auto& step = *(after - 1);
        return step.seconds + (ticks - step.ticks) * step.secondsPerTick;
    }

private:
    struct Step
    {
        double ticks, seconds, secondsPerTick;
    };
    double tickLength;
    std::vector<Step> steps;
};

/** A framework sequence of events already in time order: each is appended (the sequence's own
    insertion searches back from its end, and finds its place at once). */
juce::MidiMessageSequence sequenceOf (const Events& events)
{
    juce::MidiMessageSequence sequence;
    for (const auto& message : events)
        sequence.addEvent (message);
    return sequence;
}

std::vector<juce::MidiMessage> readEvents (const void* data, size_t size, const std::string& name, double rate)
{
    const auto notMidi = [&name] { fail ("the MIDI file " + name + " is not a Standard MIDI File"); };

    // The header, as the framework reads it: "MThd" (also inside a RIFF wrapper), its length, the
    // type, the number of tracks and the time division.
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    std::size_t remaining = size;
    std::uint32_t chunk = 0, length = 0;
    std::uint16_t type = 0, trackCount = 0, division = 0;
    if (! take (bytes, remaining, chunk))
        notMidi();
    if (chunk != fourCc ("MThd"))
    {
        bool found = false;
        for (int i = 0; chunk == fourCc ("RIFF") && i < 8 && ! found; ++i)
        {
            if (! take (bytes, remaining, chunk))
                notMidi();
            found = chunk == fourCc ("MThd");
        }
        if (! found)
            notMidi();
    }
    if (! take (bytes, remaining, length) || length > remaining || ! take (bytes, remaining, type) || type > 2
        || ! take (bytes, remaining, trackCount) || (type == 0 && trackCount != 1) || ! take (bytes, remaining, division))
        notMidi();

    // A time division of 0 ticks, or SMPTE frames no clock has, gives no time at all.
    const auto timeFormat = (short) division;
    if (timeFormat == 0)
        fail ("the MIDI file " + name + " has a time division of 0 ticks per quarter note, which gives its events no time");
    if (timeFormat < 0)
    {
        const int frames = -(timeFormat >> 8), ticksPerFrame = timeFormat & 0xff;
        if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || ticksPerFrame == 0)
            fail ("the MIDI file " + name + " has a malformed SMPTE time division (" + std::to_string (frames) + " frames a second, "
                  + std::to_string (ticksPerFrame) + " ticks a frame): SMPTE time counts 24, 25, 29 or 30 frames a second and at least one tick a frame");
    }

    std::vector<Events> tracks;
    for (int track = 0; track < (short) trackCount; ++track)
    {
        std::uint32_t chunkSize = 0;
        if (! take (bytes, remaining, chunk) || ! take (bytes, remaining, chunkSize) || remaining < chunkSize)
            notMidi();
        if (chunk == fourCc ("MTrk"))
            tracks.push_back (readTrack (bytes, (int) chunkSize));
        remaining -= chunkSize;
        bytes += chunkSize;
    }
    if (remaining != 0)
        notMidi();

    // Every track in seconds, then all of them in time order, each track's events after those of
    // the tracks before it at the same time.
    Events events;
    if (timeFormat > 0)
    {
        const TempoMap tempo (tracks, timeFormat & 0x7fff);
        for (auto& track : tracks)
            for (auto& message : track)
                message.setTimeStamp (tempo.seconds (message.getTimeStamp()));
    }
    else
    {
        const double ticksPerSecond = (double) (-(timeFormat >> 8) * (timeFormat & 0xff));
        for (auto& track : tracks)
            for (auto& message : track)
                message.setTimeStamp (message.getTimeStamp() / ticksPerSecond);
    }
    for (auto& track : tracks)
        for (auto& message : track)
            events.push_back (std::move (message));
    std::stable_sort (events.begin(), events.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });

    // Checked in seconds, before anything becomes a sample position.
    const double lastSecond = (double) lastMidiFrame (rate) / rate;
    for (const auto& message : events)
    {
        const double at = message.getTimeStamp();
        if (! (at <= lastSecond))
        {
            const auto seconds = [] (double s) { return juce::String (s, 1).toStdString() + " s"; };
            fail ("the MIDI file " + name + " has events at " + seconds (at) + ", beyond the " + seconds (lastSecond)
                  + " kestrune-render can render at " + juce::String (rate).toStdString() + " Hz (2^31 frames, less a minute of tail)");
        }
    }

    for (auto& message : events)
        message.setTimeStamp (std::round (std::max (0.0, message.getTimeStamp()) * rate));
    return events;
}
} // namespace

juce::MidiMessageSequence readMidiFile (const void* data, size_t size, const std::string& name, double rate)
{
    return sequenceOf (readEvents (data, size, name, rate));
}

juce::MidiMessageSequence buildMidiSequence (const std::vector<Note>& notes, const std::string& midiFile, double rate)
{
    Events events;

    if (! midiFile.empty())
    {
        // A Standard MIDI File is small; anything else of that name is not one.
        constexpr std::uint64_t maxBytes = 64u << 20;
        const auto file = InputFile::open (midiFile, maxBytes);
        std::vector<char> bytes;
        if (! file.isOpen())
            fail ("could not read the MIDI file " + midiFile + ": " + file.describe());
        if (! file.readAll (bytes))
            fail ("could not read the MIDI file " + midiFile + ": it cannot be read to its end");
        events = readEvents (bytes.data(), bytes.size(), midiFile, rate);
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
        events.push_back (juce::MidiMessage::noteOff (1, note.pitch).withTimeStamp (std::round ((note.start + note.length) * rate)));
    for (const auto& note : notes)
        events.push_back (juce::MidiMessage::noteOn (1, note.pitch, (juce::uint8) note.velocity).withTimeStamp (std::round (note.start * rate)));

    std::stable_sort (events.begin(), events.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });
    return sequenceOf (withMatchingNoteOffs (std::move (events)));
}

void appendMidiEvent (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sample)
{
    // The framework's addEvent() searches the buffer from its start for every event; events in
    // time order only need appending. The event's bytes are the ones addEvent() makes (of a buffer
    // holding nothing else), and a buffer's data is its events one after another.
    thread_local juce::MidiBuffer one;
    one.clear();
    one.addEvent (message, sample);
    buffer.data.addArray (one.data.getRawDataPointer(), one.data.size());
}
