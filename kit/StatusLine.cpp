#include "kit/StatusLine.h"

#include "kit/DesignSpace.h"
#include "kit/UiFont.h"

StatusLine::StatusLine() { setComponentID ("status"); }
StatusLine::~StatusLine() = default;

void StatusLine::show (const juce::String& newText, juce::Colour newColour, float newFontUnits,
                       juce::Justification newJustification)
{
    if (newText == text && newColour == colour && newFontUnits == fontUnits && newJustification == justification)
        return;
    text = newText;
    colour = newColour;
    fontUnits = newFontUnits;
    justification = newJustification;
    layOut();
    repaint();
}

juce::Font StatusLine::font() const
{
    const float s = getParentComponent() != nullptr ? (float) getParentWidth() / (float) truneui::designWidth : 1.0f;
    // JUCE 8 draws small text thinner than JUCE 7: the same lines in the same face and size get
    // about three quarters of the ink, and a problem message in the error colour reaches that
    // colour in a tenth as many pixels, too faint to read at a glance. The bold face gives the
    // text back the weight it has under JUCE 7. Lines are measured with the same font.
    constexpr bool bold = JUCE_MAJOR_VERSION >= 8;
    return truneui::uiFont (fontUnits * s, bold, 0.0f);
}

juce::StringArray StatusLine::wrap (const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray result;
    juce::String line;
    const auto fitsOnLine = [&] (const juce::String& t) { return font.getStringWidthFloat (t) <= width; };

    for (auto word : juce::StringArray::fromTokens (text, " \t\r\n", {}))
    {
        if (word.isEmpty())
            continue;
        const auto joined = line.isEmpty() ? word : line + " " + word;
        if (fitsOnLine (joined))
        {
            line = joined;
            continue;
        }
        if (line.isNotEmpty())
            result.add (line);
        line = {};
        // A word wider than a whole line is the one thing broken inside.
        while (! fitsOnLine (word) && word.length() > 1)
        {
            int n = word.length() - 1;
            while (n > 1 && ! fitsOnLine (word.substring (0, n)))
                --n;
            result.add (word.substring (0, n));
            word = word.substring (n);
        }
        line = word;
    }
    if (line.isNotEmpty())
        result.add (line);
    return result;
}

void StatusLine::layOut()
{
    const auto f = font();
    const float width = (float) getWidth();
    const int room = std::max (1, (int) std::floor ((float) getHeight() / std::max (f.getHeight(), 1.0f)));
    lines = wrap (text, f, width);
    complete = lines.size() <= room;
    if (! complete)
    {
        lines.removeRange (room, lines.size());
        auto last = lines[room - 1];
        while (last.isNotEmpty() && f.getStringWidthFloat (last + "...") > width)
            last = last.dropLastCharacters (1);
        lines.set (room - 1, last.trimEnd() + "...");
    }
    setTooltip (complete ? juce::String() : text);
}

void StatusLine::resized() { layOut(); }

void StatusLine::paint (juce::Graphics& g)
{
    const auto f = font();
    g.setFont (f);
    g.setColour (colour);
    const float lineHeight = f.getHeight();
    const float total = lineHeight * (float) lines.size();
    float y = ((float) getHeight() - total) / 2.0f;
    const auto horizontal = juce::Justification (justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
    for (const auto& line : lines)
    {
        g.drawText (line, juce::Rectangle<float> (0.0f, y, (float) getWidth(), lineHeight), horizontal, false);
        y += lineHeight;
    }
}
