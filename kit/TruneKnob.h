#pragma once

// The rotary control of both editors.

#include <juce_gui_basics/juce_gui_basics.h>

/** A slider that leaves pop-up-menu clicks (right button, or control-click) alone: such a press
    starts no drag, moves no value and opens no host gesture, so the HostAutomationMenu attached to
    it owns that gesture. A plain juce::Slider drags on any button and would tell the host that the
    user began automating the parameter. Everything else is juce::Slider's. [message thread] */
class TruneKnob : public juce::Slider
{
public:
    TruneKnob();
    ~TruneKnob() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    bool popupClick = false; // the current press is a pop-up-menu click

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TruneKnob)
};
