#pragma once

// Notes to play through an instrument: given on the command line (--note) and read from Standard
// MIDI Files (--midi), merged into one MIDI sequence timed in samples.

#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

struct Note
{
    int pitch = 60; // MIDI note number 0-127
    double start = 0.0; // seconds
    double length = 0.5; // seconds
    int velocity = 100; // 1-127
};

/** Reads "NOTE,START,LENGTH[,VELOCITY]": NOTE a MIDI number 0-127 or a name (C4 = 60, sharps
    with # and flats with b: E2, F#3, Bb4), START and LENGTH in seconds (START >= 0, LENGTH > 0),
    VELOCITY 1-127 (default 100). Throws RenderFailure naming the text and what is accepted. */
[[nodiscard]] Note parseNote (const std::string& text);

/** A MIDI note number from a number or a note name, or -1. */
[[nodiscard]] int parseNotePitch (const std::string& text);

/** The latest sample a MIDI event may fall on: a render's frames are counted in ints, and the
    plug-in's tail (at most a minute) and one second after the last event follow it. */
[[nodiscard]] juce::int64 lastMidiFrame (double rate);

/** A Standard MIDI File's bytes (all tracks, its tempo map) as one sequence with time stamps in
    samples at `rate`: the events, times and order the framework's MidiFile reading gives (with its
    matching note-offs), in time and memory growing with the file's size. Throws RenderFailure
    naming `name` when the bytes are not a Standard MIDI File, when its time division gives no
    time (0 ticks, or SMPTE frames no clock has), or when an event lies beyond lastMidiFrame (rate). */
[[nodiscard]] juce::MidiMessageSequence readMidiFile (const void* data, size_t size, const std::string& name, double rate);

/** The notes and the MIDI file (all tracks, its tempo map) as one sequence on channel 1 for the
    notes, with time stamps in samples at `rate`. The file is opened through io/InputFile (a
    regular file of at most 64 MiB). Throws RenderFailure naming the MIDI file when it cannot be
    read. */
[[nodiscard]] juce::MidiMessageSequence buildMidiSequence (const std::vector<Note>& notes, const std::string& midiFile,
                                                           double rate);

/** Adds `message` at `sample` to a buffer whose events all lie at or before `sample`, in constant
    time: the same buffer as buffer.addEvent (message, sample), which searches from the start. */
void appendMidiEvent (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sample);

/** A strict decimal number: the whole text, finite. */
[[nodiscard]] bool parseNumber (const std::string& text, double& value);
[[nodiscard]] bool parseInteger (const std::string& text, int& value);
