#pragma once

// The link to the maker's web site in both editors.

#include <juce_gui_basics/juce_gui_basics.h>

/** "pellatro.com" in the palette's flame colour, opening the maker's address from the settings
    (SharedSettings::makerSite: our own by default), with the address in its tooltip. The editor
    sets its bounds; the font follows the editor's scale. [message thread] */
class MakerLink : public juce::HyperlinkButton
{
public:
    MakerLink();
    ~MakerLink() override;

    /** The maker's address: SharedSettings::makerSite. */
    [[nodiscard]] static juce::URL site();

    /** Font 10.5 s bold, right-aligned, for an editor at scale s. */
    void setScale (float s);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MakerLink)
};
