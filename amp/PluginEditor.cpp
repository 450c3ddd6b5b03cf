/*
 * Lays out and paints the plugin's window and turns clicks into calls on the processor, which
 * holds the state. Parameter attachments carry the knobs and toggles; slot files and the preset
 * name are read back by refresh after a load, a step or a menu choice. A timer of about 30 Hz
 * moves the meter and logo, and calls refresh when stateVersion differs from the one last seen.
 * Positions are written in a 640 by 400 design space and scaled to pixels, with the still artwork
 * cached in one image. Menu and chooser callbacks that need the editor reach it through a
 * SafePointer, as they answer later.
 */
#include "amp/PluginEditor.h"

#include <cmath>
#include <cstdio>

#include "amp/FactoryPresets.h"
#include "ui/SettingsOptions.h"
#include "ui/UserPresets.h"
#include "ui/kit/Colours.h"
#include "ui/kit/DrawPanel.h"
#include "ui/kit/EmberBackdrop.h"
#include "ui/kit/PictureReader.h"
#include "ui/kit/UiFont.h"

namespace
{
// Keys of properties kept in the processor's state, not in the editor, so the preset name and the
// window width outlive a closed window.
const juce::Identifier presetKey ("preset");
const juce::Identifier windowWidthKey ("windowWidth");

constexpr const char* version = "v0.9";
constexpr const char* defaultMakerSite = "https://pellatro.com";
constexpr const char* defaultCaptureSite = "https://pellatro.com/captures";
// Includes the dot, as JUCE's file extension calls return and accept it. The "*.ktpreset" filters
// of the save and load choosers have to agree with it.
constexpr const char* presetExtension = ".ktpreset";

/** One decimal, rounded half away from zero, without a negative zero. */
juce::String oneDecimal (float v)
{
    // Rounding here, before printing, settles exact ties: 2.25 becomes 22.5, then 23, and prints
    // as "2.3", where "%.1f" alone could print "2.2".
    double r = std::round ((double) v * 10.0) / 10.0;
    // Negative zero compares equal to zero, so this assignment drops its sign: -0.04 gives -0.4,
    // rounds to -0.0, and would print as "-0.0" without it.
    if (r == 0.0)
        r = 0.0;
    // Large enough for any finite float: a sign, 39 digits, the point, one decimal and the
    // terminator take 43 characters.
    char text[48];
    std::snprintf (text, sizeof (text), "%.1f", r);
    return text;
}

juce::String nearestInteger (float v)
{
    // In the default rounding mode ties go to the even neighbour: 2.5 reads "2" and 3.5 reads "4".
    return juce::String ((long long) std::nearbyint ((double) v));
}

/** A peak from the audio thread as the meter may show it: NaN and negatives are silence, and
    anything infinite is full scale. */
float cleanPeak (float peak)
{
    // NaN needs its own test because every ordered comparison with it is false, so "peak <= 0"
    // would let it through.
    if (std::isnan (peak) || peak <= 0.0f)
        return 0.0f;
    // An infinite level would stay infinite however often the timer multiplies it by 0.86, and the
    // meter would never fall again.
    return std::isfinite (peak) ? peak : 1.0f;
}

// Lets the settings file replace a built-in address. The file is opened anew on each call, so an
// edited value counts from the next call on.
juce::URL siteFromSettings (const char* key, const char* fallback)
{
    juce::PropertiesFile settings (settingsFile(), settingsOptions());
    const auto value = settings.getValue (key).trim();
    if ((value.startsWithIgnoreCase ("https://") || value.startsWithIgnoreCase ("http://"))
        && value.length() > 8 && value.length() < 512 && ! value.containsAnyOf (" \t\r\n\"<>"))
        return juce::URL (value);
    return juce::URL (fallback);
}

// Shortens text that reaches the limit to its first "keep" characters plus three dots. With 91 and
// 87, a name of 90 characters stays whole and one of 91 becomes 87 + 3 = 90, so with such pairs
// the result stays below the limit.
juce::String truncated (const juce::String& text, int limit, int keep)
{
    return text.length() >= limit ? text.substring (0, keep) + "..." : text;
}
} // namespace

juce::String prettyName (const juce::String& name)
{
    auto text = name.replaceCharacter ('_', ' ');
    // One pass only halves a run of spaces, so it repeats until no pair is left: four spaces
    // become two, then one. "Lead__2" ends as "Lead 2".
    while (text.contains ("  "))
        text = text.replace ("  ", " ");
    return text.trim();
}

KestruneEditor::SlotCard::SlotCard()
    : toggle (TruneButton::Kind::Toggle),
      file (TruneButton::Kind::Display),
      prev (TruneButton::Kind::Prev),
      next (TruneButton::Kind::Next)
{
}

