#pragma once

// The neck in the guitar editor: fingerboard, inlays, frets, nut and six strings, the sounding
// strings lit, a glowing marker where each one is fretted (moved by the bend) and flames that run
// along the sounding strings towards the bridge.

#include <array>
#include <cstdint>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guitar/dsp/Fretboard.h"
#include "kit/TruneField.h"

/** The editor's 33 ms tick copies the engine's display values into `frets` and `bend`, repaints
    when they changed and calls advance(). Lengths scale with u = height / 76. [message thread] */
class Fretboard : public juce::Component
{
public:
    Fretboard();
    ~Fretboard() override;

    void paint (juce::Graphics& g) override;
    /** A new flame field of 3-pixel cells (at least 4 x 4), cold and quiet. */
    void resized() override;

    /** One flame tick: heat from each sounding string's fret (the left edge for an open string)
        to the bridge end; steps and repaints while strings sound or flames remain. Does nothing
        before the first resized(). */
    void advance();

    /** Where things are for a fretboard of `size`. */
    struct Geometry
    {
        explicit Geometry (juce::Point<float> size);
        float u, width, height, scaleLength, boardHeight, spacing;
        [[nodiscard]] float fretX (int fret) const noexcept; // fret 1..22 (0 = the nut)
        [[nodiscard]] float stringY (int string) const noexcept;
        [[nodiscard]] float thickness (int string) const noexcept;
        /** The marker's centre for `fret` (0 = open) on `string` bent by `bend` semitones. */
        [[nodiscard]] juce::Point<float> marker (int string, int fret, float bend) const noexcept;
    };

    /** What lies under the fretboard (the editor's background at its bounds), when the editor can
        tell: the fretboard then paints it itself and is opaque, so a frame repaints nothing
        beneath it. */
    std::function<juce::Image()> backdrop;

    std::array<int32_t, guitar::numStrings> frets; // sounding fret per string, -1 silent
    float bend = 0.0f; // semitones
    TruneField field;

private:
    /** The fingerboard, inlays, frets and nut. */
    void paintBoard (juce::Graphics& g) const;

    /** The backdrop, board and strings as the frets light them: repainted only when the size, the
        backdrop or the set of sounding strings changed. */
    juce::Image board;
    const void* boardBackdrop = nullptr;
    int boardStrings = -1; // bit s set: string s sounds

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fretboard)
};
