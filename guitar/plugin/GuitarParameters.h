#pragma once

// Kestrune Guitar's thirteen host parameters: each ID written once, their rows (the host layout,
// the host's and the editor's texts, the defaults come from them), and typed access to the values
// the audio thread reads.

#include <array>

#include "guitar/dsp/Engine.h"
#include "guitar/plugin/Pickups.h"
#include "plugin/ParameterTable.h"

namespace guitar
{
/** Choice texts of "pickup" (the pickups' names), "mode" and "legato". */
inline constexpr auto pickupNames = [] {
    std::array<const char*, numPickups> names {};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = pickups[i].name;
    return names;
}();
inline constexpr std::array<const char*, 2> modeNames { "Lead", "Chords" };
inline constexpr std::array<const char*, 3> legatoNames { "Hammer-on", "Bend", "Slide" };

class Parameters : public params::Values
{
public:
    /** The parameters in layout order. */
    enum Index
    {
        pickup,
        mode,
        legato,
        bendTime,
        vibDepth,
        vibRate,
        vibDelay,
        mute,
        release,
        strum,
        tone,
        volume,
        wheelRange,
        count
    };

    /** The ID of a parameter (stable: hosts and saved states refer to it). */
    static constexpr const char* idOf (Index p) noexcept;

    /** The host layout: IDs, names, ranges, steps, defaults, choice texts, texts and units. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    explicit Parameters (juce::AudioProcessorValueTreeState& tree);

    using params::Values::setPlainValue;
    /** Sets a parameter in its own units, notifying the host. Not the audio thread. */
    void setPlainValue (Index p, float plainValue) { setPlainValue (idOf (p), plainValue); }

    /** A parameter's present plain value; any thread, no locks. */
    [[nodiscard]] float get (Index p) const noexcept { return params::Values::get ((size_t) p); }
    /** The chosen pickup, 0..4 (the raw value truncated, as the loader takes it). */
    [[nodiscard]] int pickupIndex() const noexcept { return (int) get (pickup); }

    /** The engine's settings for the next block, in its units: lead mode up to a "mode" of 0.5,
        "legato" truncated into 0..2, palm mute and tone from percent to 0..1. Audio thread. */
    [[nodiscard]] Engine::Settings engineSettings() const noexcept;
};

/** The engine's default settings: every parameter below but the pickup and the volume starts at
    them (palm mute and tone, 0..1 there, in percent here). */
inline constexpr Engine::Settings engineDefaults {};

/** Every parameter's row, in layout order. The skewed ranges' centres are the floats nearest 160
    and 120 ms whose skews are those the ranges have always had (so a host's normalised values keep
    their meaning). Volume defaults to -12 dB: with the sample banks' gain (a median note at half
    of full scale) a six-string chord struck hard with all strings at once peaks about 11 dB above
    full scale at 0 dB (up to +1.1 dBFS at -10 dB with the stand-in bank, whatever the pickup and
    style), so a fresh instance starts below that. */
// clang-format off
inline constexpr std::array<params::Row, Parameters::count> parameterRows { {
    // id (stable: hosts and saved states refer to it), name, range, step, default, text (and unit)
    params::choice ("pickup",     "Pickup",        pickupNames, 4),
    params::choice ("mode",       "Mode",          modeNames, (int) engineDefaults.mode),
    params::choice ("legato",     "Legato",        legatoNames, (int) engineDefaults.legato),
    params::number ("bendTime",   "Bend Time",     { 40.0f, 600.0f, 160.0002f },    1.0f, engineDefaults.bendTime,        params::texts::ms),
    params::number ("vibDepth",   "Vibrato Depth", params::linear (0.0f, 100.0f),   1.0f, engineDefaults.vibDepth,        params::texts::centsOrOff),
    params::number ("vibRate",    "Vibrato Rate",  params::linear (3.0f, 8.0f),     0.1f, engineDefaults.vibRate,         params::texts::hertz),
    params::number ("vibDelay",   "Vibrato Delay", params::linear (0.0f, 1500.0f), 10.0f, engineDefaults.vibDelay,        params::texts::ms),
    params::number ("mute",       "Palm Mute",     params::linear (0.0f, 100.0f),   1.0f, engineDefaults.mute * 100.0f,   params::texts::percentOrOff),
    params::number ("release",    "Release",       { 20.0f, 800.0f, 120.00013f },   1.0f, engineDefaults.release,         params::texts::ms),
    params::number ("strum",      "Strum",         params::linear (0.0f, 40.0f),    0.5f, engineDefaults.strum,           params::texts::tenthsOfMsOrOff),
    params::number ("tone",       "Tone",          params::linear (0.0f, 100.0f),   1.0f, engineDefaults.tone * 100.0f,   params::texts::percent),
    params::number ("volume",     "Volume",        params::linear (-24.0f, 12.0f),  0.1f, -12.0f,                         params::texts::gain),
    params::number ("wheelRange", "Wheel Range",   params::linear (1.0f, 12.0f),    1.0f, engineDefaults.wheelRange,      params::texts::semitones),
} };
// clang-format on

constexpr const char* Parameters::idOf (Index p) noexcept
{
    return parameterRows[(size_t) p].id;
}
} // namespace guitar