//==============================================================================
KestruneEditor::KestruneEditor (KestruneProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p)
{
    // The look-and-feel is a member of the editor, so the destructor has to detach it again before
    // the member goes away.
    setLookAndFeel (&lookAndFeel);
    // Tells JUCE not to draw anything behind the editor, which obliges paint to cover the whole
    // area; the background image does that.
    setOpaque (true);

    for (int i = 0; i < numKnobs; ++i)
    {
        auto& knob = knobs[(size_t) i];
        // The slider does not draw this text. renderBackground paints it into the cached picture,
        // so a label changed later would show only after a rebuild.
        knob.label = knobLabels[(size_t) i];
        auto& slider = knob.slider;
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // Angles run clockwise from twelve o'clock: 1.2 pi is 216 degrees and 2.8 pi is 504, a
        // sweep of 288 degrees whose middle, 2 pi, points straight up. The last argument stops the
        // knob at its ends instead of wrapping.
        slider.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
        addAndMakeVisible (slider);
        knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.apvts, knobIds[(size_t) i], slider);
        if (auto* parameter = processor.apvts.getParameter (knobIds[(size_t) i]))
        {
            // getDefaultValue is normalised from 0 to 1, while the attached slider works in the
            // parameter's own units, so the default is converted first.
            slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
            automationMenu.attach (slider, parameter);
        }
        // The value under each knob is drawn by the editor's paint, not by the slider, so a change
        // has to repaint the editor.
        slider.onValueChange = [this] { repaint(); };
    }

    for (int j = 0; j < 3; ++j)
    {
        auto& card = slotCards[(size_t) j];
        card.toggle.text = slotLabels[(size_t) j];
        card.prev.setTooltip ("Previous file in this pack");
        card.next.setTooltip ("Next file in this pack");
        for (auto* button : { &card.toggle, &card.file, &card.prev, &card.next })
            addAndMakeVisible (button);
        card.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            processor.apvts, slotParams[(size_t) j], card.toggle);
        automationMenu.attach (card.toggle, processor.apvts.getParameter (slotParams[(size_t) j]));
        // Capturing "this" is enough for these handlers, since the buttons belong to the editor
        // and cannot call back after it is gone.
        card.file.onClick = [this, j] { showSlotMenu (j); };
        card.prev.onClick = [this, j] { step (j, -1); };
        card.next.onClick = [this, j] { step (j, +1); };
    }

    levelMatchButton.text = "LEVEL MATCH";
    delayButton.text = "DELAY";
    reverbButton.text = "REVERB";
    for (auto* button : { &levelMatchButton, &delayButton, &reverbButton, &presetDisplay, &presetPrev, &presetNext })
        addAndMakeVisible (button);
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    levelMatchAttachment = std::make_unique<ButtonAttachment> (processor.apvts, "levelMatch", levelMatchButton);
    delayAttachment = std::make_unique<ButtonAttachment> (processor.apvts, "delayOn", delayButton);
    reverbAttachment = std::make_unique<ButtonAttachment> (processor.apvts, "reverbOn", reverbButton);
    automationMenu.attach (levelMatchButton, processor.apvts.getParameter ("levelMatch"));
    automationMenu.attach (delayButton, processor.apvts.getParameter ("delayOn"));
    automationMenu.attach (reverbButton, processor.apvts.getParameter ("reverbOn"));

    presetDisplay.onClick = [this] { showPresetMenu(); };
    presetPrev.onClick = [this] { stepPreset (-1); };
    presetNext.onClick = [this] { stepPreset (+1); };

    addAndMakeVisible (meter);
    addAndMakeVisible (logo);

    const auto site = makerSite();
    link.setButtonText ("pellatro.com");
    link.setURL (site);
    link.setTooltip ("Visit Pellatro, the makers of Kestrune: " + site.toString (false));
    link.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    link.setColour (juce::HyperlinkButton::textColourId, colours::flame);
    addAndMakeVisible (link);

    // The order matters: the controls are all set up before sizeWindow triggers the first layout,
    // and the timer starts last, so its first tick finds a complete editor.
    refresh();
    sizeWindow();
    startTimer (33);
}

