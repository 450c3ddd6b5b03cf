#pragma once

// Synthesised speaker-cabinet impulse responses: a damped low resonance, a mid contour, a presence
// peak, cone-breakup ripples and a steep top roll-off, optionally with a few room reflections.
// Built from minimum-phase second-order sections, so the response starts at once like a close mic.

#include <string>
#include <vector>

namespace demo
{
struct CabinetVoice
{
    std::string name; // the file name without ".wav"
    double resonance = 100; // Hz, low resonance
    double resonanceQ = 1.4;
    double midFrequency = 600; // Hz
    double midDb = 0; // mid contour (negative: scooped)
    double presence = 2800; // Hz
    double presenceDb = 5;
    double cutoff = 5500; // Hz, where the steep roll-off starts
    double darkDb = 0; // high shelf above 2.5 kHz (negative: darker mic)
    double room = 0; // 0..1, early reflections
    bool floatFile = false; // 32-bit float instead of 24-bit
};

/** The voicing of a cabinet file by its name; unknown names get one derived from the name. */
CabinetVoice cabinetVoiceFor (const std::string& name);

/** The impulse response at 48 kHz (4096 samples, peak 0.7). */
std::vector<float> cabinetImpulse (const CabinetVoice& voice);

/** Magnitude in dB of an impulse response at one frequency (48 kHz). */
double magnitudeDb (const std::vector<float>& impulse, double frequency);
} // namespace demo
