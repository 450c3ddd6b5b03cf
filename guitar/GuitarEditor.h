#pragma once

// Kestrune Guitar's window: the flame logo and the playing-style selector in the header, the neck
// with the sounding strings, and the PLAYING, VIBRATO and GUITAR panels with their knobs and
// choosers. Laid out in 640 x 400 design units scaled by s = width / 640 (aspect 1.6).

#include <array>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "guitar/FretboardView.h"
#include "guitar/GuitarProcessor.h"
#include "ui/kit/FlameLogo.h"
#include "ui/kit/HostAutomationMenu.h"
#include "ui/kit/TruneButton.h"
#include "ui/kit/TruneLookAndFeel.h"

/** Lives from the host opening the window to its closing; the processor runs on without it.
    Everything here runs on the message thread. The 33 ms tick reads the engine's display atomics
    and the loader's status; the state tree's strings and width are read through the processor's
    state lock. Menu, chooser and asynchronous callbacks check that the editor still exists. */
class GuitarEditor : public juce::AudioProcessorEditor,
                     private juce::Timer
{
public:
    explicit GuitarEditor (GuitarProcessor&);
    ~GuitarEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    struct Knob
    {
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment; // null without parameter
    };

    struct Chooser
    {
        Chooser();
        TruneButton face, prev, next;
        juce::RangedAudioParameter* parameter = nullptr; // null when the ID does not exist
        std::unique_ptr<juce::ParameterAttachment> attachment;
        juce::String caption;
    };

    static constexpr int numKnobs = 10;
    struct KnobLayout
    {
        const char* id;
        const char* caption;
        float x, y, size; // design units
        bool playing; // in the PLAYING panel (wider caption box)
    };
    static const std::array<KnobLayout, numKnobs> knobIds;

    /** The read-out under knob `index` for the plain value `value`. */
    [[nodiscard]] static juce::String valueText (int index, float value);
    /** The largest width the editor may take, for a primary display's user area (none, or one
        without area, counts as no display). */
    [[nodiscard]] static int maximumWidth (const juce::Rectangle<int>* userArea);
    /** The status line's text and colour for a loader status. */
    [[nodiscard]] juce::String statusText (int status) const;

    void stepStyle (int delta);
    void showStyleMenu();
    void showChooserMenu (Chooser& chooser);
    void chooseLibraryFolder();
    /** What choosing `folder` as the library does: remembered in the settings file as
        "libraryRoot", and the current pickup read again. Anything but an existing folder changes
        nothing. */
    void useLibraryFolder (const juce::File& folder);
    /** The style menu as it would open now (for its ticks and items). */
    [[nodiscard]] juce::PopupMenu makeStyleMenu();
    [[nodiscard]] juce::PopupMenu makeChooserMenu (Chooser& chooser);

    // Children, public for the tests' look at the layout.
    GuitarProcessor& processor;
    TruneLookAndFeel lookAndFeel;
    juce::Image background;
    std::array<Knob, numKnobs> knobs;
    Chooser pickupChooser, legatoChooser;
    TruneButton leadButton { TruneButton::Kind::Pill }, chordsButton { TruneButton::Kind::Pill };
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    Fretboard fretboard;
    FlameLogo logo;
    HostAutomationMenu automationMenu { *this };
    bool sizeReady = false;
    TruneButton styleDisplay { TruneButton::Kind::Display };
    TruneButton stylePrev { TruneButton::Kind::Prev };
    TruneButton styleNext { TruneButton::Kind::Next };
    juce::HyperlinkButton link { "pellatro.com", juce::URL ("https://pellatro.com") };
    int shownProgram = -1;
    juce::String shownPresetName = "?";
    int shownLoadStatus = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;

    /** The tick, public so tests can drive it without waiting. */
    void timerCallback() override;

private:
    void setupChooser (Chooser& chooser, const char* parameterID, const char* caption);
    void saveUserPreset();
    void loadPresetFile();
    void paintBackground (juce::Graphics& g, int w, int h);
    [[nodiscard]] float scale() const noexcept { return (float) getWidth() / 640.0f; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuitarEditor)
};