KestruneEditor::~KestruneEditor()
{
    // No tick may arrive while the editor is being taken apart, and no component may still point
    // to the look-and-feel member when it is destroyed.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
int KestruneEditor::maxWidthFor (std::optional<juce::Rectangle<int>> userArea)
{
    // Without a known display there is nothing to fit, so only the fixed ceiling of 1600 applies.
    if (! userArea.has_value())
        return 1600;
    // Both limits are widths: 85 % of the usable width, and 85 % of the usable height turned into
    // a width by the 640:400 shape. For 1920 by 1040 they are 1632 and 1414.4, so the height
    // decides and the result is 1414.
    const double w = 0.85 * (double) userArea->getWidth();
    const double h = 0.85 * (double) userArea->getHeight() * 640.0 / 400.0;
    return (int) std::min ({ std::trunc (w), std::trunc (h), 1600.0 });
}

void KestruneEditor::sizeWindow()
{
    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;

    const int f = maxWidthFor (userArea);
    // On a small screen the largest width can be under 480. The minimum then drops to it, which
    // keeps the lower limit from passing the upper one in the resize limits and in jlimit below.
    const int minW = std::min (f, 480);

    setResizable (true, true);
    setResizeLimits (minW, minW * 400 / 640, f, f * 400 / 640);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (1.6);

    // A void property means that no width was stored yet. A stored one is still clamped, as it may
    // come from a larger screen: 1500 becomes 1414 where that is the maximum.
    const auto stored = processor.getStateProperty (windowWidthKey);
    const int w0 = stored.isVoid() ? defaultWidth : (int) stored;
    const int width = juce::jlimit (minW, f, w0);
    setSize (width, width * 400 / 640);

    // Set only now, because the sizing calls above can run resized, which would otherwise
    // overwrite the stored width before or while it is applied. From here on each resize stores
    // its width.
    sizeReady = true;
    storeWidth();
}

void KestruneEditor::storeWidth()
{
    // The width alone is enough, since sizeWindow derives the height from it: 800 gives 800 * 400
    // / 640 = 500.
    processor.setStateProperty (windowWidthKey, getWidth());
}

// Rounds position and size each on their own, so controls of equal design size get equal pixel
// sizes wherever they stand. At scale 1.25 a button at y 11 and 22 high lands on 14 (from 13.75)
// with height 28 (from 27.5, a tie going to the even number).
juce::Rectangle<int> KestruneEditor::toPixels (juce::Rectangle<float> u, float s)
{
    const auto r = [s] (float v) { return (int) std::nearbyint (v * s); };
    return { r (u.getX()), r (u.getY()), r (u.getWidth()), r (u.getHeight()) };
}

// Design-space square of each knob: 0 to 3 form the left row at x 24, 102, 180 and 258, 4 to 6 the
// upper right row at 359, 455 and 551, and 7 and 8 the lower right row at 407 and 503. Layout,
// read-outs and the painted labels depend on these places.
juce::Rectangle<float> KestruneEditor::knobBox (int i)
{
    if (i < 4)
        return { 24.0f + 78.0f * (float) i, 182.0f, 62.0f, 62.0f };
    if (i < 7)
        return { 359.0f + 96.0f * (float) (i - 4), 184.0f, 50.0f, 50.0f };
    return { 407.0f + 96.0f * (float) (i - 7), 304.0f, 50.0f, 50.0f };
}

void KestruneEditor::resized()
{
    const float s = scale();
    const auto place = [s] (juce::Component& c, float x, float y, float w, float h) { c.setBounds (toPixels ({ x, y, w, h }, s)); };

    place (presetPrev, 232, 11, 22, 22);
    place (presetDisplay, 258, 7, 336, 30);
    place (presetNext, 598, 11, 22, 22);

    for (int j = 0; j < 3; ++j)
    {
        auto& card = slotCards[(size_t) j];
        // The cards start at x 16, 224 and 432. renderBackground draws the panels behind them with
        // the same numbers written out, so both have to change together.
        const float x0 = 16.0f + 208.0f * (float) j;
        place (card.toggle, x0 + 7, 58, 110, 20);
        place (card.prev, x0 + 140, 58, 20, 20);
        place (card.next, x0 + 164, 58, 20, 20);
        place (card.file, x0 + 8, 82, 176, 54);
        card.file.scale = s;
    }

    for (int i = 0; i < numKnobs; ++i)
        knobs[(size_t) i].slider.setBounds (toPixels (knobBox (i), s));

    place (delayButton, delayPanel.getX() + 7, delayPanel.getY() + 5, 110, 20);
    place (reverbButton, reverbPanel.getX() + 7, reverbPanel.getY() + 5, 110, 20);
    meter.setBounds (toPixels (meterArea, s));
    place (levelMatchButton, 32, 350, 92, 20);
    place (logo, 2, 0, 222, 60);
    place (link, 244, 350, 70, 20);

    presetDisplay.scale = s;
    // The logo's box reaches down to y 60 and so covers the top of the first card's buttons, which
    // start at y 58. Letting clicks through keeps that strip usable.
    logo.setInterceptsMouseClicks (false, false);
    link.setFont (truneui::uiFont (10.5f * s, true, 0.0f), false, juce::Justification::centredRight);

    // False during the first sizing, when the stored width has not been applied yet.
    if (sizeReady)
        storeWidth();
}

//==============================================================================
juce::String KestruneEditor::readOut (int knob, float v)
{
    // The unit is chosen by parameter ID, not by position, so reordering the knobs keeps their
    // text right. An index out of range is clamped to the nearest knob.
    const juce::String id (knobIds[(size_t) juce::jlimit (0, numKnobs - 1, knob)]);

    // Values within 0.05 dB of zero are shown as zero, so -0.03 reads "0.0 dB". Positive gains
    // carry a plus sign: 6 reads "+6.0 dB" and -3.25 reads "-3.3 dB".
    if (id == "input" || id == "boost" || id == "output")
        return (v > 0.04f ? "+" : "") + oneDecimal (std::abs (v) < 0.05f ? 0.0f : v) + " dB";
    if (id == "gate")
    {
        if (v <= -89.5f)
            return "OFF";
        char text[48];
        // "%g" drops needless decimals: -45 reads "-45 dB" and -45.5 reads "-45.5 dB".
        std::snprintf (text, sizeof (text), "%g", (double) v);
        return juce::String (text) + " dB";
    }
    if (id == "delayTime")
        return nearestInteger (v) + " ms";
    if (id == "reverbDecay")
        return oneDecimal (v) + " s";
    // Any ID not handled above is shown as a percentage, so a new knob with another unit needs its
    // own branch.
    return nearestInteger (v) + " %";
}

void KestruneEditor::paint (juce::Graphics& g)
{
    // Renders the still artwork only when it is missing or its size no longer matches the editor.
    // Every knob movement repaints the editor, so this must stay a cheap image copy.
    if ((background.isNull() && getWidth() > 0 && getHeight() > 0)
        || (background.isValid() && (background.getWidth() != getWidth() || background.getHeight() != getHeight())))
        renderBackground();
    if (background.isValid())
        g.drawImageAt (background, 0, 0);

    const float s = scale();
    g.setFont (truneui::uiFont (10.0f * s, false, 0.0f));
    for (int i = 0; i < numKnobs; ++i)
    {
        auto& slider = knobs[(size_t) i].slider;
        const auto box = knobBox (i);
        g.setColour (slider.isMouseOverOrDragging() ? colours::flame : colours::dim);
        // The read-out sits right below the painted label: knob 0 ends at y 244, its label starts
        // at 245 and this box at 256. The 14 units added on each side leave room for text wider
        // than the knob.
        const juce::Rectangle<float> area (box.getX() - 14.0f, box.getBottom() + 12.0f, box.getWidth() + 28.0f, 12.0f);
        g.drawText (readOut (i, (float) slider.getValue()), area * s, juce::Justification::centred, true);
    }

    // An error takes the place of the version text and stays for as long as the processor's
    // lastError is not empty.
    const auto error = processor.lastError.get();
    if (error.isNotEmpty())
    {
        g.setColour (colours::error);
        g.setFont (truneui::uiFont (9.0f * s, false, 0.0f));
        g.drawFittedText (error, toPixels ({ 136, 344, 176, 32 }, s), juce::Justification::centredLeft, 3, 0.9f);
    }
    else
    {
        g.setColour (colours::faint);
        g.setFont (truneui::uiFont (9.5f * s, false, 0.0f));
        g.drawFittedText (version, toPixels ({ 136, 344, 104, 32 }, s), juce::Justification::centredRight, 3, 0.9f);
    }
}

void KestruneEditor::timerCallback()
{
    // The exchange takes the highest peak since the last tick and resets it in one step, so a peak
    // arriving in between is neither lost nor counted twice. A higher peak shows at once;
    // otherwise the level falls by 14 %, about 1.3 dB a tick: 1.0, 0.86, 0.74.
    levelL = std::max (0.86f * levelL, cleanPeak (processor.outPeakL.exchange (0.0f)));
    levelR = std::max (0.86f * levelR, cleanPeak (processor.outPeakR.exchange (0.0f)));

    // Compares with the values last drawn, not with the previous tick, so small changes add up
    // until they are worth a repaint, and a silent meter stops repainting.
    if (std::abs (levelL - meter.levelA) > 0.0001f || std::abs (levelR - meter.levelB) > 0.0001f)
    {
        meter.levelA = levelL;
        meter.levelB = levelR;
        meter.repaint();
    }

    const float e = std::max (levelL, levelR);
    // Maps the louder channel to the logo's glow: -48 dB and below give 0, -27 dB gives 21 / 42 =
    // 0.5, and -6 dB and above give 1. Silence is handled apart because log10 of zero is minus
    // infinity; its -12 equals the -60 dB floor plus 48.
    const float x = e > 0.0f ? std::max (20.0f * std::log10 (e), -60.0f) + 48.0f : -12.0f;
    logo.intensity = juce::jlimit (0.0f, 1.0f, x / 42.0f);
    logo.advance();

    // Catches state changes that did not end in one of the editor's own refresh calls, at the
    // latest one tick afterwards.
    if (processor.stateVersion.load() != lastSeenVersion)
        refresh();
}

bool KestruneEditor::libraryEmpty() const
{
    const auto& library = processor.library;
    return library.amps.empty() && library.pedals.empty() && library.cabs.empty();
}

juce::String KestruneEditor::presetName() const
{
    return processor.getStateProperty (presetKey).toString();
}

void KestruneEditor::refresh()
{
    // Read before the state itself: a change that lands while the texts are being built then
    // leaves the version different, and the next tick refreshes again.
    lastSeenVersion = processor.stateVersion.load();
    const bool empty = libraryEmpty();

    for (size_t j = 0; j < 3; ++j)
    {
        auto& file = slotCards[j].file;
        const auto path = processor.slotFile[j].get();
        if (path.isNotEmpty())
        {
            // The folder name serves as the caption: "Big_Amp/Lead__2.wav" shows "Lead 2" with the
            // caption "Big Amp".
            const juce::File f (path);
            file.dim = false;
            file.text = prettyName (f.getFileNameWithoutExtension());
            file.caption = prettyName (f.getParentDirectory().getFileName());
        }
        else
        {
            file.dim = true;
            // showSlotMenu makes the same libraryEmpty test and opens the folder chooser, which is
            // what this text promises.
            file.text = empty ? "Library not found - click to locate it" : "Click to choose";
            file.caption = empty ? "No library" : "Empty";
        }
        file.repaint();
    }

    const auto preset = presetName();
    presetDisplay.dim = false;
    // A property that was never set reads as an empty string, so a rig without a preset name
    // appears as "Custom rig".
    presetDisplay.text = preset.isEmpty() ? juce::String ("Custom rig") : preset;
    presetDisplay.caption = "Preset";
    presetDisplay.repaint();

    repaint();
}

//==============================================================================
void KestruneEditor::renderBackground()
{
    const int W = getWidth();
    const int H = getHeight();
    const float w = (float) W;
    const float h = (float) H;
    const float s = w / 640.0f;

    // The image is not cleared first because the gradient below fills all of it. The size is kept
    // at 1 by 1 or more, as an image needs at least one pixel.
    background = juce::Image (juce::Image::ARGB, std::max (W, 1), std::max (H, 1), false);
    ++backgroundBuilds;
    {
        // Lives in its own block so that all drawing is finished before the grain step opens the
        // pixels directly.
        juce::Graphics g (background);

        g.setGradientFill (juce::ColourGradient (colours::bgTop, 0.0f, 0.0f, colours::bgBottom, 0.0f, h, false));
        g.fillRect (0.0f, 0.0f, w, h);

        juce::Image picture;
        const auto art = Library::findRoot().getChildFile ("art");
        // Tries effect.png, then effect.jpg, then effect.jpeg. A file that exists but cannot be
        // decoded leaves the picture invalid, so the next ending still gets its turn.
        for (const char* extension : { ".png", ".jpg", ".jpeg" })
        {
            const auto candidate = art.getChildFile (juce::String ("effect") + extension);
            if (candidate.existsAsFile())
                picture = truneui::readPicture (candidate);
            if (picture.isValid())
                break;
        }

        if (picture.isValid())
        {
            const float pw = (float) picture.getWidth();
            const float ph = (float) picture.getHeight();
            // The larger ratio makes the picture cover the window and crops the excess evenly. A
            // 1600 by 800 picture in an 800 by 500 window has ratios 0.5 and 0.625, becomes 1000
            // by 500 and is shifted by -100, losing 100 pixels on each side.
            const float k = std::max (w / pw, h / ph);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImageTransformed (picture, juce::AffineTransform::scale (k).translated ((w - pw * k) / 2.0f, (h - ph * k) / 2.0f));
            // A radial shade from clear in the centre to about 66 % black (0xa8 of 255) at the
            // corners.
            g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, w / 2.0f, h / 2.0f,
                                                     juce::Colours::black.withAlpha ((juce::uint8) 0xa8), 0.0f, 0.0f, true));
            g.fillRect (0.0f, 0.0f, w, h);
        }
        else
        {
            truneui::drawEmberBackdrop (g, w, h, s);
        }

        truneui::drawHeaderBand (g, w, s);

        // Slot cards with the signal-flow chevrons between them.
        const auto chevron = [&] (float x) {
            juce::Path path;
            path.startNewSubPath (x * s, 93.0f * s);
            path.lineTo ((x + 5.0f) * s, 98.0f * s);
            path.lineTo (x * s, 103.0f * s);
            g.setColour (colours::ember.withAlpha ((juce::uint8) 0xcc));
            g.strokePath (path, juce::PathStrokeType (1.6f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
        truneui::drawPanel (g, juce::Rectangle<float> (16, 52, 192, 92) * s, s);
        truneui::drawPanel (g, juce::Rectangle<float> (224, 52, 192, 92) * s, s);
        // Each chevron is 5 units wide and centred in the gap between two panels: the first gap
        // runs from 208 to 224 with its middle at 216, and 213.5 + 2.5 = 216.
        chevron (213.5f);
        truneui::drawPanel (g, juce::Rectangle<float> (432, 52, 192, 92) * s, s);
        chevron (421.5f);

        for (const auto& panel : { levelsPanel, delayPanel, reverbPanel })
            truneui::drawPanel (g, panel * s, s);

        // Captions.
        g.setColour (colours::dim);
        g.setFont (truneui::uiFont (11.0f * s, true, 0.14f));
        g.drawText ("LEVELS", juce::Rectangle<float> (30, 157, 120, 20) * s, juce::Justification::centredLeft, true);

        // Left edge, top and width of each label, centred on its knob: the first spans 10 to 100
        // with its middle at 55, as knobBox (0) has 24 + 31 = 55. Moving a knob there means moving
        // its label here.
        static constexpr float labelBoxes[numKnobs][3] = {
            { 10, 245, 90 },
            { 88, 245, 90 },
            { 166, 245, 90 },
            { 244, 245, 90 },
            { 345, 235, 78 },
            { 441, 235, 78 },
            { 537, 235, 78 },
            { 393, 355, 78 },
            { 489, 355, 78 },
        };
        g.setColour (colours::text.withAlpha ((juce::uint8) 0xd9));
        g.setFont (truneui::uiFont (9.5f * s, true, 0.12f));
        for (int i = 0; i < numKnobs; ++i)
        {
            const auto* box = labelBoxes[i];
            g.drawText (knobs[(size_t) i].label, juce::Rectangle<float> (box[0], box[1], box[2], 12.0f) * s,
                        juce::Justification::centred, true);
        }

        const float mx = meterArea.getX(), my = meterArea.getY(), mw = meterArea.getWidth(), mh = meterArea.getHeight();
        g.setColour (colours::dim);
        g.setFont (truneui::uiFont (8.5f * s, true, 0.14f));
        g.drawText ("OUTPUT LEVEL", juce::Rectangle<float> (mx, my - 13.0f, 120.0f, 11.0f) * s, juce::Justification::centredLeft, true);

        g.setColour (colours::faint.brighter (0.2f));
        g.setFont (truneui::uiFont (8.0f * s, false, 0.0f));
        // The second number is the label's place on a scale of 54 equal parts, one per dB from -54
        // to 0, so "-12" stands at 42 / 54 of the meter's width.
        static constexpr std::pair<const char*, float> scaleLabels[] = { { "-48", 6 }, { "-36", 18 }, { "-24", 30 }, { "-12", 42 }, { "-6", 48 }, { "0", 54 } };
        for (const auto& [label, p] : scaleLabels)
        {
            const juce::Rectangle<float> box (mx + mw * p / 54.0f - 14.0f, my + mh + 2.0f, 28.0f, 10.0f);
            const bool last = p == 54.0f;
            g.drawText (label, box * s, last ? juce::Justification::centredRight : juce::Justification::centred, true);
        }
    }

    // Grain. The draw for the alpha byte is still taken, so every colour byte gets the same
    // noise as before, but alpha stays as painted: an opaque picture stays opaque, and colour
    // bytes stay within alpha, as premultiplied pixels must.
    juce::Random grain (99);
    const juce::Image::BitmapData pixels (background, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            auto* px = pixels.getPixelPointer (x, y);
            int noise[4];
            // nextInt (7) yields 0 to 6, so the noise runs from -3 to +3.
            for (int& n : noise)
                n = grain.nextInt (7) - 3;
            const int alpha = px[juce::PixelARGB::indexA];
            // The alpha byte's place differs between platforms, hence indexA instead of a fixed
            // position. In an opaque pixel a byte of 254 with noise +3 is held at 255 rather than
            // wrapping round to 1.
            for (int byte = 0; byte < 4; ++byte)
                if (byte != juce::PixelARGB::indexA)
                    px[byte] = (juce::uint8) juce::jlimit (0, alpha, px[byte] + noise[byte]);
        }
    }
}

//==============================================================================
juce::URL KestruneEditor::makerSite() { return siteFromSettings ("makerSite", defaultMakerSite); }
juce::URL KestruneEditor::captureSite() { return siteFromSettings ("captureSite", defaultCaptureSite); }

// Shared path of all file dialogs. A cancelled dialog still calls "done", with an empty file, so
// each handler has to test for that.
void KestruneEditor::openChooser (std::unique_ptr<juce::FileChooser> newChooser, int flags,
                                  std::function<void (KestruneEditor&, const juce::File&)> done)
{
    // The dialog runs asynchronously, so the chooser has to live on in a member. The old one is
    // destroyed before the new one is launched, so two are never open together.
    chooser.reset();
    chooser = std::move (newChooser);
    juce::Component::SafePointer<KestruneEditor> self (this);
    chooser->launchAsync (flags, [self, done = std::move (done)] (const juce::FileChooser& fc) {
        if (auto* editor = self.getComponent())
            done (*editor, fc.getResult());
    });
}

// Central way to fill or empty a slot: an empty file clears it. The result of loadSlot is not used
// here; the refresh repaints, and paint shows whatever lastError then holds.
void KestruneEditor::load (int slot, const juce::File& file)
{
    const auto which = (KestruneProcessor::Slot) juce::jlimit (0, 2, slot);
    if (file.getFullPathName().isNotEmpty())
        (void) processor.loadSlot (which, file);
    else
        processor.clearSlot (which);
    refresh();
}

// Adds one submenu per pack, titled with its name and file count. The slot is used as an index
// unchecked, so callers clamp it first.
void KestruneEditor::addPacks (juce::PopupMenu& menu, const std::vector<Library::Pack>& packs, int slot)
{
    const auto current = processor.slotFile[(size_t) slot].get();
    juce::Component::SafePointer<KestruneEditor> self (this);

    for (const auto& pack : packs)
    {
        juce::PopupMenu sub;
        bool anyTicked = false;
        for (const auto& file : pack.files)
        {
            // Ignores letter case, so a stored path written in another case still gets its tick. A
            // ticked file also ticks its pack's entry, which makes it findable without opening
            // each submenu.
            const bool ticked = current.isNotEmpty() && file.getFullPathName().equalsIgnoreCase (current);
            juce::PopupMenu::Item item (truncated (file.getFileNameWithoutExtension(), 91, 87));
            item.setTicked (ticked);
            // The file is captured by value, because a rescan may replace the library's lists
            // while the menu is open.
            item.setAction ([self, slot, file] {
                if (auto* editor = self.getComponent())
                    editor->load (slot, file);
            });
            sub.addItem (std::move (item));
            anyTicked = anyTicked || ticked;
        }
        const auto label = truncated (pack.name, 61, 57) + "  (" + juce::String (pack.files.size()) + ")";
        menu.addSubMenu (label, sub, true, nullptr, anyTicked);
    }
}

juce::PopupMenu KestruneEditor::buildSlotMenu (int slot)
{
    slot = juce::jlimit (0, 2, slot);
    juce::Component::SafePointer<KestruneEditor> self (this);
    // Wraps an action so that it runs only if the editor still exists when the item is picked; the
    // window can be closed while its menu is up.
    const auto later = [self] (std::function<void (KestruneEditor&)> action) {
        return [self, action] {
            if (auto* editor = self.getComponent())
                action (*editor);
        };
    };

    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);

    juce::PopupMenu::Item none ("None");
    none.setTicked (processor.slotFile[(size_t) slot].isEmpty());
    // The empty file is what makes load clear the slot.
    none.setAction (later ([slot] (KestruneEditor& e) { e.load (slot, {}); }));
    menu.addItem (std::move (none));
    menu.addSeparator();

    const auto& library = processor.library;
    if (slot == KestruneProcessor::cab)
    {
        addPacks (menu, library.cabs, slot);
    }
    else
    {
        // The amp and pedal slots each list their own kind first and offer the other kind in a
        // submenu. A file picked there still loads into the slot whose menu was opened.
        const bool pedalSlot = slot == KestruneProcessor::pedal;
        addPacks (menu, pedalSlot ? library.pedals : library.amps, slot);
        menu.addSeparator();
        juce::PopupMenu cross;
        const auto& other = pedalSlot ? library.amps : library.pedals;
        addPacks (cross, other, slot);
        // With no packs of the other kind the entry stays visible but greyed out.
        menu.addSubMenu (pedalSlot ? "Amp captures" : "Pedal captures", cross, ! other.empty());
    }

    menu.addSeparator();
    menu.addItem (juce::PopupMenu::Item ("Browse for a file...").setAction (later ([slot] (KestruneEditor& e) { e.browseForFile (slot); })));
    menu.addItem (juce::PopupMenu::Item ("Set library folder...").setAction (later ([] (KestruneEditor& e) { e.chooseLibraryFolder(); })));
    // Needs no editor, so it skips the wrapper. The address is read when the item is clicked, not
    // when the menu is built.
    menu.addItem (juce::PopupMenu::Item ("Find more captures online...").setAction ([] { captureSite().launchInDefaultBrowser(); }));
    menu.addItem (juce::PopupMenu::Item ("Rescan library").setAction (later ([] (KestruneEditor& e) {
        e.processor.rescanLibrary (e.processor.library.root);
        e.refresh();
    })));
    return menu;
}

