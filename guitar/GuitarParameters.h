#pragma once

// Kestrune Guitar's thirteen host parameters: each ID, name, range, default, unit and choice text
// written once, the host layout built from them, and typed access to the values the audio thread
// reads.

#include <array>
#include <atomic>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "guitar/Engine.h"

namespace guitar
{
/** The parameter IDs (stable: hosts and saved states refer to them). */
namespace paramid
{
inline constexpr const char* pickup = "pickup";
inline constexpr const char* mode = "mode";
inline constexpr const char* legato = "legato";
inline constexpr const char* bendTime = "bendTime";
inline constexpr const char* vibDepth = "vibDepth";
inline constexpr const char* vibRate = "vibRate";
inline constexpr const char* vibDelay = "vibDelay";
inline constexpr const char* mute = "mute";
inline constexpr const char* release = "release";
inline constexpr const char* strum = "strum";
inline constexpr const char* tone = "tone";
inline constexpr const char* volume = "volume";
inline constexpr const char* wheelRange = "wheelRange";
} // namespace paramid

inline constexpr int numPickups = 5;
/** Choice texts of "pickup", "mode" and "legato". */
inline constexpr std::array<const char*, numPickups> pickupNames { "Neck", "Neck + Middle", "Middle", "Middle + Bridge",
                                                                   "Bridge" };
inline constexpr std::array<const char*, 2> modeNames { "Lead", "Chords" };
inline constexpr std::array<const char*, 3> legatoNames { "Hammer-on", "Bend", "Slide" };

/** One row of the parameter table. A choice parameter has `choices` (and runs 0..its count - 1 in
    steps of 1); a float one has a range, a step and a unit, and a skew when `skew` is not 1. */
struct ParameterSpec
{
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue, skew;
    const char* unit;
    const char* const* choices = nullptr;
    int numChoices = 0;
};

class Parameters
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

    /** The ID of a parameter. */
    static constexpr const char* idOf (Index p) noexcept;

    /** The host layout: IDs, names, ranges, steps, defaults, units and choice texts. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    explicit Parameters (juce::AudioProcessorValueTreeState& tree);

    /** The plain default of a parameter of this instrument, or nothing for another ID. Any thread. */
    [[nodiscard]] std::optional<float> defaultFor (const juce::String& id) const;

    /** Sets a parameter in its own units, notifying the host. Not the audio thread. */
    void setPlainValue (Index p, float plainValue);

    /** A parameter's present plain value; any thread, no locks. */
    [[nodiscard]] float get (Index p) const noexcept { return values[(size_t) p]->load(); }
    /** The chosen pickup, 0..4 (the raw value truncated, as the loader takes it). */
    [[nodiscard]] int pickupIndex() const noexcept { return (int) get (pickup); }

    /** The engine's settings for the next block, in its units: lead mode up to a "mode" of 0.5,
        "legato" truncated into 0..2, palm mute and tone from percent to 0..1. Audio thread. */
    [[nodiscard]] Engine::Settings engineSettings() const noexcept;

private:
    juce::AudioProcessorValueTreeState& tree;
    std::array<std::atomic<float>*, count> values {};
};

/** Every parameter's row, in layout order. Volume defaults to -10 dB: with the sample banks'
    gain (a median note at half of full scale) a six-string chord struck hard adds up to about
    +8 dB above full scale at 0 dB, so a fresh instance starts below that. */
// clang-format off
inline constexpr std::array<ParameterSpec, Parameters::count> parameterSpecs { {
    // id                  name            minimum maximum step default skew     unit
    { paramid::pickup,     "Pickup",         0.0f,  4.0f, 1.0f,   4.0f, 1.0f,      "", pickupNames.data(), numPickups },
    { paramid::mode,       "Mode",           0.0f,  1.0f, 1.0f,   0.0f, 1.0f,      "", modeNames.data(), 2 },
    { paramid::legato,     "Legato",         0.0f,  2.0f, 1.0f,   1.0f, 1.0f,      "", legatoNames.data(), 3 },
    { paramid::bendTime,   "Bend Time",     40.0f,  600.0f, 1.0f, 160.0f, 0.449966f, "ms" },
    { paramid::vibDepth,   "Vibrato Depth",  0.0f,  100.0f, 1.0f,  35.0f, 1.0f,      "cents" },
    { paramid::vibRate,    "Vibrato Rate",   3.0f,  8.0f,  0.1f,    5.4f, 1.0f,      "Hz" },
    { paramid::vibDelay,   "Vibrato Delay",  0.0f,  1500.0f, 10.0f, 350.0f, 1.0f,    "ms" },
    { paramid::mute,       "Palm Mute",      0.0f,  100.0f, 1.0f,   0.0f, 1.0f,      "%" },
    { paramid::release,    "Release",       20.0f,  800.0f, 1.0f,  80.0f, 0.337442f, "ms" },
    { paramid::strum,      "Strum",          0.0f,  40.0f, 0.5f,   10.0f, 1.0f,      "ms" },
    { paramid::tone,       "Tone",           0.0f,  100.0f, 1.0f, 100.0f, 1.0f,      "%" },
    { paramid::volume,     "Volume",       -24.0f,  12.0f, 0.1f,  -10.0f, 1.0f,      "dB" },
    { paramid::wheelRange, "Wheel Range",    1.0f,  12.0f, 1.0f,    2.0f, 1.0f,      "st" },
} };
// clang-format on

constexpr const char* Parameters::idOf (Index p) noexcept
{
    return parameterSpecs[(size_t) p].id;
}
} // namespace guitar
