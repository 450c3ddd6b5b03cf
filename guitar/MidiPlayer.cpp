/*
 * Plays a block of MIDI on the engine, rendering the audio between events so that each message
 * takes effect at its own sample. Notes are folded into the guitar's range, then handled by mode:
 * chords start a voice per key, staggered as a strum, while lead keeps one line that glides or
 * re-attacks as keys overlap. Held keys, pedalled notes and the last lead note live in the engine,
 * and note-on, note-off and pedal-up all depend on them agreeing.
 */
#include "guitar/MidiPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace guitar
{
namespace
{
// Release times, in milliseconds.
constexpr double restruckReleaseMs = 10.0;
constexpr double legatoReplaceReleaseMs = 12.0;
constexpr double freshNoteReleaseMs = 25.0;
constexpr double allOffReleaseMs = 30.0;

// Note-ons chained within this time of each other form one strum.
constexpr double strumWindowSeconds = 0.003;

// A strum position past this would only pile notes onto the longest delay; stops the count short
// of overflowing.
constexpr int32_t maxChordIndex = 1 << 20;

// Velocity of the key a lead line falls back to.
constexpr float fallBackVelocity = 0.7f;

// Whole samples in `seconds`, clamped to [low, high]; a value that is no number gives `low`.
int64_t samplesIn (double seconds, double rate, int64_t low, int64_t high) noexcept
{
    const double samples = seconds * rate;
    if (! (samples >= (double) low))
        return low;
    // Tested before the cast, because converting a double too large for int64_t is undefined.
    if (samples >= (double) high)
        return high;
    return (int64_t) samples;
}

// The voice's pitch without any bend. A glide changes `voice.note` but not this, so bend distances
// are counted from here.
int sampledFret (const Voice& voice) noexcept
{
    return openStringNote[(size_t) voice.string] + voice.fret;
}
} // namespace

// Moves a note by whole octaves, rounding the count up: 12 below the lowest note gives 23 / 12 = 1
// octave, 13 below gives 24 / 12 = 2. Note-on and note-off both fold, so a key's release finds the
// note it started.
int MidiPlayer::foldNote (int note) noexcept
{
    if (note < lowestNote)
        return note + 12 * ((lowestNote - note + 11) / 12);
    if (note > highestNote)
        return note - 12 * ((note - highestNote + 11) / 12);
    return note;
}

void MidiPlayer::process (const juce::MidiBuffer& midi, float* out, int numSamples) noexcept
{
    int done = 0;

    for (const auto event : midi)
    {
        // Events outside the block are moved to its edge. With events at 100 and 300 in a block of
        // 512, the pieces rendered are 100, 200 and 212 samples long.
        const int position = std::clamp (event.samplePosition, 0, std::max (numSamples, 0));
        if (position > done)
        {
            engine.render (out + done, position - done);
            done = position;
        }

        handleMessage (event.data, event.numBytes);
    }

    if (done < numSamples)
        engine.render (out + done, numSamples - done);
}

void MidiPlayer::handleMessage (const uint8_t* data, int numBytes) noexcept
{
    // Every kind the guitar plays has a status byte and two data bytes; read none beyond the end.
    if (data == nullptr || numBytes < 3)
        return;

    // The channel bits are dropped, so all channels play the same guitar.
    const int kind = data[0] & 0xf0;
    const int first = data[1];
    const int second = data[2];

    switch (kind)
    {
        case 0x90:
            // In MIDI a note-on with velocity 0 means note-off.
            if (second > 0)
                noteOn (foldNote (first), (float) second / 127.0f);
            else
                noteOff (foldNote (first));
            break;

        case 0x80:
            noteOff (foldNote (first));
            break;

        case 0xb0:
            if (first == 1)
                engine.modWheel = std::min ((float) second / 127.0f, 1.0f);
            else if (first == 64)
                second >= 64 ? pressPedal() : releasePedal();
            else if (first == 120 || first == 123)
                allOff();
            break;

        case 0xe0:
            // The first data byte holds the low seven bits: 64 and 0 make 8192, the centre, which
            // gives 0.
            engine.wheelTarget = std::clamp ((float) ((second * 128 + first) - 8192) / 8192.0f, -1.0f, 1.0f);
            break;

        default:
            break;
    }
}

void MidiPlayer::noteOn (int note, float velocity) noexcept
{
    // Without a bank the key is not recorded as held either, so a lead line cannot fall back to it
    // later.
    if (engine.getBank() == nullptr)
        return;

    if (engine.mode == Engine::Mode::chords)
        chordNoteOn (note, velocity);
    else
        leadNoteOn (note, velocity);
}

void MidiPlayer::noteOff (int note) noexcept
{
    if (engine.mode == Engine::Mode::lead)
    {
        leadNoteOff (note);
    }
    else if (engine.sustainPedal)
    {
        // Releasing a note twice at pedal-up is the same as once, so each note is kept once.
        if (! engine.sustainedNotes.contains (note))
            engine.sustainedNotes.append (note);
    }
    else
    {
        releaseHeldVoices (note, engine.release);
    }
}

void MidiPlayer::chordNoteOn (int note, float velocity) noexcept
{
    const double rate = engine.getSampleRate();
    const int64_t window = samplesIn (strumWindowSeconds, rate, 0, std::numeric_limits<int32_t>::max());

    // Each note is compared with the one before, not with the first of the strum. At 48 kHz the
    // window is 144 samples, so notes at 1000, 1100 and 1200 get indices 0, 1 and 2.
    if (engine.lastChordTime != 0 && engine.clock - engine.lastChordTime <= window)
        engine.chordIndex = std::min (engine.chordIndex + 1, maxChordIndex);
    else
        engine.chordIndex = 0;

    // Zero stands for no chord note yet, so a note at clock 0 is stored as 1.
    engine.lastChordTime = engine.clock == 0 ? 1 : engine.clock;

    // The key is down again: the pedal sustains released keys only, so its earlier release no
    // longer waits for the pedal to come up.
    engine.sustainedNotes.remove (note);
    // Done before the new voice starts, so that matching by note cannot release that one too.
    releaseHeldVoices (note, restruckReleaseMs);

    const int64_t maxDelay = samplesIn (maxStrumDelaySeconds, rate, 0, std::numeric_limits<int32_t>::max());
    // With a strum of 10 ms the fourth note, index 3, waits 30 ms.
    const double delaySeconds = (double) engine.strum * (double) engine.chordIndex * 0.001;
    const auto delay = (int) samplesIn (delaySeconds, rate, 0, maxDelay);

    engine.startVoice (note, velocity, Engine::Attack::picked, -1, delay);
}

void MidiPlayer::leadNoteOn (int note, float velocity) noexcept
{
    // Removing first keeps each key in the list once, with the newest last, where `leadNoteOff`
    // looks for its fallback.
    engine.heldNotes.remove (note);
    engine.heldNotes.append (note);

    if (auto* lead = engine.leadVoice())
    {
        // Counted from the fret, not from the bent pitch: a voice fretted at 60 and bent to 62 has
        // d = 4 for a new note 64, too far for a bend.
        const int d = note - sampledFret (*lead);
        bool glides = false;
        double glideMs = engine.bendTime;

        switch (engine.legato)
        {
            case Engine::Legato::bend:
                // Bends only go up from the last note, to at most 3 semitones above the fret;
                // other notes get a new legato voice.
                glides = note > engine.lastNote && d >= 0 && d <= 3.01;
                break;
            case Engine::Legato::slide:
                // Slides go up to 5 semitones either way, in 70% of the bend time: 112 ms for 160.
                glides = std::abs (d) <= 5.01;
                glideMs = 0.7 * engine.bendTime;
                break;
            case Engine::Legato::hammerOn:
                break;
        }

        if (glides)
        {
            glide (*lead, d, glideMs, note);
        }
        else
        {
            // Read before the calls below, so the new voice gets the same string whatever they do
            // to the old one.
            const int string = lead->string;
            engine.releaseVoice (*lead, legatoReplaceReleaseMs);
            engine.startVoice (note, 0.9f * velocity, Engine::Attack::legato, string, 0);
        }
    }
    else
    {
        for (auto& voice : engine.voices)
            if (voice.active)
                engine.releaseVoice (voice, freshNoteReleaseMs);

        engine.startVoice (note, velocity, Engine::Attack::picked, -1, 0);
    }

    engine.lastNote = note;
}

void MidiPlayer::leadNoteOff (int note) noexcept
{
    engine.heldNotes.remove (note);
    // Letting go of a key that is not the sounding one only takes it off the held list.
    if (note != engine.lastNote)
        return;

    auto* lead = engine.leadVoice();
    if (lead == nullptr)
        return;

    if (engine.heldNotes.empty())
    {
        // Under the pedal the note keeps sounding, still held, until the pedal comes up.
        if (engine.sustainPedal)
            return;

        engine.releaseVoice (*lead, engine.release);
        engine.lastNote = -1;
        return;
    }

    const int fallBack = engine.heldNotes.back();
    const int d = fallBack - sampledFret (*lead);
    bool glides = false;

    switch (engine.legato)
    {
        case Engine::Legato::bend:
            // Falls back only to a lower bend on the same fret: fretted at 60 and bent to 62,
            // letting go of 62 with 60 held gives d = 0, below the target of 2, so it glides down.
            // A held 59 gives -1 and starts a new voice.
            glides = d >= -0.01 && d <= 3.01 && (float) d < lead->bendTarget;
            break;
        case Engine::Legato::slide:
            glides = std::abs (d) <= 5.01;
            break;
        case Engine::Legato::hammerOn:
            break;
    }

    if (glides)
    {
        glide (*lead, d, 0.8 * engine.bendTime, fallBack);
    }
    else
    {
        const int string = lead->string;
        engine.releaseVoice (*lead, legatoReplaceReleaseMs);
        engine.startVoice (fallBack, fallBackVelocity, Engine::Attack::legato, string, 0);
    }

    engine.lastNote = fallBack;
}

void MidiPlayer::glide (Voice& voice, int semitones, double milliseconds, int newNote) noexcept
{
    // At least one sample, so the length is never zero, and at most what int32_t can hold.
    const auto length = (int32_t) samplesIn (milliseconds * 0.001, engine.getSampleRate(), 1, std::numeric_limits<int32_t>::max());
    // Starting from the present bend keeps the pitch continuous when one glide interrupts another.
    voice.bendStart = voice.bendNow;
    voice.bendTarget = (float) semitones;
    voice.bendLength = length;
    voice.bendLeft = length;
    voice.note = newNote;
}

void MidiPlayer::releaseHeldVoices (int note, double milliseconds) noexcept
{
    for (auto& voice : engine.voices)
        if (voice.active && voice.held && voice.note == note)
            engine.releaseVoice (voice, milliseconds);
}

void MidiPlayer::pressPedal() noexcept
{
    engine.sustainPedal = true;
}

void MidiPlayer::releasePedal() noexcept
{
    // Further pedal values below 64 change nothing once the pedal is up.
    if (! engine.sustainPedal)
        return;

    engine.sustainPedal = false;

    // Runs in either mode, since chord notes may have been stored before a switch to lead.
    for (const int note : engine.sustainedNotes)
        releaseHeldVoices (note, engine.release);
    engine.sustainedNotes.clear();

    // Ends the lead note that `leadNoteOff` left sounding under the pedal; while a key is still
    // held the line goes on.
    if (engine.mode == Engine::Mode::lead && engine.heldNotes.empty())
    {
        if (auto* lead = engine.leadVoice())
        {
            engine.releaseVoice (*lead, engine.release);
            engine.lastNote = -1;
        }
    }
}

void MidiPlayer::allOff() noexcept
{
    for (auto& voice : engine.voices)
        if (voice.active)
            engine.releaseVoice (voice, allOffReleaseMs);

    // Keys left in these lists would be fallen back to, or released again, later. The pedal flag
    // stays as it is.
    engine.heldNotes.clear();
    engine.sustainedNotes.clear();
    engine.lastNote = -1;
}
} // namespace guitar
