#include "kit/MakerLink.h"

#include "plugin/SettingsOptions.h"
#include "kit/Colours.h"
#include "kit/UiFont.h"

juce::URL truneui::siteFromSettings (const char* key, const char* fallback)
{
    juce::String value;
    if (const auto settings = openSettings())
        value = settings->getValue (key).trim();
    if ((value.startsWithIgnoreCase ("https://") || value.startsWithIgnoreCase ("http://")) && value.length() > 8
        && value.length() < 512 && ! value.containsAnyOf (" \t\r\n\"<>"))
        return juce::URL (value);
    return juce::URL (fallback);
}

juce::URL MakerLink::site() { return truneui::siteFromSettings ("makerSite", "https://pellatro.com"); }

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
    setFont (truneui::uiFont (10.5f * s, true, 0.0f), false, juce::Justification::centredRight);
    repaint();
}
