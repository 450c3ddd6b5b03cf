#pragma once

// The 23 factory rigs of the effect: the host programs and the editor's list of rigs (the processor's
// applyFactoryRig applies one). Plain data without JUCE, so the demo-library generator can make
// exactly the files the rigs name.

#include <string>
#include <vector>

/** One factory rig: a title, three library-relative paths ('/' separators, empty = none) and nine
    parameter values in the parameters' own units. */
struct FactoryRig
{
    std::string name;
    std::string pedal;
    std::string amp;
    std::string cab;
    float input = 0.0f;
    float gate = 0.0f;
    float boost = 0.0f;
    float output = 0.0f;
    float delayTime = 0.0f;
    float delayFeedback = 0.0f;
    float delayMix = 0.0f;
    float reverbDecay = 0.0f;
    float reverbMix = 0.0f;
};

/** The factory rigs, built once on first use; safe to call from any thread. */
const std::vector<FactoryRig>& getFactoryRigs();
