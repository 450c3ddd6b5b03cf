/*
 * Passes mouse events on to the slider unless the press is a pop-up-menu click.
 */
#include "kit/TruneKnob.h"
#include "kit/PopupClick.h"

TruneKnob::TruneKnob() = default;
TruneKnob::~TruneKnob() = default;

void TruneKnob::mouseDown (const juce::MouseEvent& e)
{
    // Decided once per press, so drag and release follow the same choice even if the control key
    // changes midway.
    popupClick = truneui::isPopupClick (e.mods);
    if (! popupClick)
        juce::Slider::mouseDown (e);
}

void TruneKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! popupClick)
        juce::Slider::mouseDrag (e);
}

void TruneKnob::mouseUp (const juce::MouseEvent& e)
{
    if (! popupClick)
        juce::Slider::mouseUp (e);
    popupClick = false;
}

void TruneKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A right double-click would otherwise reset the value to its default.
    if (! truneui::isPopupClick (e.mods))
        juce::Slider::mouseDoubleClick (e);
}
