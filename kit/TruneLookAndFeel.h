#pragma once

// The look-and-feel of both editors: pop-up menu colours and font, the rotary knob, and the
// embedded typefaces for every font the framework draws.

#include <juce_gui_basics/juce_gui_basics.h>

/** Each editor owns one and sets it on itself; it must outlive every component using it (the
    editor clears its look-and-feel before this is destroyed). [message thread] */
class TruneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TruneLookAndFeel();
    ~TruneLookAndFeel() override;

    /** uiFont (15, regular): every pop-up menu keeps this size whatever the editor's scale. */
    juce::Font getPopupMenuFont() override;

    /** The knob: track and value arc (from the centre on a range symmetric about zero, else from
        the start), a glow, a body whose knurl turns with the value, a cap and a pointer. Lengths
        scale with u = min (width, height) / 60. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** The embedded regular or bold face, whatever family a font asks for. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TruneLookAndFeel)
};