void KestruneEditor::showSlotMenu (int slot)
{
    slot = juce::jlimit (0, 2, slot);
    if (libraryEmpty())
    {
        chooseLibraryFolder();
        return;
    }
    auto& target = slotCards[(size_t) slot].file;
    buildSlotMenu (slot).showMenuAsync (juce::PopupMenu::Options()
                                            .withTargetComponent (&target)
                                            .withMinimumWidth (target.getWidth())
                                            .withMaximumNumColumns (1));
}

void KestruneEditor::browseForFile (int slot)
{
    slot = juce::jlimit (0, 2, slot);
    const auto path = processor.slotFile[(size_t) slot].get();
    // Starts beside the loaded file, so trying its neighbours is quick, or in the library root
    // when the slot is empty.
    const auto start = path.isNotEmpty() ? juce::File (path).getParentDirectory() : processor.library.root;
    const auto title = "Load " + juce::String (slotLabels[(size_t) slot]).toLowerCase();
    openChooser (std::make_unique<juce::FileChooser> (title, start, filePatterns[(size_t) slot], true),
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                 [slot] (KestruneEditor& e, const juce::File& f) { e.slotFileChosen (slot, f); });
}

void KestruneEditor::slotFileChosen (int slot, const juce::File& file)
{
    // A cancelled dialog must leave the slot alone, and load would take its empty file as a
    // request to clear it.
    if (file.getFullPathName().isNotEmpty())
        load (slot, file);
}

