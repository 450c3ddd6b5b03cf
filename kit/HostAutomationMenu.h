#pragma once

// The right-click menu of every control bound to a host parameter.

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

/** One per editor. On a pop-up-menu click (right button, or control-click) on an attached control
    it shows the host's own menu for the control's parameter when the host offers one, else a small
    menu saying how to automate the control in the running host. Attached components may be
    destroyed before or after this object, in any order. [message thread] */
class HostAutomationMenu : public juce::MouseListener
{
public:
    explicit HostAutomationMenu (juce::AudioProcessorEditor& editor);
    ~HostAutomationMenu() override;

    /** Listens to `component` (not its children) for `parameter`; does nothing when `parameter` is
        null. Attach each control once. */
    void attach (juce::Component& component, juce::AudioProcessorParameter* parameter);

    void mouseDown (const juce::MouseEvent& e) override;

    /** The hint menu for `parameter`: a header with its name (at most 64 characters), then two
        disabled lines, the second chosen for `host`. */
    [[nodiscard]] static juce::PopupMenu makeHintMenu (const juce::AudioProcessorParameter& parameter,
                                                       const juce::PluginHostType& host);

    /** How to automate a control in `host` (FL Studio, Ableton Live, or any other host). */
    [[nodiscard]] static juce::String hostHint (const juce::PluginHostType& host);

private:
    juce::AudioProcessorEditor& editor;
    std::vector<std::pair<juce::Component::SafePointer<juce::Component>, juce::AudioProcessorParameter*>> attached;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostAutomationMenu)
};
