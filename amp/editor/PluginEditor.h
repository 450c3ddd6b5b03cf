#pragma once

// The Kestrune effect's window: knobs, slot cards, the rig selector, read-outs, the output meter,
// the animated logo and the status line over a cached background, and the menus and file
// choosers that change what the rig loads.

#include <array>
#include <memory>
#include <vector>

#include "amp/plugin/PluginProcessor.h"
#include "kit/LevelMeter.h"
#include "kit/ParameterKnob.h"
#include "kit/PresetRing.h"
#include "kit/TruneButton.h"
#include "kit/TruneEditor.h"

/** The processor is read through its atomics (stateVersion, the output peaks), its locked texts
    (slot files, lastError) and its locked state properties ("preset", "windowWidth"), which host
    threads may write at any time. Children carry component IDs: each knob and switch its
    parameter's, the slot cards "<slot>File", "<slot>Prev", "<slot>Next" (slot "pedal", "amp",
    "cab"), the rest as in the layout table. [message thread] */
class KestruneEditor : public TruneEditor
{
public:
    explicit KestruneEditor (KestruneProcessor& processor);
    ~KestruneEditor() override;

    /** Re-reads the slot files, the rig name and the library's emptiness into the displays. */
    void refresh();

    // Menus and choosers -----------------------------------------------------------------------
    void showSlotMenu (int slot);
    void browseForFile (int slot);
    /** Previous (-1) or next (+1) file of the loaded file's type in its folder, wrapping around. */
    void step (int slot, int delta);
    /** Loads the file into the slot, or clears the slot for the empty file; then refresh(). */
    void load (int slot, const juce::File& file);
    void slotFileChosen (int slot, const juce::File& file);

    /** The slot menu as it would open now. */
    [[nodiscard]] juce::PopupMenu buildSlotMenu (int slot);
    /** The factory rigs followed by the user's preset files. */
    [[nodiscard]] PresetRing& presets() noexcept { return presetRing; }

    static constexpr int numKnobs = 9;

    /** The capture-sharing site's address: SharedSettings::captureSite. */
    [[nodiscard]] static juce::URL captureSite();

private:
    void rememberWidth (int width) override;
    void paintFixedParts (juce::Graphics& g, float s) override;
    void paintOver (juce::Graphics& g, float s) override;
    void onTick() override;
    void useLibraryFolder (const juce::File& folder) override;
    void layOut (float s) override;

    void chooseFolder();
    void showStatus();
    void addPacks (juce::PopupMenu& menu, const std::vector<Library::Pack>& packs, int slot);
    [[nodiscard]] bool libraryEmpty() const;
    [[nodiscard]] juce::String presetName() const;

    struct SlotCard
    {
        SlotCard();
        TruneButton toggle, file, prev, next;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    };

    KestruneProcessor& processor;
    std::vector<std::unique_ptr<ParameterKnob>> knobs;
    std::array<SlotCard, 3> slotCards;
    PresetRing presetRing;
    TruneButton levelMatchButton { TruneButton::Kind::Pill };
    TruneButton delayButton { TruneButton::Kind::Toggle };
    TruneButton reverbButton { TruneButton::Kind::Toggle };
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> switchAttachments;
    LevelMeter meter;
    float levelL = 0.0f;
    float levelR = 0.0f;
    int lastSeenVersion = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneEditor)
};

/** A file or folder name made readable: underscores become spaces, runs of spaces one space, and
    the ends are trimmed. */
[[nodiscard]] juce::String prettyName (const juce::String& name);
