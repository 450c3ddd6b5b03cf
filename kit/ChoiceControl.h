#pragma once

// A read-out with arrows that picks one of a choice parameter's values.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

#include "kit/HostAutomationMenu.h"
#include "kit/TruneButton.h"

/** `face` shows the parameter's present choice under `caption`; `prev` and `next` step through
    the choices, wrapping around; a click on the face opens a menu of all choices (the present one
    ticked) followed by what `extraItems` adds. Every change is one complete host gesture. The
    three buttons get the component IDs id + "Face", id + "Prev", id + "Next", where id is the
    parameter ID, and the owner adds them to its editor. Without such a parameter the buttons show
    nothing and do nothing. [message thread] */
class ChoiceControl
{
public:
    ChoiceControl (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID, juce::String caption,
                   HostAutomationMenu& menu);
    ~ChoiceControl();

    /** The menu the face opens now. */
    [[nodiscard]] juce::PopupMenu makeMenu() const;
    /** Items appended after a separator to the face's menu. */
    std::function<void (juce::PopupMenu&)> extraItems;

    /** Sets the choice `index`, wrapping around, as one complete gesture. */
    void choose (int index);
    void step (int delta);
    [[nodiscard]] int current() const;

    TruneButton face { TruneButton::Kind::Display }, prev { TruneButton::Kind::Prev }, next { TruneButton::Kind::Next };

private:
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceControl)
};
