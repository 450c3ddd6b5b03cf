/*
 * Collects MIDI events as ready-made message bytes and serialises them into one file image. The
 * public methods encode a message and pass it to add, which stores it with its absolute tick, so
 * calls may come in any time order. bytes sorts a copy, turns absolute ticks into deltas and puts
 * the header in front. Because it changes no state, more events can be added afterwards and bytes
 * called again.
 */
#include "MidiFileWriter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace demo
{
namespace
{
uint8_t dataByte (int value) { return (uint8_t) std::clamp (value, 0, 127); }

uint8_t status (int kind, int channel) { return (uint8_t) (kind | std::clamp (channel, 0, 15)); }

void putBigEndian (std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back ((uint8_t) (value >> (8 * i)));
}

/** A variable-length quantity: seven bits per byte, most significant first, high bit = more. */
void putVariableLength (std::vector<uint8_t>& out, uint32_t value)
{
    // A 32-bit value needs at most five groups of seven bits. They are collected lowest first and
    // written out in reverse: 200 gives 0x48 then 0x01, and leaves as 0x81 0x48.
    uint8_t groups[5];
    int count = 0;
    // Testing after the first pass makes zero produce one byte, 0x00, instead of none.
    do
    {
        groups[count++] = (uint8_t) (value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back ((uint8_t) (groups[--count] | 0x80));
    out.push_back (groups[0]);
}
} // namespace

// The upper limit keeps the top bit of the 16-bit division field clear; a set bit would mean SMPTE
// time instead of ticks per quarter.
MidiFileWriter::MidiFileWriter (int ticksPerQuarter) : division (std::clamp (ticksPerQuarter, 1, 32767)) {}

void MidiFileWriter::add (int64_t tick, std::vector<uint8_t> data)
{
    events.push_back ({ std::max<int64_t> (0, tick), std::move (data) });
}

void MidiFileWriter::trackName (int64_t tick, const std::string& name)
{
    std::vector<uint8_t> data { 0xff, 0x03 };
    putVariableLength (data, (uint32_t) name.size());
    data.insert (data.end(), name.begin(), name.end());
    add (tick, std::move (data));
}

void MidiFileWriter::tempo (int64_t tick, double beatsPerMinute)
{
    // The file stores microseconds per quarter note, so 120 beats per minute becomes 500000. The
    // upper clamp is the largest value that fits the three bytes, reached below about 3.6 beats
    // per minute.
    const auto microseconds = (uint32_t) std::clamp (std::lround (60.0e6 / beatsPerMinute), 1L, 0xffffffL);
    std::vector<uint8_t> data { 0xff, 0x51, 0x03 };
    putBigEndian (data, microseconds, 3);
    add (tick, std::move (data));
}

void MidiFileWriter::timeSignature (int64_t tick, int numerator, int denominator)
{
    // The denominator is stored as a power of two: 8 gives 3. A value in between rounds up, so 6
    // is also written as 3, and the power stops at 7.
    uint8_t power = 0;
    while ((1 << power) < denominator && power < 7)
        ++power;
    // 24 MIDI clocks per metronome click, eight 32nd notes per quarter
    add (tick, { 0xff, 0x58, 0x04, dataByte (numerator), power, 24, 8 });
}

void MidiFileWriter::noteOn (int64_t tick, int channel, int note, int velocity)
{
    // Velocity starts at 1 because a note-on with velocity 0 is read as a note-off.
    add (tick, { status (0x90, channel), dataByte (note), (uint8_t) std::clamp (velocity, 1, 127) });
}

void MidiFileWriter::noteOff (int64_t tick, int channel, int note)
{
    add (tick, { status (0x80, channel), dataByte (note), 64 });
}

void MidiFileWriter::controller (int64_t tick, int channel, int number, int value)
{
    add (tick, { status (0xb0, channel), dataByte (number), dataByte (value) });
}

void MidiFileWriter::programChange (int64_t tick, int channel, int program)
{
    add (tick, { status (0xc0, channel), dataByte (program) });
}

void MidiFileWriter::pitchWheel (int64_t tick, int channel, int bend)
{
    // The signed bend is shifted to 0 .. 16383 and split into two 7-bit halves, low half first.
    // Centre becomes 8192, sent as 0x00 0x40.
    const int value = std::clamp (bend, -8192, 8191) + 8192;
    add (tick, { status (0xe0, channel), (uint8_t) (value & 0x7f), (uint8_t) (value >> 7) });
}

std::vector<uint8_t> MidiFileWriter::bytes (int64_t endTick) const
{
    auto ordered = events;
    // Stability matters: events at one tick must keep the order they were added in, for example a
    // program change ahead of its note.
    std::stable_sort (ordered.begin(), ordered.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });

    std::vector<uint8_t> track;
    int64_t now = 0;
    for (const auto& event : ordered)
    {
        // 0x0fffffff is the largest delta that four variable-length bytes can hold, the limit of
        // the file format.
        if (event.tick - now > 0x0fffffff)
            throw std::runtime_error ("MIDI event too far from the previous one");
        putVariableLength (track, (uint32_t) (event.tick - now));
        track.insert (track.end(), event.data.begin(), event.data.end());
        now = event.tick;
    }
    // An endTick before the last event gives a negative distance, which is clamped to 0 so that
    // the track ends right at that event.
    putVariableLength (track, (uint32_t) std::clamp<int64_t> (endTick - now, 0, 0x0fffffff));
    track.insert (track.end(), { 0xff, 0x2f, 0x00 }); // end of track

    std::vector<uint8_t> out { 'M', 'T', 'h', 'd' };
    putBigEndian (out, 6, 4);
    putBigEndian (out, 0, 2); // format 0
    putBigEndian (out, 1, 2); // one track
    putBigEndian (out, (uint32_t) division, 2);
    out.insert (out.end(), { 'M', 'T', 'r', 'k' });
    // The chunk length comes before its data, which is why the track is built in its own buffer
    // first.
    putBigEndian (out, (uint32_t) track.size(), 4);
    out.insert (out.end(), track.begin(), track.end());
    return out;
}
} // namespace demo
