#pragma once

// Which presses open a control's pop-up menu.

#include <juce_gui_basics/juce_gui_basics.h>

namespace truneui
{
/** A pop-up-menu click: the right button, or any button with the control key, on every platform
    (the framework counts control-clicks only on the Mac). */
[[nodiscard]] inline bool isPopupClick (const juce::ModifierKeys& mods) noexcept
{
    return mods.isPopupMenu() || mods.isCtrlDown();
}
} // namespace truneui