void KestruneEditor::chooseLibraryFolder()
{
    openChooser (std::make_unique<juce::FileChooser> ("Choose the Kestrune library folder (it contains \"amps\" and \"cabs\")",
                                                      processor.library.root, juce::String(), true),
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                 [] (KestruneEditor& e, const juce::File& f) { e.libraryFolderChosen (f); });
}

void KestruneEditor::libraryFolderChosen (const juce::File& folder)
{
    // Covers a cancelled dialog as well as a path that is not an existing folder; settings and
    // library then stay as they were.
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;

    {
        juce::PropertiesFile settings (settingsFile(), settingsOptions());
        if (settings.getValue ("libraryRoot") != folder.getFullPathName())
        {
            settings.setValue ("libraryRoot", folder.getFullPathName());
            (void) settings.saveIfNeeded();
        }
    }

    processor.rescanLibrary (folder); // bumps stateVersion, so the timer does not refresh again
    refresh();
}

// Loads the neighbour of the slot's file in its own folder, wrapping at both ends. The folder is
// listed afresh on each click, so files added or removed meanwhile are taken into account.
void KestruneEditor::step (int slot, int delta)
{
    slot = juce::jlimit (0, 2, slot);
    const auto path = processor.slotFile[(size_t) slot].get();
    if (path.isEmpty())
        return;

    const juce::File current (path);
    const auto extension = current.getFileExtension();
    juce::Array<juce::File> files;
    if (extension.isNotEmpty())
        files = Library::listFiles (current.getParentDirectory(), extension, false);
    else
    {
        // Without an extension to match, every file in the folder is a candidate. Directory
        // iteration promises no order, so the list is sorted to make "next" and "previous" steady.
        for (const auto& entry : juce::RangedDirectoryIterator (current.getParentDirectory(), false, "*", juce::File::findFiles))
            files.add (entry.getFile());
        Library::sortByPath (files);
    }

    const int n = files.size();
    int i = -1;
    for (int k = 0; k < n && i < 0; ++k)
        if (files[k].getFullPathName().equalsIgnoreCase (path))
            i = k;
    // Does nothing when the loaded file is no longer in the folder or has no neighbour to go to.
    if (i < 0 || n < 2)
        return;

    // In C++ the remainder of a negative number is negative or zero, hence the added n: from index
    // 0 of 5 files, -1 gives -1 % 5 = -1, then 4, the last file.
    load (slot, files[((i + delta) % n + n) % n]);
}

