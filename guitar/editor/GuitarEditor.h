#pragma once

// Kestrune Guitar's window: the flame logo and the playing-style selector in the header, the neck
// with the sounding strings, and the PLAYING, VIBRATO and GUITAR panels with their knobs and
// choosers.

#include <memory>
#include <optional>
#include <vector>

#include "guitar/editor/FretboardView.h"
#include "guitar/plugin/GuitarProcessor.h"
#include "kit/ChoiceControl.h"
#include "kit/ParameterKnob.h"
#include "kit/PresetRing.h"
#include "kit/TruneButton.h"
#include "kit/TruneEditor.h"

/** Lives from the host opening the window to its closing; the processor runs on without it.
    The 33 ms tick reads the engine's display atomics and the loader's status; the state tree's
    strings and width are read through the processor's state lock. Children carry component IDs:
    each knob its parameter's, the choosers "<parameter>Face|Prev|Next", the mode buttons
    "lead" and "chords", the rest as in the layout table. [message thread] */
class GuitarEditor : public TruneEditor
{
public:
    explicit GuitarEditor (GuitarProcessor&);
    ~GuitarEditor() override;

    /** The status line's text for a loader status. */
    [[nodiscard]] juce::String statusText (GuitarProcessor::LoadStatus status) const;

    /** The playing styles followed by the user's preset files. */
    [[nodiscard]] PresetRing& styles() noexcept { return styleRing; }
    [[nodiscard]] ChoiceControl& pickup() noexcept { return pickupChooser; }
    [[nodiscard]] ChoiceControl& legato() noexcept { return legatoChooser; }

    static constexpr int numKnobs = 10;

private:
    void rememberWidth (int width) override;
    void paintFixedParts (juce::Graphics& g, float s) override;
    void paintOver (juce::Graphics& g, float s) override;
    void onTick() override;
    void useLibraryFolder (const juce::File& folder) override;
    void layOut (float s) override;

    void chooseFolder();

    GuitarProcessor& processor;
    std::vector<std::unique_ptr<ParameterKnob>> knobs;
    ChoiceControl pickupChooser, legatoChooser;
    TruneButton leadButton { TruneButton::Kind::Pill }, chordsButton { TruneButton::Kind::Pill };
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    Fretboard fretboard;
    /** Why the last preset file chosen was refused; empty once a style or preset is applied. */
    juce::String presetProblem;
    PresetRing styleRing;
    int shownProgram = -1;
    std::optional<GuitarProcessor::LoadStatus> shownLoadStatus; // none: show the status afresh
    juce::String shownPresetProblem;
    juce::String shownPresetName = "?";

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuitarEditor)
};
