#pragma once

// The voicings of the demo's amp and pedal captures, and the model documents made from them. Each
// capture is a small signal chain written directly into WaveNet weights: a low cut and a treble
// emphasis before the gain, one to three clipping stages with smoothing between them, and a
// closing tone filter. Amps use the standard fast-path shape; pedals use a short generic WaveNet.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo
{
enum class Gain
{
    clean,
    crunch,
    high
};

struct CaptureVoice
{
    std::string name; // the file name without ".nam"
    bool pedal = false;
    Gain gain = Gain::clean;
    double tight = 0.3; // 0..1: how much low end is cut before the gain stages
    double bright = 0.3; // treble emphasis before the gain stages
    std::vector<double> stageGains { 1.0 }; // one to three clipping stages (pedals: one)
    double asymmetry = 0.0; // 0..1: the negative half clips later
    double smoothing = 6000; // Hz, low-pass between the first and second stage
    double toneCut = 7000; // Hz, the closing low-pass
    double presence = 0.2; // treble lift after the gain stages
    double level = 1.0; // output scale
};

/** The voicing of a capture file by its name (without ".nam"). Names the table does not know get a
    voicing derived from the name, so any rig table can be served. */
CaptureVoice voiceFor (const std::string& name, bool pedal);

/** The complete model document (version, metadata, architecture, config, sample rate, weights);
    pedal metadata comes before anything large, so a library scan sees it in the file's head. */
nlohmann::ordered_json captureDocument (const CaptureVoice& voice);
} // namespace demo
