#pragma once

// The Kestrune effect's window: knobs, slot cards, the rig selector, read-outs, the output meter,
// the animated logo and the status line over a cached background, and the menus and file
// choosers that change what the rig loads.

#include <array>
#include <memory>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "amp/PluginProcessor.h"
#include "ui/kit/FlameLogo.h"
#include "ui/kit/HostAutomationMenu.h"
#include "ui/kit/LevelMeter.h"
#include "ui/kit/TruneButton.h"
#include "ui/kit/TruneLookAndFeel.h"

/** The editor lays out in a 640 x 400 design space scaled by width / 640 and keeps that aspect.
    Everything here runs on the message thread. The processor is read through its atomics
    (stateVersion, the output peaks), its locked texts (slot files, lastError) and its locked state
    properties ("preset", "windowWidth"), which host threads may write at any time. Menu items and
    chooser completions hold only a safe pointer to the editor, so one arriving after the window
    closed does nothing. */
class KestruneEditor : public juce::AudioProcessorEditor,
                       private juce::Timer
{
public:
    explicit KestruneEditor (KestruneProcessor& processor);
    ~KestruneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Re-reads the slot files, the rig name and the library's emptiness into the displays. */
    void refresh();

    // Menus and choosers -----------------------------------------------------------------------
    void showSlotMenu (int slot);
    void showPresetMenu();
    void browseForFile (int slot);
    void chooseLibraryFolder();
    void savePresetAs();
    void loadPresetFile();
    /** Previous (-1) or next (+1) file of the loaded file's type in its folder, wrapping around. */
    void step (int slot, int delta);
    /** Previous (-1) or next (+1) of the factory rigs followed by the user's preset files. */
    void stepPreset (int delta);
    /** Loads the file into the slot, or clears the slot for the empty file; then refresh(). */
    void load (int slot, const juce::File& file);

    /** The menus the two displays open, built from the current library and state. */
    [[nodiscard]] juce::PopupMenu buildSlotMenu (int slot);
    [[nodiscard]] juce::PopupMenu buildPresetMenu();
    void addPacks (juce::PopupMenu& menu, const std::vector<Library::Pack>& packs, int slot);

    // What the choosers do when they close (the empty file: cancelled) --------------------------
    void slotFileChosen (int slot, const juce::File& file);
    void libraryFolderChosen (const juce::File& folder);
    void presetFileChosen (const juce::File& file);
    /** Saves to `file` with the ".ktpreset" extension; when that changed the name and the changed
        name already exists, asks first (see presetSaveTarget). */
    void presetSaveChosen (const juce::File& file);

    /** The file a save really writes: `chosen` with its extension made ".ktpreset" (kept when it
        already is one in any letter case). */
    [[nodiscard]] static juce::File presetSaveTarget (const juce::File& chosen);
    /** The file name (without folder) the save chooser suggests for the rig name `preset`. */
    [[nodiscard]] static juce::String suggestedPresetFileName (const juce::String& preset);

    // Tables and helpers shared with the tests -------------------------------------------------
    static constexpr int numKnobs = 9;
    static constexpr std::array<const char*, numKnobs> knobIds { "input", "gate", "boost", "output", "delayTime",
                                                                 "delayFeedback", "delayMix", "reverbDecay", "reverbMix" };
    static constexpr std::array<const char*, numKnobs> knobLabels { "INPUT", "GATE", "BOOST", "OUTPUT", "TIME",
                                                                    "REPEATS", "MIX", "DECAY", "MIX" };
    static constexpr std::array<const char*, 3> slotLabels { "PEDAL", "AMP", "CABINET" };
    static constexpr std::array<const char*, 3> slotParams { "pedalOn", "ampOn", "cabOn" };
    static constexpr std::array<const char*, 3> filePatterns { "*.nam", "*.nam", "*.wav;*.aif;*.aiff;*.flac" };

    static constexpr int defaultWidth = 1056;

    /** The read-out text of knob `knob` (index into knobIds) at value v in the parameter's units. */
    [[nodiscard]] static juce::String readOut (int knob, float v);

    /** The largest editor width for a primary display user area of the given size (logical
        pixels), or for no display at all. */
    [[nodiscard]] static int maxWidthFor (std::optional<juce::Rectangle<int>> userArea);

    /** A design-space rectangle in pixels at scale s, each coordinate rounded on its own. */
    [[nodiscard]] static juce::Rectangle<int> toPixels (juce::Rectangle<float> units, float s);

    /** Knob i's position and size in design units. */
    [[nodiscard]] static juce::Rectangle<float> knobBox (int i);

    /** The maker's and the capture-sharing site's addresses: the settings file's "makerSite" and
        "captureSite" when they hold an http(s) address, else our own defaults. */
    [[nodiscard]] static juce::URL makerSite();
    [[nodiscard]] static juce::URL captureSite();

    void renderBackground();

    // Views for tests ---------------------------------------------------------------------------
    struct Knob
    {
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        juce::String label;
    };

    struct SlotCard
    {
        SlotCard();
        TruneButton toggle, file, prev, next;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    };

    [[nodiscard]] Knob& getKnob (int i) noexcept { return knobs[(size_t) i]; }
    [[nodiscard]] SlotCard& getSlotCard (int j) noexcept { return slotCards[(size_t) j]; }
    [[nodiscard]] TruneButton& getPresetDisplay() noexcept { return presetDisplay; }
    [[nodiscard]] TruneButton& getPresetPrev() noexcept { return presetPrev; }
    [[nodiscard]] TruneButton& getPresetNext() noexcept { return presetNext; }
    [[nodiscard]] TruneButton& getLevelMatchButton() noexcept { return levelMatchButton; }
    [[nodiscard]] TruneButton& getDelayButton() noexcept { return delayButton; }
    [[nodiscard]] TruneButton& getReverbButton() noexcept { return reverbButton; }
    [[nodiscard]] LevelMeter& getMeter() noexcept { return meter; }
    [[nodiscard]] FlameLogo& getLogo() noexcept { return logo; }
    [[nodiscard]] juce::HyperlinkButton& getLink() noexcept { return link; }
    [[nodiscard]] const juce::Image& getBackground() const noexcept { return background; }
    [[nodiscard]] int getBackgroundBuilds() const noexcept { return backgroundBuilds; }
    [[nodiscard]] bool hasOpenChooser() const noexcept { return chooser != nullptr; }

    /** One timer tick, as the 33 ms timer runs it. */
    void tick() { timerCallback(); }

    /** Replaces the question asked before a save overwrites a file whose name only the forced
        extension produced; it gets the file and calls back with the answer. */
    std::function<void (const juce::File&, std::function<void (bool)>)> askToOverwrite;

    static inline const juce::Rectangle<float> levelsPanel { 16.0f, 152.0f, 312.0f, 232.0f };
    static inline const juce::Rectangle<float> delayPanel { 336.0f, 152.0f, 288.0f, 112.0f };
    static inline const juce::Rectangle<float> reverbPanel { 336.0f, 272.0f, 288.0f, 112.0f };
    static inline const juce::Rectangle<float> meterArea { 32.0f, 298.0f, 280.0f, 18.0f };

private:
    void timerCallback() override;
    void sizeWindow();
    void storeWidth();
    void openChooser (std::unique_ptr<juce::FileChooser> newChooser, int flags,
                      std::function<void (KestruneEditor&, const juce::File&)> done);
    [[nodiscard]] bool libraryEmpty() const;
    [[nodiscard]] juce::String presetName() const;
    [[nodiscard]] float scale() const noexcept { return (float) getWidth() / 640.0f; }

    KestruneProcessor& processor;
    TruneLookAndFeel lookAndFeel;
    juce::Image background;
    std::array<Knob, numKnobs> knobs;
    std::array<SlotCard, 3> slotCards;
    TruneButton presetDisplay { TruneButton::Kind::Display };
    TruneButton presetPrev { TruneButton::Kind::Prev };
    TruneButton presetNext { TruneButton::Kind::Next };
    TruneButton levelMatchButton { TruneButton::Kind::Pill };
    TruneButton delayButton { TruneButton::Kind::Toggle };
    TruneButton reverbButton { TruneButton::Kind::Toggle };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> levelMatchAttachment, delayAttachment,
        reverbAttachment;
    LevelMeter meter;
    FlameLogo logo;
    HostAutomationMenu automationMenu { *this };
    bool sizeReady = false;
    juce::HyperlinkButton link;
    float levelL = 0.0f;
    float levelR = 0.0f;
    int lastSeenVersion = -1;
    int backgroundBuilds = 0;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneEditor)
};

/** A file or folder name made readable: underscores become spaces, runs of spaces one space, and
    the ends are trimmed. */
[[nodiscard]] juce::String prettyName (const juce::String& name);
