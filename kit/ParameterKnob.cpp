/*
 * Ties a rotary slider to one host parameter and leaves its texts to be drawn in the parent's
 * coordinates. The constructor looks up the table row and the host parameter separately, and
 * either may be missing. Changes of value and hover and the end of a drag lead to repaintReadOut,
 * which only marks the parent's box dirty; paintReadOut then reads the value afresh.
 */
#include "kit/ParameterKnob.h"

#include "kit/Colours.h"
#include "kit/DesignSpace.h"
#include "kit/UiFont.h"

KnobPlace KnobPlace::under (juce::Rectangle<float> knob, float captionMargin, float valueMargin)
{
    // A knob at (100, 50) sized 40 by 40 with margins 10 and 5 gets its caption box at (90, 91),
    // 60 wide, and its read-out box at (95, 102), 50 wide.
    return { knob,
             { knob.getX() - captionMargin, knob.getBottom() + 1.0f, knob.getWidth() + 2.0f * captionMargin, 12.0f },
             { knob.getX() - valueMargin, knob.getBottom() + 12.0f, knob.getWidth() + 2.0f * valueMargin, 12.0f } };
}

ParameterKnob::ParameterKnob (juce::AudioProcessorValueTreeState& tree, params::Rows rows, const KnobRow& row,
                              KnobPlace where, HostAutomationMenu& menu)
    : caption (row.caption),
      place (where),
      parameterRow (params::find (rows, row.id))
{
    const juce::String parameterID (row.id);
    setComponentID (parameterID);
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The sweep is 1.6 pi (288 degrees), centred on 2 pi, which is straight up; true stops a drag
    // at either end.
    setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    if (auto* parameter = tree.getParameter (parameterID))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterID, *this);
        // The host keeps its default in the range 0 to 1, while the slider works in real units, so
        // it is converted first.
        setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
        menu.attach (*this, parameter);
    }
    onValueChange = [this] { repaintReadOut(); };
}

ParameterKnob::~ParameterKnob() = default;

juce::String ParameterKnob::readOutText() const
{
    return parameterRow != nullptr ? params::toText (*parameterRow, (float) getValue()) : juce::String();
}

void ParameterKnob::paintCaption (juce::Graphics& g, float s) const
{
    g.setColour (colours::text.withAlpha ((juce::uint8) 0xd9));
    g.setFont (truneui::uiFont (9.5f * s, true, 0.12f));
    g.drawText (caption, place.caption * s, juce::Justification::centred, true);
}

void ParameterKnob::paintReadOut (juce::Graphics& g, float s) const
{
    g.setColour (isMouseOverOrDragging() ? colours::flame : colours::dim);
    g.setFont (truneui::uiFont (10.0f * s, false, 0.0f));
    g.drawText (readOutText(), place.value * s, juce::Justification::centred, true);
}

void ParameterKnob::repaintReadOut()
{
    if (auto* parent = getParentComponent())
    {
        // This must be the same scale the editor passes to paintReadOut, or the wrong area is
        // refreshed. The extra pixel covers the text's soft edges.
        const float s = (float) parent->getWidth() / (float) truneui::designWidth;
        parent->repaint (truneui::toPixels (place.value, s).expanded (1));
    }
}

void ParameterKnob::mouseEnter (const juce::MouseEvent& e)
{
    TruneKnob::mouseEnter (e);
    repaintReadOut();
}

void ParameterKnob::mouseExit (const juce::MouseEvent& e)
{
    TruneKnob::mouseExit (e);
    repaintReadOut();
}

void ParameterKnob::mouseUp (const juce::MouseEvent& e)
{
    TruneKnob::mouseUp (e);
    repaintReadOut(); // a drag that ended outside the knob leaves the hover colour
}
