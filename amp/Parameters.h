#pragma once

// The effect's fifteen host parameters: each ID written once, the host layout, and typed access to
// the values the audio thread reads.

#include <atomic>
#include <cmath>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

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

/** dB to linear gain, with everything at or below -100 dB silent. */
inline float dbToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }

/** The parameters' present plain values, as the audio thread reads them: lock-free loads of the
    parameter tree's raw values. Built once, on the constructing thread, after the tree exists. */
class Parameters
{
public:
    /** The host layout: IDs, names, ranges, intervals, defaults and labels. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    explicit Parameters (juce::AudioProcessorValueTreeState& tree);

    /** The plain default of a parameter of this effect, or nothing for another ID. Any thread. */
    [[nodiscard]] std::optional<float> defaultFor (const juce::String& id) const;

    /** Sets a parameter in its own units, notifying the host. Not the audio thread. */
    void setPlainValue (const char* id, float plainValue);

    // Present values; any thread, no locks.
    float input() const noexcept { return inputValue->load(); }
    float gate() const noexcept { return gateValue->load(); }
    float boost() const noexcept { return boostValue->load(); }
    float output() const noexcept { return outputValue->load(); }
    bool pedalOn() const noexcept { return isOn (pedalOnValue); }
    bool ampOn() const noexcept { return isOn (ampOnValue); }
    bool cabOn() const noexcept { return isOn (cabOnValue); }
    bool levelMatch() const noexcept { return isOn (levelMatchValue); }
    bool delayOn() const noexcept { return isOn (delayOnValue); }
    float delayTime() const noexcept { return delayTimeValue->load(); }
    float delayFeedback() const noexcept { return delayFeedbackValue->load(); }
    float delayMix() const noexcept { return delayMixValue->load(); }
    bool reverbOn() const noexcept { return isOn (reverbOnValue); }
    float reverbDecay() const noexcept { return reverbDecayValue->load(); }
    float reverbMix() const noexcept { return reverbMixValue->load(); }

private:
    /** A bool parameter is on above one half. */
    static bool isOn (const std::atomic<float>* value) noexcept { return value->load() > 0.5f; }

    juce::AudioProcessorValueTreeState& tree;
    std::atomic<float>* inputValue;
    std::atomic<float>* gateValue;
    std::atomic<float>* boostValue;
    std::atomic<float>* outputValue;
    std::atomic<float>* pedalOnValue;
    std::atomic<float>* ampOnValue;
    std::atomic<float>* cabOnValue;
    std::atomic<float>* levelMatchValue;
    std::atomic<float>* delayOnValue;
    std::atomic<float>* delayTimeValue;
    std::atomic<float>* delayFeedbackValue;
    std::atomic<float>* delayMixValue;
    std::atomic<float>* reverbOnValue;
    std::atomic<float>* reverbDecayValue;
    std::atomic<float>* reverbMixValue;
};
