#pragma once

// A rotary control bound to one host parameter, with its caption and its value read-out.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "plugin/ParameterTable.h"
#include "kit/HostAutomationMenu.h"
#include "kit/TruneKnob.h"

/** Where a knob and its texts sit, in design units. */
struct KnobPlace
{
    juce::Rectangle<float> knob; // the control itself
    juce::Rectangle<float> caption; // painted once into the editor's background
    juce::Rectangle<float> value; // the read-out, painted by the editor over the background

    /** The caption box 1 unit under the knob, the read-out box 12 units under it, each 12 high and
        wider than the knob by its margin on either side. */
    static KnobPlace under (juce::Rectangle<float> knob, float captionMargin, float valueMargin);
};

/** A row of an editor's knob table: the parameter, the caption and the knob's rectangle. */
struct KnobRow
{
    const char* id;
    const char* caption;
    juce::Rectangle<float> knob;
};

/** A TruneKnob (so a pop-up-menu click sends the host no gesture) bound by parameter ID, with the
    editor's host-automation menu attached, a double click returning the parameter's default, and
    the component ID set to the parameter ID. Its read-out is the text of its parameter's row (the
    text the host shows). The editor paints the caption into its background and the read-out over
    it; the knob repaints its read-out whenever the value, the hover or the drag changes. Without
    such a parameter it is a plain, unbound knob, and without such a row it reads nothing.
    [message thread] */
class ParameterKnob : public TruneKnob
{
public:
    ParameterKnob (juce::AudioProcessorValueTreeState& tree, params::Rows rows, const KnobRow& row, KnobPlace place,
                   HostAutomationMenu& menu);
    ~ParameterKnob() override;

    /** The caption in its box (the background's pass). */
    void paintCaption (juce::Graphics& g, float s) const;
    /** The read-out of the present value in its box: the flame colour while the mouse is over the
        knob or drags it, else dim. */
    void paintReadOut (juce::Graphics& g, float s) const;
    [[nodiscard]] juce::String readOutText() const;

    const juce::String caption;
    const KnobPlace place;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void repaintReadOut();

    const params::Row* parameterRow;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
};
