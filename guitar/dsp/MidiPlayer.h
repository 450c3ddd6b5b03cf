#pragma once

// Turns one host block of MIDI into guitar playing on a guitar::Engine: every event is handled at
// its own sample position between render calls, notes are folded into the guitar's range, and the
// engine plays either lead lines (one lead note with hammer-ons, bends or slides when keys overlap,
// falling back to the previous key on release) or strummed chords, with the sustain pedal, both
// wheels and the all-notes-off controllers.
//
// The player owns the playing state: the keys held (lead mode) and the keys released under the
// pedal (chord mode), the lead note, the pedal, both wheels and the strum in progress. It acts on
// the voices only through the engine's verbs.
//
// Threads: audio thread only, between the bank hand-over and the copy to the outputs. Nothing here
// allocates, locks or waits.

#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include "guitar/dsp/Engine.h"
#include "guitar/dsp/NoteList.h"

namespace guitar
{
class MidiPlayer
{
public:
    explicit MidiPlayer (Engine& engineToPlay) noexcept : engine (engineToPlay) {}

    /** Forgets every key (both lists empty, no lead note), as after a bank switch, whose voices
        are no longer held. Pedal, wheels and strum stay. */
    void forgetKeys() noexcept;

    /** Before playing starts: forgets every key and centres the pitch wheel. The modulation wheel
        and the pedal keep their positions. */
    void prepare() noexcept;

    /** Renders `numSamples` samples into out[0..numSamples), handling each event of `midi` at its
        sample position (clamped to the block). Events at one position act in buffer order. */
    void process (const juce::MidiBuffer& midi, float* out, int numSamples) noexcept;

    /** Handles one MIDI message of `numBytes` bytes at the engine's current clock. Messages too
        short for their kind, and kinds the guitar does not play, are ignored. */
    void handleMessage (const uint8_t* data, int numBytes) noexcept;

    /** `note` moved by whole octaves into the guitar's range 40..86. */
    [[nodiscard]] static int foldNote (int note) noexcept;

    /** What the hands do now, as the engine renders it. */
    [[nodiscard]] Engine::Touch touch() const noexcept { return { pitchWheel, modWheel, lastNote }; }

    // The playing state, for tests and the editor (audio thread, or audio stopped).
    [[nodiscard]] const NoteList& getHeldNotes() const noexcept { return heldNotes; }
    [[nodiscard]] const NoteList& getSustainedNotes() const noexcept { return sustainedNotes; }
    [[nodiscard]] int getLeadNote() const noexcept { return lastNote; }
    [[nodiscard]] bool isPedalDown() const noexcept { return sustainPedal; }
    [[nodiscard]] float getPitchWheel() const noexcept { return pitchWheel; }
    [[nodiscard]] float getModWheel() const noexcept { return modWheel; }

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
    void glide (int voice, int semitones, double milliseconds, int newNote) noexcept;

    /** How the lead note changes while its voice still sounds: a key pressed over it, or its key
        lifted while others are held, falling back to the last of them. */
    enum class LeadChange
    {
        keyPressed,
        keyLifted
    };
    /** The lead voice `lead` moves to `note` as the legato style says: it glides there, or it is
        released and a legato note struck at `velocity` takes its string. */
    void moveLead (int lead, LeadChange change, int note, float velocity) noexcept;
    /** Renders n samples into out with the hands as they are. */
    void render (float* out, int n) noexcept;

    Engine& engine;

    NoteList heldNotes; // lead-mode keys down, in pressing order
    NoteList sustainedNotes; // chord-mode keys released under the pedal, each once
    int32_t lastNote = -1; // current lead note, -1 = none
    bool sustainPedal = false;
    float pitchWheel = 0.0f; // received pitch wheel -1..1
    float modWheel = 0.0f; // 0..1
    int64_t lastChordTime = 0; // engine clock of the last chord note-on, 0 = none
    int32_t chordIndex = 0; // position within the current strum
};
} // namespace guitar
