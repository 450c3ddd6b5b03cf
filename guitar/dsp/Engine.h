#pragma once

// The guitar's sound generator: 14 voices, each playing one recorded note of one string and fret
// from the current SampleBank, pitch-shifted by glides, vibrato, the pitch wheel and a small random
// detune. It picks the string and fret a guitarist's hand would take and steals voices when all are
// busy (guitar/dsp/Fingering.h), mixes the voices into one mono buffer (palm mute, tone low-pass, fades
// and releases: guitar/dsp/VoiceLoops.h) and publishes for the editor which fret sounds on each string
// and how far the lead note is bent.
//
// Who owns what: the engine owns its voices, the bank it plays, its clock, its hand position and
// its random generator. The processor hands it one Settings value per block (from the parameter
// table), prepares it and switches its bank. The MIDI playing logic (MidiPlayer) owns the playing
// state (keys held and sustained, the lead note, pedal, wheels, strum) and acts on voices only
// through the verbs below (start, glide, release, silence), passing what its hands do (Touch) to
// render.
//
// Threads: everything here belongs to the audio thread, except displayFret and displayBend, which
// the editor may read from any thread. No call allocates, locks or frees.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include "guitar/dsp/Fretboard.h"
#include "guitar/dsp/SampleBank.h"
#include "guitar/dsp/Voice.h"
#include "guitar/dsp/VoiceLoops.h"

namespace guitar
{
class Engine
{
public:
    static constexpr int numVoices = 14;
    /** The rate every recording of a bank is taken to have. */
    static constexpr double recordingRate = 48000.0;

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

    /** The parameters of one block, in engine units (palm mute and tone 0..1, times in ms, volume
        in dB). The defaults are the plug-in's parameters' defaults too (its rows read them from
        here), but for the volume: the engine plays at 0 dB, the plug-in starts lower. */
    struct Settings
    {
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
    };

    /** What the player's hands do now: the pitch wheel (-1..1, smoothed here), the modulation
        wheel (0..1) and the lead note whose bend the display shows (-1 = none). */
    struct Touch
    {
        float pitchWheel = 0.0f;
        float modWheel = 0.0f;
        int32_t leadNote = -1;
    };

    Engine() noexcept;
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    /** Sets the host sample rate and silences everything: every voice inactive, the smoothed wheel
        centred, the display cleared. Hand position, clock and random state keep their values. A
        rate that is not a finite positive number is refused: nothing changes and false is
        returned. [audio thread, processing stopped] */
    [[nodiscard]] bool prepare (double hostSampleRate) noexcept;

    /** Switches to `newBank`: new notes play on it. Voices sounding on the old bank fade out on it
        over `bankFadeMs` (so that a pickup change does not cut them off in one sample), and those
        still waiting to be strummed are dropped; voices started at or after the clock `keepFrom`
        (notes played while the new bank was on its way) play on to their end on the old bank
        instead. While voices sound on the old bank, fadingBank() names it. Switching to the bank
        in use changes nothing; switching to null silences every voice at once, and voices still
        on the bank before stop at once. The caller keeps a bank alive while the engine plays it or
        fadingBank() names it. */
    void setBank (const SampleBank* newBank, int64_t keepFrom = std::numeric_limits<int64_t>::max()) noexcept;

    /** The bank that voices still fade out on after a switch, or null once they are silent. */
    [[nodiscard]] const SampleBank* fadingBank() const noexcept { return oldBank; }

    /** How long voices on a bank that was switched away from take to fade out. */
    static constexpr double bankFadeMs = 5.0;

    /** The parameters from now on (the processor's, once per block). */
    void setSettings (const Settings& newSettings) noexcept { settings = newSettings; }
    [[nodiscard]] const Settings& getSettings() const noexcept { return settings; }

    //==============================================================================
    // The verbs the MIDI playing logic acts through.

    /** Chooses a string and fret for `note`, takes (or steals) a voice and starts it.
        `velocity` 0..1; `preferredString` 0..5 or -1 for none; `delaySamples` postpones the sound
        (strummed chords). Does nothing without a bank or a playable string. */
    void start (int note, float velocity, Attack attack, int preferredString, int delaySamples) noexcept;

    /** Glides voice `index` from its present bend to `semitones` above its recording over
        `lengthSamples` (at least 1), smoothstep-shaped; it stands for `newNote` from now on. */
    void glide (int index, float semitones, int32_t lengthSamples, int newNote) noexcept;