juce::PopupMenu KestruneEditor::buildPresetMenu()
{
    juce::Component::SafePointer<KestruneEditor> self (this);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);

    menu.addSectionHeader ("Factory rigs");
    const auto current = presetName();
    const auto& rigs = getFactoryPresets();
    for (int i = 0; i < (int) rigs.size(); ++i)
    {
        const auto title = juce::String::fromUTF8 (rigs[(size_t) i].name.c_str());
        juce::PopupMenu::Item item (title);
        // Presets are matched by name only, so a user preset with the same name as a factory rig
        // is ticked together with it.
        item.setTicked (title == current);
        item.setAction ([self, i] {
            if (auto* e = self.getComponent())
            {
                e->processor.applyPreset (i);
                e->refresh();
            }
        });
        menu.addItem (std::move (item));
    }

    // Read from disk each time the menu is built, so a preset saved a moment ago is listed the
    // next time it opens.
    const auto files = userpresets::list ("Effect");
    if (! files.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (const auto& file : files)
        {
            juce::PopupMenu::Item item (file.getFileNameWithoutExtension());
            item.setTicked (file.getFileNameWithoutExtension() == current);
            item.setAction ([self, file] {
                if (auto* e = self.getComponent())
                {
                    (void) e->processor.loadUserPreset (file);
                    e->refresh();
                }
            });
            menu.addItem (std::move (item));
        }
    }

    const auto later = [self] (void (KestruneEditor::*action)()) {
        return [self, action] {
            if (auto* e = self.getComponent())
                (e->*action)();
        };
    };
    menu.addSeparator();
    menu.addItem (juce::PopupMenu::Item ("Save preset as...").setAction (later (&KestruneEditor::savePresetAs)));
    menu.addItem (juce::PopupMenu::Item ("Load preset file...").setAction (later (&KestruneEditor::loadPresetFile)));
    menu.addItem (juce::PopupMenu::Item ("Open presets folder").setAction ([] {
        const auto folder = userpresets::folder ("Effect");
        (void) folder.createDirectory();
        if (folder.isDirectory())
            juce::Process::openDocument (folder.getFullPathName(), {});
    }));
    menu.addSeparator();
    menu.addItem (juce::PopupMenu::Item ("Set library folder...").setAction (later (&KestruneEditor::chooseLibraryFolder)));
    return menu;
}

