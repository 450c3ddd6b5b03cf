#pragma once

// Every drawn button of both editors.

#include <juce_gui_basics/juce_gui_basics.h>

/** A button in one of five kinds. Clicking toggles the state for Toggle and Pill only; every kind
    reports plain clicks through onClick. A pop-up-menu click (right button, or control-click) is
    never taken as a press, so a HostAutomationMenu attached to the button owns that gesture.
    The editors set scale, text, caption and dim directly and repaint. [message thread] */
class TruneButton : public juce::Button
{
public:
    enum class Kind
    {
        Toggle, // LED and label (section on/off switches)
        Pill, // rounded pill with a centred label
        Prev, // chevron pointing left
        Next, // chevron pointing right
        Display, // read-out box with a caption and fitted text
    };

    explicit TruneButton (Kind kind);
    ~TruneButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    [[nodiscard]] Kind getKind() const noexcept { return kind; }

    /** The font of a Display's caption (already in capitals) in a box `width` pixels wide at
        scale sc: 9 units, or smaller down to 7 units so the whole caption fits. */
    [[nodiscard]] static juce::Font captionFont (const juce::String& caption, float width, float sc);

    float scale = 1.0f; // UI scale of the Display kind (editor width / 640)
    juce::String text; // label (Toggle, Pill) or main text (Display)
    juce::String caption; // small caption above a Display's text
    bool dim = false; // Display text drawn as a placeholder (dim, regular weight)

private:
    void paintToggle (juce::Graphics& g, bool highlighted);
    void paintPill (juce::Graphics& g, bool highlighted, bool down);
    void paintChevron (juce::Graphics& g, bool highlighted, bool down);
    void paintDisplay (juce::Graphics& g, bool highlighted);
    void showAsReleased();

    const Kind kind;
    bool popupClick = false; // the current press is a pop-up-menu click

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TruneButton)
};
