#include "guitar/dsp/MidiPlayer.h"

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

// A key pressed over the lead note that cannot glide is struck again, this much softer.
constexpr float legatoRestrikeScale = 0.9f;

// Glide times as shares of the bend time: a slide to a key pressed over the lead note, and any
// glide back to a held key when the lead key comes up (a bend to a pressed key takes the whole
// bend time).
constexpr double slideTimeShare = 0.7;
constexpr double fallBackTimeShare = 0.8;

// The widest overlaps, in semitones from the lead voice's recording, that bend up or slide.
constexpr int maxBendUp = 3;
constexpr int maxSlide = 5;

// Whole samples in `seconds`, clamped to [low, high]; a value that is no number gives `low`.
int64_t samplesIn (double seconds, double rate, int64_t low, int64_t high) noexcept
{
    const double samples = seconds * rate;
    if (! (samples >= (double) low))
        return low;
    if (samples >= (double) high)
        return high;
    return (int64_t) samples;
}

// The note of the recording a voice plays (its fretted note, not its present bent one).
int sampledNote (const Voice& voice) noexcept
{
    return openStringNote[(size_t) voice.string] + voice.fret;
}
} // namespace

void MidiPlayer::forgetKeys() noexcept
{
    heldNotes.clear();
    sustainedNotes.clear();
    lastNote = -1;
}

void MidiPlayer::prepare() noexcept
{
    forgetKeys();
    pitchWheel = 0.0f;
}

void MidiPlayer::render (float* out, int n) noexcept
{
    engine.render (out, n, touch());
}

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
        const int position = std::clamp (event.samplePosition, 0, std::max (numSamples, 0));
        if (position > done)
        {
            render (out + done, position - done);
            done = position;
        }

        handleMessage (event.data, event.numBytes);
    }

    if (done < numSamples)
        render (out + done, numSamples - done);
}

void MidiPlayer::handleMessage (const uint8_t* data, int numBytes) noexcept
{
    // Every kind the guitar plays has a status byte and two data bytes; read none beyond the end.
    if (data == nullptr || numBytes < 3)
        return;

    const int kind = data[0] & 0xf0;
    const int first = data[1];
    const int second = data[2];

    switch (kind)
    {
        case 0x90:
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
                modWheel = std::min ((float) second / 127.0f, 1.0f);
            else if (first == 64)
                second >= 64 ? pressPedal() : releasePedal();
            else if (first == 120 || first == 123)
                allOff();
            break;

        case 0xe0:
            pitchWheel = std::clamp ((float) ((second * 128 + first) - 8192) / 8192.0f, -1.0f, 1.0f);
            break;

        default:
            break;
    }
}

void MidiPlayer::noteOn (int note, float velocity) noexcept
{
    if (engine.getBank() == nullptr)
        return;

    if (engine.getSettings().mode == Engine::Mode::chords)
        chordNoteOn (note, velocity);
    else
        leadNoteOn (note, velocity);
}

void MidiPlayer::noteOff (int note) noexcept
{
    if (engine.getSettings().mode == Engine::Mode::lead)
    {
        leadNoteOff (note);
    }
    else if (sustainPedal)
    {
        // Releasing a note twice at pedal-up is the same as once, so each note is kept once.
        if (! sustainedNotes.contains (note))
            sustainedNotes.append (note);
    }
    else
    {
        engine.releaseNote (note, engine.getSettings().release);
    }
}

void MidiPlayer::chordNoteOn (int note, float velocity) noexcept
{
    const double rate = engine.getSampleRate();
    const int64_t window = samplesIn (strumWindowSeconds, rate, 0, std::numeric_limits<int32_t>::max());

    const int64_t clock = engine.getClock();
    if (lastChordTime != 0 && clock - lastChordTime <= window)
        chordIndex = std::min (chordIndex + 1, maxChordIndex);
    else
        chordIndex = 0;

    lastChordTime = clock == 0 ? 1 : clock;

    // The key is down again: the pedal sustains released keys only, so its earlier release no
    // longer waits for the pedal to come up.
    sustainedNotes.remove (note);
    engine.releaseNote (note, restruckReleaseMs);

    const int64_t maxDelay = samplesIn (maxStrumDelaySeconds, rate, 0, std::numeric_limits<int32_t>::max());
    const double delaySeconds = (double) engine.getSettings().strum * (double) chordIndex * 0.001;
    const auto delay = (int) samplesIn (delaySeconds, rate, 0, maxDelay);

    engine.start (note, velocity, Engine::Attack::picked, -1, delay);
}