void KestruneEditor::showPresetMenu()
{
    buildPresetMenu().showMenuAsync (juce::PopupMenu::Options()
                                         .withTargetComponent (&presetDisplay)
                                         .withMinimumWidth (presetDisplay.getWidth()));
}

// Steps through one ring: the factory rigs first, then the user's files in the order they are
// listed.
void KestruneEditor::stepPreset (int delta)
{
    const auto& rigs = getFactoryPresets();
    const int nF = (int) rigs.size();
    const auto files = userpresets::list ("Effect");
    const int total = nF + files.size();
    if (total == 0)
        return;

    const auto current = presetName();
    // Start point when the current name matches nothing, as in a custom rig: forward goes from -1
    // to 0, the first preset, and backward from 0 to -1, which wraps to the last.
    int cur = delta > 0 ? -1 : 0;
    for (int k = 0; k < files.size(); ++k)
        if (files[k].getFileNameWithoutExtension() == current)
            cur = nF + k;
    // Runs after the search through the files, so a factory rig wins when both bear the same name.
    for (int i = 0; i < nF; ++i)
        if (juce::String::fromUTF8 (rigs[(size_t) i].name.c_str()) == current)
            cur = i;

    // With 10 rigs and 3 files, going back from index 0 gives -1, then 12, which is the file at 12
    // - 10 = 2.
    const int idx = ((cur + delta) % total + total) % total;
    if (idx < nF)
        processor.applyPreset (idx);
    else
        (void) processor.loadUserPreset (files[idx - nF]);
    refresh();
}

