#pragma once

// The link to the maker's web site in both editors, and the other addresses the settings may set.

#include <juce_gui_basics/juce_gui_basics.h>

namespace truneui
{
/** The settings file's value for `key` when it holds a plain http(s) address, else `fallback`.
    The file is read through openSettings(), so a damaged one counts as absent. */
[[nodiscard]] juce::URL siteFromSettings (const char* key, const char* fallback);
} // namespace truneui

/** "pellatro.com" in the palette's flame colour, opening the settings' "makerSite" (our own
    address by default), with the address in its tooltip. The editor sets its bounds; the font
    follows the editor's scale. [message thread] */
class MakerLink : public juce::HyperlinkButton
{
public:
    MakerLink();
    ~MakerLink() override;

    /** The maker's address: "makerSite" from the settings, else our own. */
    [[nodiscard]] static juce::URL site();

    /** Font 10.5 s bold, right-aligned, for an editor at scale s. */
    void setScale (float s);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MakerLink)
};
