/*
 * Builds the host layout and the typed value access from the one table parameterRows, and converts
 * the present values into engine settings for each block.
 */
#include "guitar/plugin/GuitarParameters.h"

#include <algorithm>

namespace guitar
{
juce::AudioProcessorValueTreeState::ParameterLayout Parameters::createLayout() { return params::createLayout (parameterRows); }

Parameters::Parameters (juce::AudioProcessorValueTreeState& tree) : params::Values (tree, parameterRows) {}

Engine::Settings Parameters::engineSettings() const noexcept
{
    Engine::Settings s;
    s.mode = get (mode) > 0.5f ? Engine::Mode::chords : Engine::Mode::lead;
    // Truncation comes before the clamp: 1.9 gives 1, and 3 is held at 2.
    s.legato = (Engine::Legato) std::clamp ((int) get (legato), 0, 2);
    s.bendTime = get (bendTime);
    s.vibDepth = get (vibDepth);
    s.vibRate = get (vibRate);
    s.vibDelay = get (vibDelay);
    // 35 percent reaches the engine as 0.35.
    s.mute = get (mute) / 100.0f;
    s.release = get (release);
    s.strum = get (strum);
    s.tone = get (tone) / 100.0f;
    s.volume = get (volume);
    s.wheelRange = get (wheelRange);
    return s;
}
} // namespace guitar
