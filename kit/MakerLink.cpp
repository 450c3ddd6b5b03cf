/*
 * Gives a hyperlink button one address for both its target and its tooltip, so the two agree;
 * setScale must be called to give it the editor's font.
 */
#include "kit/MakerLink.h"

#include "plugin/SettingsOptions.h"
#include "kit/Colours.h"
#include "kit/UiFont.h"

juce::URL MakerLink::site() { return SharedSettings::makerSite(); }

MakerLink::MakerLink()
{
    setComponentID ("link");
    const auto address = site();
    setButtonText ("pellatro.com");
    setURL (address);
    setTooltip ("Visit Pellatro, the makers of Kestrune: " + address.toString (false));
    setColour (juce::HyperlinkButton::textColourId, colours::flame);
}

MakerLink::~MakerLink() = default;

void MakerLink::setScale (float s)
{
    // The false stops the button from fitting the font to its own height.
    setFont (truneui::uiFont (10.5f * s, true, 0.0f), false, juce::Justification::centredRight);
    repaint();
}