void MidiPlayer::leadNoteOn (int note, float velocity) noexcept
{
    heldNotes.remove (note);
    heldNotes.append (note);

    const int lead = engine.leadVoice (lastNote);
    if (lead >= 0)
    {
        moveLead (lead, LeadChange::keyPressed, note, legatoRestrikeScale * velocity);
    }
    else
    {
        engine.releaseAll (freshNoteReleaseMs);
        engine.start (note, velocity, Engine::Attack::picked, -1, 0);
    }

    lastNote = note;
}

void MidiPlayer::leadNoteOff (int note) noexcept
{
    heldNotes.remove (note);
    if (note != lastNote)
        return;

    const int lead = engine.leadVoice (lastNote);
    if (lead < 0)
        return;

    const auto& settings = engine.getSettings();
    if (heldNotes.empty())
    {
        // Under the pedal the note keeps sounding, still held, until the pedal comes up.
        if (sustainPedal)
            return;

        engine.release (lead, settings.release);
        lastNote = -1;
        return;
    }

    const int fallBack = heldNotes.back();
    moveLead (lead, LeadChange::keyLifted, fallBack, fallBackVelocity);
    lastNote = fallBack;
}

void MidiPlayer::moveLead (int lead, LeadChange change, int note, float velocity) noexcept
{
    const auto& settings = engine.getSettings();
    const auto& voice = engine.getVoice (lead);
    const int d = note - sampledNote (voice);
    const bool pressed = change == LeadChange::keyPressed;
    bool glides = false;
    double glideMs = 0.0;

    switch (settings.legato)
    {
        case Engine::Legato::bend:
            // A bend rises only to a key pressed above the lead note, and comes down only to a
            // held key below where the bend is heading.
            glides = d >= 0 && d <= maxBendUp && (pressed ? note > lastNote : (float) d < voice.bendTarget);
            glideMs = pressed ? (double) settings.bendTime : fallBackTimeShare * settings.bendTime;
            break;
        case Engine::Legato::slide:
            glides = std::abs (d) <= maxSlide;
            glideMs = (pressed ? slideTimeShare : fallBackTimeShare) * settings.bendTime;
            break;
        case Engine::Legato::hammerOn:
            break;
    }

    if (glides)
    {
        glide (lead, d, glideMs, note);
    }
    else
    {
        const int string = voice.string;
        engine.release (lead, legatoReplaceReleaseMs);
        engine.start (note, velocity, Engine::Attack::legato, string, 0);
    }
}

void MidiPlayer::glide (int voice, int semitones, double milliseconds, int newNote) noexcept
{
    const auto length = (int32_t) samplesIn (milliseconds * 0.001, engine.getSampleRate(), 1, std::numeric_limits<int32_t>::max());
    engine.glide (voice, (float) semitones, length, newNote);
}

void MidiPlayer::pressPedal() noexcept
{
    sustainPedal = true;
}

void MidiPlayer::releasePedal() noexcept
{
    if (! sustainPedal)
        return;

    sustainPedal = false;

    const float release = engine.getSettings().release;
    for (const int note : sustainedNotes)
        engine.releaseNote (note, release);
    sustainedNotes.clear();

    if (engine.getSettings().mode == Engine::Mode::lead && heldNotes.empty())
    {
        const int lead = engine.leadVoice (lastNote);
        if (lead >= 0)
        {
            engine.release (lead, release);
            lastNote = -1;
        }
    }
}

void MidiPlayer::allOff() noexcept
{
    engine.releaseAll (allOffReleaseMs);
    heldNotes.clear();
    sustainedNotes.clear();
    lastNote = -1;
}
} // namespace guitar
