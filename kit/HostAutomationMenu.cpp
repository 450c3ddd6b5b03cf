/*
 * Links controls to host parameters and answers pop-up clicks on them. attach() registers this
 * object as the control's mouse listener and remembers the pair; mouseDown() looks the clicked
 * control up, asks the host for its menu and falls back to the hint menu.
 */
#include "kit/HostAutomationMenu.h"
#include "kit/PopupClick.h"

HostAutomationMenu::HostAutomationMenu (juce::AudioProcessorEditor& e) : editor (e) {}

HostAutomationMenu::~HostAutomationMenu()
{
    // A SafePointer turns null when its component is deleted. Those still alive must drop this
    // listener, or their next click would call a destroyed object.
    for (auto& [component, parameter] : attached)
        if (component != nullptr)
            component->removeMouseListener (this);
}

void HostAutomationMenu::attach (juce::Component& component, juce::AudioProcessorParameter* parameter)
{
    if (parameter == nullptr)
        return;
    component.addMouseListener (this, false);
    // The parameter is kept as a plain pointer and used at click time, so it must still exist
    // then.
    attached.emplace_back (&component, parameter);
}

juce::String HostAutomationMenu::hostHint (const juce::PluginHostType& host)
{
    if (host.isFruityLoops())
        return "FL Studio: move it, then Tools > Last tweaked > Create automation clip";
    if (host.isAbletonLive())
        return "Ableton Live: unfold the device (triangle in its title bar) and automate the control there";
    return "Use your host's automation for this parameter";
}

juce::PopupMenu HostAutomationMenu::makeHintMenu (const juce::AudioProcessorParameter& parameter,
                                                  const juce::PluginHostType& host)
{
    juce::PopupMenu menu;
    menu.addSectionHeader (parameter.getName (64));
    menu.addItem (juce::PopupMenu::Item ("This control can be automated and recorded.").setEnabled (false));
    menu.addItem (juce::PopupMenu::Item (hostHint (host)).setEnabled (false));
    return menu;
}

void HostAutomationMenu::mouseDown (const juce::MouseEvent& e)
{
    if (! truneui::isPopupClick (e.mods))
        return;

    const auto pair = std::find_if (attached.begin(), attached.end(),
                                    [&] (const auto& p) { return p.first.getComponent() == e.eventComponent; });
    // The null test matters because a deleted control's entry holds null and would match a null
    // eventComponent.
    if (pair == attached.end() || e.eventComponent == nullptr)
        return;

    if (auto* context = editor.getHostContext())
    {
        if (auto hostMenu = context->getContextMenuForParameter (pair->second))
        {
            // The click arrives in the control's coordinates and is converted to the editor's.
            hostMenu->showNativeMenu (e.getEventRelativeTo (&editor).getPosition());
            return;
        }
    }

    auto menu = makeHintMenu (*pair->second, juce::PluginHostType());
    menu.setLookAndFeel (&editor.getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (e.eventComponent));
}