juce::String KestruneEditor::suggestedPresetFileName (const juce::String& preset)
{
    auto name = juce::File::createLegalFileName (preset.isEmpty() ? juce::String ("My rig") : preset).trim();
    if (name.isEmpty())
        name = "My preset";
    return name + presetExtension;
}

juce::File KestruneEditor::presetSaveTarget (const juce::File& chosen)
{
    if (chosen.getFileExtension().equalsIgnoreCase (presetExtension))
        return chosen;
    // Adds the ending or replaces another one: "Lead" and "Lead.txt" both become "Lead.ktpreset",
    // while "Lead.KTPRESET" was already returned as it is.
    return chosen.withFileExtension (presetExtension);
}

void KestruneEditor::savePresetAs()
{
    // The folder is created first so that the dialog can open in it even before the first preset
    // has been saved.
    const auto folder = userpresets::folder ("Effect");
    (void) folder.createDirectory();
    const auto suggestion = folder.getChildFile (suggestedPresetFileName (presetName()));
    openChooser (std::make_unique<juce::FileChooser> ("Save this rig as a preset", suggestion, "*.ktpreset", true),
                 juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting,
                 [] (KestruneEditor& e, const juce::File& f) { e.presetSaveChosen (f); });
}

void KestruneEditor::presetSaveChosen (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;

    const auto target = presetSaveTarget (file);
    // Holds the target by value and takes the editor as an argument, so the same step serves both
    // the direct save and the later answer to the question.
    const auto save = [target] (KestruneEditor& e) {
        e.processor.saveUserPreset (target);
        e.refresh();
    };

    // The chooser asked about the name the user typed; a file that only the forced extension
    // names is asked about here.
    if (target != file && target.exists())
    {
        juce::Component::SafePointer<KestruneEditor> self (this);
        const auto answered = [self, save] (bool replace) {
            if (auto* e = self.getComponent(); e != nullptr && replace)
                save (*e);
        };
        // When askToOverwrite is set it takes the place of the message box and receives the same
        // callback.
        if (askToOverwrite)
            askToOverwrite (target, answered);
        else
            juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Replace preset?",
                                                target.getFileName() + " already exists. Do you want to replace it?",
                                                "Replace", "Cancel", this,
                                                juce::ModalCallbackFunction::create ([answered] (int result) { answered (result != 0); }));
        // The save, if confirmed, happens in the callback; going on here would write the file
        // before the user has answered.
        return;
    }

    save (*this);
}

void KestruneEditor::loadPresetFile()
{
    openChooser (std::make_unique<juce::FileChooser> ("Load a Kestrune preset", userpresets::folder ("Effect"), "*.ktpreset", true),
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                 [] (KestruneEditor& e, const juce::File& f) { e.presetFileChosen (f); });
}

void KestruneEditor::presetFileChosen (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;
    (void) processor.loadUserPreset (file);
    refresh();
}
