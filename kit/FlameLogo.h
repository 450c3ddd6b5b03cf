#pragma once

// The animated logo in each editor's header.

#include "kit/LogoArt.h"
#include "kit/TruneField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

/** The logo picture (the library's, else the embedded one), or the product name set in type when
    there is none, with flames licking up from its bright parts. The editor's 33 ms timer sets
    `intensity` (0..1) and calls advance(). All logos of a plug-in share one generator (seed 77),
    so two open editors animate differently from one. [message thread] */
class FlameLogo : public juce::Component
{
public:
    FlameLogo();
    ~FlameLogo() override;

    void paint (juce::Graphics& g) override;

    /** Rebuilds the field (half the size, at least 8 x 8), the seeds or the type mask, and warms
        the flames up with 45 ticks. */
    void resized() override;

    /** One animation tick: inject heat at the seeds (or the type), step the field, repaint.
        Does nothing before the first resized(). */
    void advance();

    /** Draws `tag` in a small outlined box starting at x, centred on yc. */
    void drawTag (juce::Graphics& g, float x, float yc);

    /** Where a picture of `pictureSize` goes in a logo of `logoSize`: bottom-left aligned, up to
        1.1 times the logo's height, never wider than the logo. */
    [[nodiscard]] static juce::Rectangle<float> pictureRect (juce::Point<int> pictureSize, juce::Point<int> logoSize);

    [[nodiscard]] const TruneField& getField() const noexcept { return field; }
    [[nodiscard]] const std::vector<std::pair<int, int>>& getSeeds() const noexcept { return seeds; }
    [[nodiscard]] juce::Rectangle<float> getLogoRect() const noexcept { return logoRect; }
    [[nodiscard]] bool hasPicture() const noexcept { return artImage.isValid(); }

    /** What lies under the logo (the editor's background at its bounds), when the editor can tell:
        the logo then paints it itself and is opaque, so a frame repaints nothing beneath it. */
    std::function<juce::Image()> backdrop;

    juce::String tag; // optional text beside the logo (the guitar editor sets it)
    float intensity = 0.3f; // heat level 0..1

    /** The product name, and its short form (the second part of the wordmark). */
    static constexpr const char* productName = "Kestrune";
    static constexpr const char* shortName = "Trune";

private:
    juce::SharedResourcePointer<truneui::LogoArt> art;
    TruneField field;
    juce::Image textMask;
    juce::Image artImage;
    juce::Image artScaled; // artImage at the size of logoRect
    juce::Image artLit; // artScaled with its glow for the heat artLitFor (in steps of 1/16)
    float artLitFor = -1.0f;
    juce::Rectangle<float> logoRect;
    std::vector<std::pair<int, int>> seeds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlameLogo)
};
