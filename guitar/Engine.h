#pragma once

// The guitar's sound generator: 14 voices, each playing one recorded note of one string and fret
// from the current SampleBank, pitch-shifted by glides, vibrato, the pitch wheel and a small random
// detune. It picks the string and fret a guitarist's hand would take, steals voices when all are
// busy, mixes the voices into one mono buffer (palm mute, tone low-pass, fades and releases) and
// publishes for the editor which fret sounds on each string and how far the lead note is bent.
//
// Threads: everything here belongs to the audio thread, except displayFret and displayBend, which
// the editor may read from any thread. The processor writes the parameter fields at the start of
// every block; the MIDI playing logic (MidiPlayer) reads and writes voices, note lists, wheels and
// pedal directly between render calls. No call allocates, locks or frees.
//
// The processor's part: prepare (rate) when preparing to play (a refused rate keeps the previous
// one); setBank at each bank hand-over; at the start of every block the twelve parameter fields
// in engine units (mode and legato as enums, palm mute and tone 0..1, times in ms, volume in dB);
// then MidiPlayer::process renders the block. The editor polls displayFret and displayBend.

#include <array>
#include <atomic>
#include <cstdint>

#include "guitar/Fretboard.h"
#include "guitar/NoteList.h"
#include "guitar/SampleBank.h"
#include "guitar/Voice.h"

namespace guitar
{
class Engine
{
public:
    static constexpr int numVoices = 14;
    /** The rate every recording of a bank is taken to have. */
    static constexpr double recordingRate = 48000.0;
    /** A recording must be longer than this (in samples) to be played. */
    static constexpr std::size_t minSampleLength = 4800;

    enum class Mode : int32_t
    {
        lead = 0,
        chords = 1
    };

    /** What overlapping keys do in lead mode. */
    enum class Legato : int32_t
    {
        hammerOn = 0,
        bend = 1,
        slide = 2
    };

    /** A picked note, or a legato one that skips the pick attack and fades in over 8 ms. */
    enum class Attack
    {
        picked,
        legato
    };

    Engine() noexcept;
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    /** Sets the host sample rate and silences everything: every voice inactive, both note lists
        emptied, no lead note, wheels centred, the display cleared. Hand position, modulation wheel,
        pedal, clock and random state keep their values. A rate that is not a finite positive number
        is refused: nothing changes and false is returned. [audio thread, processing stopped] */
    [[nodiscard]] bool prepare (double hostSampleRate) noexcept;

    /** Switches to `newBank`: both note lists emptied, no lead note, and new notes play on the new
        bank. Voices sounding on the old bank fade out on it over `bankFadeMs` (so that a pickup
        change does not cut them off in one sample), and those still waiting to be strummed are
        dropped; while they fade, fadingBank() names the old bank. Switching to null silences every
        voice at once, and voices still fading from an earlier switch stop at once. The caller keeps a
        bank alive while the engine plays it or fadingBank() names it. [audio thread] */
    void setBank (const SampleBank* newBank) noexcept;

    /** The bank that voices still fade out on after a switch, or null once they are silent. */
    [[nodiscard]] const SampleBank* fadingBank() const noexcept { return oldBank; }

    /** How long voices on a bank that was switched away from take to fade out. */
    static constexpr double bankFadeMs = 5.0;

    /** Chooses a string and fret for `note`, takes (or steals) a voice and starts it.
        `velocity` 0..1; `preferredString` 0..5 or -1 for none; `delaySamples` postpones the sound
        (strummed chords). Does nothing without a bank or a playable string. */
    void startVoice (int note, float velocity, Attack attack, int preferredString, int delaySamples) noexcept;

    /** Overwrites out[0..n) with the mix of every voice over n samples and advances the clock by n.
        Without a bank it writes silence and leaves voices and display alone. */
    void render (float* out, int n) noexcept;

    /** The first voice that is active, held and plays lastNote, or null. */
    [[nodiscard]] Voice* leadVoice() noexcept;

