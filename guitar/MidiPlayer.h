#pragma once

// Turns one host block of MIDI into guitar playing on a guitar::Engine: every event is handled at
// its own sample position between render calls, notes are folded into the guitar's range, and the
// engine plays either lead lines (one lead note with hammer-ons, bends or slides when keys overlap,
// falling back to the previous key on release) or strummed chords, with the sustain pedal, both
// wheels and the all-notes-off controllers.
//
// Threads: audio thread only, between the bank hand-over and the copy to the outputs. Nothing here
// allocates, locks or waits. The player keeps no state of its own; everything lives in the engine.

#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include "guitar/Engine.h"

namespace guitar
{
class MidiPlayer
{
public:
    explicit MidiPlayer (Engine& engineToPlay) noexcept : engine (engineToPlay) {}

    /** Renders `numSamples` samples into out[0..numSamples), handling each event of `midi` at its
        sample position (clamped to the block). Events at one position act in buffer order. */
    void process (const juce::MidiBuffer& midi, float* out, int numSamples) noexcept;

    /** Handles one MIDI message of `numBytes` bytes at the engine's current clock. Messages too
        short for their kind, and kinds the guitar does not play, are ignored. */
    void handleMessage (const uint8_t* data, int numBytes) noexcept;

    /** `note` moved by whole octaves into the guitar's range 40..86. */
    [[nodiscard]] static int foldNote (int note) noexcept;

    /** Longest strum delay: every chord of up to all 47 notes at the widest strum (40 ms) keeps its
        exact spacing; notes chained beyond that all start at this delay. */
    static constexpr double maxStrumDelaySeconds = 2.0;

private:
    void noteOn (int note, float velocity) noexcept;
    void noteOff (int note) noexcept;
    void chordNoteOn (int note, float velocity) noexcept;
    void leadNoteOn (int note, float velocity) noexcept;
    void leadNoteOff (int note) noexcept;
    void pressPedal() noexcept;
    void releasePedal() noexcept;
    void allOff() noexcept;
    void glide (Voice& voice, int semitones, double milliseconds, int newNote) noexcept;
    void releaseHeldVoices (int note, double milliseconds) noexcept;

    Engine& engine;
};
} // namespace guitar