    /** Releases voice `index` over `milliseconds`: it loses its held flag, and its release step
        becomes the faster of its own and the one that fades it out over that time. */
    void release (int index, double milliseconds) noexcept;
    /** Releases every active voice that is held and plays `note`. */
    void releaseNote (int note, double milliseconds) noexcept;
    /** Releases every active voice, held or not. */
    void releaseAll (double milliseconds) noexcept;
    /** Every voice stops at once. */
    void silence() noexcept;

    /** Overwrites out[0..n) with the mix of every voice over n samples and advances the clock by n.
        Without a bank it writes silence and leaves voices and display alone. */
    void render (float* out, int n, const Touch& touch) noexcept;
    /** As above with the hands at rest (wheels centred, no lead note). */
    void render (float* out, int n) noexcept { render (out, n, Touch {}); }

    /** The index of the first voice that is active, held and plays `leadNote`, or -1. */
    [[nodiscard]] int leadVoice (int leadNote) const noexcept;

    /** Publishes displayFret and displayBend, with the bend of `leadNote`'s voice. */
    void updateDisplay (int leadNote) noexcept;

    //==============================================================================
    [[nodiscard]] const std::array<Voice, numVoices>& getVoices() const noexcept { return voices; }
    [[nodiscard]] const Voice& getVoice (int index) const noexcept { return voices[(size_t) index]; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    /** Read-position step of an unbent note: the recordings' rate over the host's. */
    [[nodiscard]] double getPitchRatio() const noexcept { return pitchRatio; }
    [[nodiscard]] const SampleBank* getBank() const noexcept { return bank; }
    [[nodiscard]] uint32_t getRandomState() const noexcept { return rngState; }
    /** Samples rendered since construction. */
    [[nodiscard]] int64_t getClock() const noexcept { return clock; }
    /** The smoothed pitch wheel, -1..1. */
    [[nodiscard]] float getWheel() const noexcept { return wheelNow; }

    /** Runs the voice loops built for `isa` from now on (every build gives the same bits; the
        engine starts with the widest this processor runs). Returns false and changes nothing when
        the processor does not run them, or this build has none for it. For tests and benches. */
    [[nodiscard]] bool useInstructionSet (cpu::Isa isa) noexcept;
    [[nodiscard]] cpu::Isa getInstructionSet() const noexcept { return isa; }

    /** The lowest fret of the four-fret hand window; notes move it as a hand moves. */
    [[nodiscard]] float getHandPosition() const noexcept { return handPosition; }

    // For the editor, any thread: fret sounding on each string (-1 = silent) and the lead bend
    // plus the wheel bend in semitones.
    std::array<std::atomic<int32_t>, numStrings> displayFret;
    std::atomic<float> displayBend { 0.0f };

private:
    // White-box tests and benches reach the private state through it (tests/guitar/EngineProbe.h).
    friend struct EngineProbe;

    void silenceAll() noexcept;
    void releaseVoice (Voice& voice, double milliseconds) noexcept;
    [[nodiscard]] bool readsFrom (const Voice& voice, const SampleBank& from) const noexcept;
    [[nodiscard]] float nextRandom() noexcept;

    std::array<Voice, numVoices> voices {};
    Settings settings;
    const SampleBank* bank = nullptr;
    const SampleBank* oldBank = nullptr; // voices still fading out on it
    int64_t clock = 0; // samples rendered since construction
    float handPosition = 7.0f; // lowest fret of the four-fret hand window
    float wheelNow = 0.0f; // smoothed pitch wheel -1..1
    double sampleRate = recordingRate;
    double pitchRatio = 1.0;
    uint32_t rngState = 0x1234567u;

    // The voice loops of the instruction set in use, and the per-render constants they share.
    cpu::Isa isa = cpu::Isa::portable;
    voice_loops::RenderGroup renderGroup = voice_loops::detail::portableLoops();
    voice_loops::BlockConstants block {};

    // The settings the library-call constants in block (and these) were worked out for; no
    // number at first, so that the first render works them out.
    struct Shaping
    {
        double rate = std::numeric_limits<double>::quiet_NaN();
        float mute = std::numeric_limits<float>::quiet_NaN();
        float tone = std::numeric_limits<float>::quiet_NaN();
        float volume = std::numeric_limits<float>::quiet_NaN();
        float wheelCoef = 0.0f;
        float volumeGain = 0.0f;
    };
    Shaping shaping;
};
} // namespace guitar
