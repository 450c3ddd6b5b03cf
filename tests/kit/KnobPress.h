#pragma once

// A press on a control sent straight to its mouse callbacks (no window needed), and a counter of
// the host gestures a parameter reports.

#include <juce_audio_processors/juce_audio_processors.h>

namespace knobpress
{
/** Counts begin and end gestures of the parameters it listens to. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
    int begun = 0, ended = 0;
};

/** Presses `c` at its centre with `mods`, drags up by `rise` pixels in four moves, releases. */
inline void press (juce::Component& c, juce::ModifierKeys mods, float rise)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto start = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&] (juce::Point<float> at, juce::ModifierKeys m, bool dragged) {
        return juce::MouseEvent (source, at, m, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &c, &c, now, start, now, 1, dragged);
    };
    c.mouseDown (event (start, mods, false));
    for (int i = 1; i <= 4; ++i)
        c.mouseDrag (event (start - juce::Point<float> (0.0f, rise * (float) i / 4.0f), mods, true));
    c.mouseUp (event (start - juce::Point<float> (0.0f, rise), mods.withoutMouseButtons(), true));
}
} // namespace knobpress
