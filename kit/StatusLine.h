#pragma once

// The status line of both editors: the version, or a message the musician must be able to read.

#include <juce_gui_basics/juce_gui_basics.h>

/** Text wrapped at word boundaries within the component's bounds (a word wider than the line is
    the only thing ever broken), in `colour`, at a font of `fontUnits` design units. When the whole
    text does not fit, the last line that fits ends in "..." and the full text becomes the
    tooltip. Clicks pass through to nothing below, but the mouse is noticed for the tooltip.
    [message thread] */
class StatusLine : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    StatusLine();
    ~StatusLine() override;

    /** Shows `text`; repaints only when something changed. */
    void show (const juce::String& text, juce::Colour colour, float fontUnits, juce::Justification justification);

    void paint (juce::Graphics& g) override;
    void resized() override;

    [[nodiscard]] const juce::String& getText() const noexcept { return text; }
    /** The lines as painted at the present size, and whether they hold all of the text. */
    [[nodiscard]] juce::StringArray getLines() const { return lines; }
    [[nodiscard]] bool fits() const noexcept { return complete; }

    /** `text` broken into lines no wider than `width` for `font`: at spaces, and inside a word only
        when the word alone is wider than a line. */
    [[nodiscard]] static juce::StringArray wrap (const juce::String& text, const juce::Font& font, float width);

private:
    void layOut();
    [[nodiscard]] juce::Font font() const;

    juce::String text;
    juce::Colour colour;
    float fontUnits = 9.0f;
    juce::Justification justification = juce::Justification::centredLeft;
    juce::StringArray lines;
    bool complete = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLine)
};
