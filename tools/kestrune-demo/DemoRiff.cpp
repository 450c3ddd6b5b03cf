#include "DemoRiff.h"

#include <cmath>
#include <initializer_list>

#include "MidiFileWriter.h"

namespace demo
{
namespace
{
constexpr int ticksPerQuarter = 480;
constexpr int channel = 0;
constexpr int modulationWheel = 1, sustainPedal = 64;

int64_t at (double beat) { return (int64_t) std::lround (beat * ticksPerQuarter); }

class Riff
{
public:
    MidiFileWriter midi { ticksPerQuarter };

    void note (double on, double off, int number, int velocity)
    {
        midi.noteOn (at (on), channel, number, velocity);
        midi.noteOff (at (off), channel, number);
    }

    /** All notes at one tick, in the order given (the order the guitar strums them in). */
    void strum (double on, double off, std::initializer_list<int> notes, int velocity)
    {
        for (int n : notes)
            midi.noteOn (at (on), channel, n, velocity);
        for (int n : notes)
            midi.noteOff (at (off), channel, n);
    }

    /** The pitch wheel moved smoothly from one bend to another in `steps` events. */
    void wheel (double from, double to, int startBend, int endBend, int steps)
    {
        for (int i = 1; i <= steps; ++i)
        {
            const double u = (double) i / steps;
            midi.pitchWheel (at (from + (to - from) * u), channel, (int) std::lround (startBend + (endBend - startBend) * u));
        }
    }

    /** The modulation wheel ramped from one value to another in `steps` events. */
    void modulation (double from, double to, int startValue, int endValue, int steps)
    {
        for (int i = 1; i <= steps; ++i)
        {
            const double u = (double) i / steps;
            midi.controller (at (from + (to - from) * u), channel, modulationWheel,
                             (int) std::lround (startValue + (endValue - startValue) * u));
        }
    }
};
} // namespace

std::vector<uint8_t> demoRiff()
{
    Riff riff;
    auto& midi = riff.midi;
    midi.trackName (0, "Kestrune riff");
    midi.tempo (0, 100.0);
    midi.timeSignature (0, 4, 4);
    midi.controller (0, channel, modulationWheel, 0);
    midi.controller (0, channel, sustainPedal, 0);
    midi.pitchWheel (0, channel, 0);

    // Bar 1, blues lead: E G, then A bent up to B by the overlapping key and let down, then C bent
    // up a whole tone with the pitch wheel (range 2 semitones) and back.
    midi.programChange (0, channel, 0);
    riff.note (0.0, 0.45, 64, 92);
    riff.note (0.5, 0.95, 67, 88);
    riff.note (1.0, 2.3, 69, 100);
    riff.note (1.5, 2.1, 71, 96);
    riff.note (2.5, 3.85, 72, 104);
    riff.wheel (2.75, 3.0, 0, 8191, 8);
    riff.wheel (3.5, 3.75, 8191, 0, 8);

    // Bar 2, legato: A with hammer-ons to C and D and pull-offs back, then G and E with a hammer-on each.
    midi.programChange (at (3.95), channel, 2);
    riff.note (4.0, 5.9, 69, 100);
    riff.note (4.25, 4.5, 72, 90);
    riff.note (4.75, 5.5, 72, 90);
    riff.note (5.0, 5.25, 74, 90);
    riff.note (6.0, 6.6, 67, 96);
    riff.note (6.25, 6.5, 69, 90);
    riff.note (6.75, 7.6, 64, 96);
    riff.note (7.0, 7.25, 67, 90);

    // Bar 3, slides: E up to G and A (all within a fourth of the picked E), vibrato from the
    // modulation wheel on the A, then down through G to E.
    midi.programChange (at (7.8), channel, 3);
    riff.note (8.0, 8.6, 64, 100);
    riff.note (8.5, 9.3, 67, 96);
    riff.note (9.25, 11.1, 69, 96);
    riff.modulation (9.75, 10.5, 0, 110, 12);
    riff.modulation (11.05, 11.1, 110, 0, 1);
    riff.note (11.0, 11.45, 67, 90);
    riff.note (11.4, 11.85, 64, 90);

    // Bars 4-6, strummed chords: Am, G and C, each down on the beat and up on the off-beat of
    // beat two, then an E chord left ringing on the sustain pedal.
    midi.programChange (at (11.9), channel, 5);
    riff.strum (12.0, 13.4, { 45, 52, 57, 60, 64 }, 100);
    riff.strum (13.5, 13.95, { 64, 60, 57, 52 }, 78);
    riff.strum (14.0, 15.4, { 43, 47, 50, 55, 59, 67 }, 100);
    riff.strum (15.5, 15.95, { 67, 59, 55, 50 }, 78);
    riff.strum (16.0, 17.4, { 48, 52, 55, 60, 64 }, 100);
    riff.strum (17.5, 17.95, { 64, 60, 55, 52 }, 78);
    midi.controller (at (17.98), channel, sustainPedal, 127);
    riff.strum (18.0, 19.0, { 40, 47, 52, 56, 59, 64 }, 108);
    midi.controller (at (21.5), channel, sustainPedal, 0);

    return midi.bytes (at (22.0));
}
} // namespace demo
