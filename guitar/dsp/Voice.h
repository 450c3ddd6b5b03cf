#pragma once

// One voice of the guitar engine: a recorded note of one string and fret, read at a moving pitch.
// A plain record; guitar::Engine starts and renders it, the MIDI playing logic changes its held
// flag, release and glide between blocks.

#include <cstdint>
#include <vector>

namespace guitar
{
struct Voice
{
    bool active = false;
    /** The bank recording of its string and fret (not owned). */
    const std::vector<float>* sample = nullptr;
    /** Fractional read position, in samples of the recording. */
    double position = 0.0;
    int32_t string = 0;
    int32_t fret = 0;
    /** MIDI note the voice now stands for (a glide changes it). */
    int32_t note = 0;
    /** The key behind the voice is still down; vibrato only runs while set. */
    bool held = false;
    float gain = 1.0f;
    /** Glide offsets in semitones: now, at the start and at the end of the glide. */
    float bendNow = 0.0f;
    float bendStart = 0.0f;
    float bendTarget = 0.0f;
    /** Samples left in the glide, and its whole length (at least 1). */
    int32_t bendLeft = 0;
    int32_t bendLength = 1;
    float fadeLevel = 0.0f;
    float fadeStep = 0.0f;
    /** Release envelope from 1 down; a step of 0 means the voice is not releasing. */
    float releaseLevel = 1.0f;
    float releaseStep = 0.0f;
    /** Palm-mute decay envelope from 1 down. */
    float muteEnv = 1.0f;
    /** State of the tone low-pass. */
    float toneState = 0.0f;
    /** Small random detune, semitones. */
    float detune = 0.0f;
    /** Samples sounded since the start (a strum delay does not count). */
    double age = 0.0;
    /** Vibrato phase, in cycles. */
    double vibPhase = 0.0;
    /** Samples still to wait before the voice sounds (strummed chords). */
    int32_t startDelay = 0;
    /** Engine clock at the start; the oldest voice is stolen first. */
    int64_t startClock = 0;
};
} // namespace guitar
