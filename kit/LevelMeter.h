#pragma once

// The amp editor's output meter.

#include <juce_gui_basics/juce_gui_basics.h>

/** A two-row segmented peak meter: 36 segments per row from -52.5 dB to 0 dB in 1.5 dB steps,
    ember up to -12 dB, flame up to -3 dB, red above. The editor's timer writes the linear peaks and
    repaints. Any width and height is safe (a meter too small for its segments draws nothing), and
    so is any level: NaN, zero and negative levels light nothing, +inf lights everything.
    [message thread] */
class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override;

    void paint (juce::Graphics& g) override;

    /** A row's level in dB: 20 log10 (level), not below -100; -100 for 0, negative or NaN. */
    [[nodiscard]] static float levelToDecibels (float level) noexcept;

    float levelA = 0.0f; // linear peak of the top row (left output)
    float levelB = 0.0f; // linear peak of the bottom row (right output)

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
