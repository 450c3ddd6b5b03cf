#pragma once

// The preset selector of both editors: the factory entries followed by the user's preset files,
// stepped with arrows or picked from a menu, saved and loaded through file choosers.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "kit/TruneButton.h"

class TruneEditor;

/** What one plug-in's presets are. Filled by name (designated initialisers, in this order); the
    last three may be left out. */
struct PresetSource
{
    juce::String folder; ///< the user preset folder's name ("Effect", "Guitar")
    juce::String factoryHeader; ///< the menu's section header over the factory entries
    juce::StringArray factoryNames;
    juce::String saveTitle, loadTitle; ///< the choosers' titles
    juce::String unnamed; ///< the name suggested for saving when nothing is applied
    std::function<juce::String()> presetName; ///< the applied preset's name (a factory entry's or a file's)
    std::function<bool (int)> isFactoryCurrent; ///< factory entry i is the applied one
    std::function<void (int)> applyFactory;
    std::function<void (const juce::File&)> loadFile;
    std::function<void (const juce::File&)> saveFile; ///< writes exactly this file

    /** The ring position when neither a factory entry nor a file is current; none when empty. */
    std::function<int()> fallbackPosition = {};
    /** After anything was applied, loaded or saved; nothing when empty. */
    std::function<void()> changed = {};
    /** Appends items after a separator; none when empty. */
    std::function<void (juce::PopupMenu&)> extraItems = {};
};

/** `display` (component ID "presetDisplay") opens the menu; `prev` and `next` ("presetPrev",
    "presetNext") step through one ring: the factory entries, then the user's files in list order,
    wrapping around. Saving forces the ".ktpreset" extension; when that changed the chosen name and
    the file it names exists, it asks before replacing it (the chooser only asked about the name
    typed). Choosers and menu actions do nothing once the editor is gone. [message thread] */
class PresetRing
{
public:
    PresetRing (TruneEditor& editor, PresetSource source);
    ~PresetRing();

    [[nodiscard]] juce::PopupMenu makeMenu();
    void step (int delta);
    void save();
    void load();
    /** What the save and load choosers do on closing (the empty file: cancelled). */
    void saveChosen (const juce::File& file);
    void loadChosen (const juce::File& file);

    /** The file name the save chooser suggests for the preset name `name`. */
    [[nodiscard]] static juce::String suggestedFileName (const juce::String& name, const juce::String& unnamed);

    /** Replaces the question asked before a save replaces a file that only the forced extension
        names; it gets the file and calls back with the answer. */
    std::function<void (const juce::File&, std::function<void (bool)>)> askToReplace;

    /** Shows `text` under `caption`. */
    void show (const juce::String& text, const juce::String& caption);

    TruneButton display { TruneButton::Kind::Display }, prev { TruneButton::Kind::Prev }, next { TruneButton::Kind::Next };

private:
    void changed() const;

    TruneEditor& editor;
    const PresetSource source;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetRing)
};