    /** Publishes displayFret and displayBend. */
    void updateDisplay() noexcept;

    /** Releases `voice` over `milliseconds`: it loses its held flag, and its release step becomes
        the faster of its own and the one that fades it out over that time. */
    void releaseVoice (Voice& voice, double milliseconds) noexcept;

    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    /** Read-position step of an unbent note: the recordings' rate over the host's. */
    [[nodiscard]] double getPitchRatio() const noexcept { return pitchRatio; }
    [[nodiscard]] const SampleBank* getBank() const noexcept { return bank; }
    [[nodiscard]] uint32_t getRandomState() const noexcept { return rngState; }

    // For the editor, any thread: fret sounding on each string (-1 = silent) and the lead bend
    // plus the wheel bend in semitones.
    std::array<std::atomic<int32_t>, numStrings> displayFret;
    std::atomic<float> displayBend { 0.0f };

    std::array<Voice, numVoices> voices {};

    // Parameters, written by the processor at the start of each block (defaults as the host's).
    Mode mode = Mode::lead;
    Legato legato = Legato::bend;
    float bendTime = 160.0f; ///< glide time, ms
    float vibDepth = 35.0f; ///< cents
    float vibRate = 5.4f; ///< Hz
    float vibDelay = 350.0f; ///< vibrato onset, ms
    float mute = 0.0f; ///< palm mute 0..1
    float release = 80.0f; ///< key-release time, ms
    float strum = 10.0f; ///< strum spacing, ms
    float tone = 1.0f; ///< 0..1
    float volume = 0.0f; ///< dB
    float wheelRange = 2.0f; ///< pitch-wheel range, semitones

    // Playing state, kept by the MIDI playing logic.
    NoteList heldNotes; ///< lead-mode keys down, in pressing order
    int32_t lastNote = -1; ///< current lead note, -1 = none
    float handPosition = 7.0f; ///< lowest fret of the four-fret hand window
    float wheelNow = 0.0f; ///< smoothed pitch wheel -1..1
    float wheelTarget = 0.0f; ///< received pitch wheel -1..1
    float modWheel = 0.0f; ///< 0..1
    bool sustainPedal = false;
    NoteList sustainedNotes; ///< chord-mode notes released under the pedal, each once
    int64_t clock = 0; ///< samples rendered since construction
    int64_t lastChordTime = 0; ///< clock of the last chord note-on, 0 = none
    int32_t chordIndex = 0; ///< position within the current strum

private:
    void silenceAll() noexcept;
    [[nodiscard]] bool readsFrom (const Voice& voice, const SampleBank& from) const noexcept;
    [[nodiscard]] float nextRandom() noexcept;
    /** Samples rendered per pass: the wheel, the mix and each voice's per-sample values live on
        the stack. */
    static constexpr int chunkSize = 128;

    // Rendering one voice into the mix over a chunk: its pitch (glide, vibrato, wheel and detune
    // as read-position steps), the recording read at those steps (Catmull-Rom, with the fade-out
    // at its end), then its envelopes (fade-in, palm mute, tone, release) and gain into the mix.
    void renderVoice (Voice& voice, float* sum, const float* wheelSemitones, int n) noexcept;
    void pitchSteps (Voice& voice, const float* wheelSemitones, int m, double* step) noexcept;
    int readRecording (Voice& voice, const double* step, int m, float* y) noexcept;
    bool shapeAndMix (Voice& voice, const float* y, int live, float* mix) noexcept;

    const SampleBank* bank = nullptr;
    const SampleBank* oldBank = nullptr; // voices still fading out on it
    double sampleRate = recordingRate;
    double pitchRatio = 1.0;
    uint32_t rngState = 0x1234567u;

    // Per-render constants shared by renderVoice.
    struct BlockConstants
    {
        float muteDecay;
        bool muteOn, toneOn;
        float toneCoef;
        float vibAmount;
        double vibOnset, vibRampScale, vibPhaseStep, wanderCycles;
    };
    BlockConstants block {};
};
} // namespace guitar
