#pragma once

// The effect's fifteen host parameters: each ID written once, their rows (the host layout, the
// host's and the editor's texts, the defaults come from them), and typed access to the values the
// audio thread reads.

#include <array>

#include "plugin/ParameterTable.h"

/** The parameter IDs (stable: hosts and saved states refer to them). */
namespace paramid
{
inline constexpr const char* input = "input";
inline constexpr const char* gate = "gate";
inline constexpr const char* boost = "boost";
inline constexpr const char* output = "output";
inline constexpr const char* pedalOn = "pedalOn";
inline constexpr const char* ampOn = "ampOn";
inline constexpr const char* cabOn = "cabOn";
inline constexpr const char* levelMatch = "levelMatch";
inline constexpr const char* delayOn = "delayOn";
inline constexpr const char* delayTime = "delayTime";
inline constexpr const char* delayFeedback = "delayFeedback";
inline constexpr const char* delayMix = "delayMix";
inline constexpr const char* reverbOn = "reverbOn";
inline constexpr const char* reverbDecay = "reverbDecay";
inline constexpr const char* reverbMix = "reverbMix";
} // namespace paramid

/** The gate is off at this threshold and below (the bottom of its range, -90 dB, with room for a
    host's rounding of the normalised value); the chain skips it and the editor reads "OFF". */
inline constexpr float gateOffAtOrBelowDb = -89.75f;

/** The effect's parameters in layout order. */
enum class Param
{
    input,
    gate,
    boost,
    output,
    pedalOn,
    ampOn,
    cabOn,
    levelMatch,
    delayOn,
    delayTime,
    delayFeedback,
    delayMix,
    reverbOn,
    reverbDecay,
    reverbMix,
    count
};

/** Every parameter's row, in layout order. The gate reads "OFF" where the chain skips it. */
// clang-format off
inline constexpr std::array<params::Row, (size_t) Param::count> parameterRows { {
    //             id                       name             range                           step   default text (and unit)
    params::number (paramid::input,         "Input",         params::linear (-24.0f, 24.0f), 0.1f,   0.0f, params::texts::gain),
    params::number (paramid::gate,          "Gate",          params::linear (-90.0f, -20.0f), 0.5f, -90.0f, params::texts::threshold),
    params::number (paramid::boost,         "Boost",         params::linear (-18.0f, 18.0f), 0.1f,   0.0f, params::texts::gain),
    params::number (paramid::output,        "Output",        params::linear (-24.0f, 24.0f), 0.1f,   0.0f, params::texts::gain),
    params::toggle (paramid::pedalOn,       "Pedal",         true),
    params::toggle (paramid::ampOn,         "Amp",           true),
    params::toggle (paramid::cabOn,         "Cab",           true),
    params::toggle (paramid::levelMatch,    "Level Match",   true),
    params::toggle (paramid::delayOn,       "Delay",         false),
    params::number (paramid::delayTime,     "Delay Time",    { 40.0f, 1200.0f, 380.0f },     1.0f, 380.0f, params::texts::ms),
    params::number (paramid::delayFeedback, "Delay Repeats", params::linear (0.0f, 90.0f),   0.1f,  30.0f, params::texts::percent),
    params::number (paramid::delayMix,      "Delay Mix",     params::linear (0.0f, 100.0f),  0.1f,  20.0f, params::texts::percent),
    params::toggle (paramid::reverbOn,      "Reverb",        false),
    params::number (paramid::reverbDecay,   "Reverb Decay",  { 0.3f, 8.0f, 2.0f },           0.01f,  2.0f, params::texts::seconds),
    params::number (paramid::reverbMix,     "Reverb Mix",    params::linear (0.0f, 100.0f),  0.1f,  20.0f, params::texts::percent),
} };
// clang-format on
static_assert (parameterRows[(size_t) Param::gate].minimum + parameterRows[(size_t) Param::gate].step / 2.0f == gateOffAtOrBelowDb,
               "the gate's read-out says OFF exactly where the chain skips the gate");

/** The parameters' present plain values, as the audio thread reads them: lock-free loads of the
    parameter tree's raw values. Built once, on the constructing thread, after the tree exists. */
class Parameters : public params::Values
{
public:
    /** The host layout: IDs, names, ranges, steps, defaults, texts and units. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout() { return params::createLayout (parameterRows); }

    explicit Parameters (juce::AudioProcessorValueTreeState& tree) : params::Values (tree, parameterRows) {}

    // Present values; any thread, no locks.
    float input() const noexcept { return value (Param::input); }
    float gate() const noexcept { return value (Param::gate); }
    float boost() const noexcept { return value (Param::boost); }
    float output() const noexcept { return value (Param::output); }
    bool pedalOn() const noexcept { return isOn (Param::pedalOn); }
    bool ampOn() const noexcept { return isOn (Param::ampOn); }
    bool cabOn() const noexcept { return isOn (Param::cabOn); }
    bool levelMatch() const noexcept { return isOn (Param::levelMatch); }
    bool delayOn() const noexcept { return isOn (Param::delayOn); }
    float delayTime() const noexcept { return value (Param::delayTime); }
    float delayFeedback() const noexcept { return value (Param::delayFeedback); }
    float delayMix() const noexcept { return value (Param::delayMix); }
    bool reverbOn() const noexcept { return isOn (Param::reverbOn); }
    float reverbDecay() const noexcept { return value (Param::reverbDecay); }
    float reverbMix() const noexcept { return value (Param::reverbMix); }

private:
    float value (Param p) const noexcept { return get ((size_t) p); }
    /** A bool parameter is on above one half. */
    bool isOn (Param p) const noexcept { return value (p) > 0.5f; }
};
