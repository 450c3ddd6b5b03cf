#pragma once

// A Standard MIDI File writer, small and exact: format 0 (one track), a fixed division in ticks per
// quarter note, channel messages and the few meta events a sequencer shows (track name, tempo,
// time signature). Events at the same tick keep the order they were added in.

#include <cstdint>
#include <string>
#include <vector>

namespace demo
{
class MidiFileWriter
{
public:
    /** ticksPerQuarter: 1 .. 32767. */
    explicit MidiFileWriter (int ticksPerQuarter);

    [[nodiscard]] int ticksPerQuarter() const { return division; }

    // Meta events.
    void trackName (int64_t tick, const std::string& name);
    void tempo (int64_t tick, double beatsPerMinute);
    void timeSignature (int64_t tick, int numerator, int denominator);

    // Channel messages; channel 0 .. 15, data values are clamped to their ranges.
    void noteOn (int64_t tick, int channel, int note, int velocity);
    void noteOff (int64_t tick, int channel, int note);
    void controller (int64_t tick, int channel, int number, int value);
    void programChange (int64_t tick, int channel, int program);
    /** bend: -8192 (down) .. 8191 (up), 0 = centre. */
    void pitchWheel (int64_t tick, int channel, int bend);

    /** The whole file; the track ends at `endTick` or at its last event, whichever is later. */
    [[nodiscard]] std::vector<uint8_t> bytes (int64_t endTick) const;

private:
    struct Event
    {
        int64_t tick;
        std::vector<uint8_t> data; // status byte first; meta events as FF type length data
    };

    void add (int64_t tick, std::vector<uint8_t> data);

    int division;
    std::vector<Event> events;
};
} // namespace demo
