/*
 * Treats factory presets and the user's files as one numbered list, reached by arrows, a menu or
 * file choosers. Nothing here stores the current position: step and makeMenu ask the PresetSource
 * what is applied and list the folder again each time, so files added or removed meanwhile are
 * taken into account. Applying, loading or saving goes through the source's callbacks and is
 * followed by changed(). Menu actions and the delayed save run later than the code that sets them
 * up, so they are wrapped in later().
 */
#include "kit/PresetRing.h"

#include "plugin/StateFormat.h"
#include "plugin/UserPresets.h"
#include "kit/TruneEditor.h"

namespace
{
const juce::String presetPattern = juce::String ("*.") + StateFormat::presetExtension;

/** Runs `action` on the ring while its editor lives. */
std::function<void()> later (TruneEditor& editor, PresetRing& ring, std::function<void (PresetRing&)> action)
{
    // Only the editor is watched. The ring is held by plain reference, so it must live as long as
    // its editor does.
    juce::Component::SafePointer<TruneEditor> self (&editor);
    return [self, &ring, action = std::move (action)] {
        if (self != nullptr)
            action (ring);
    };
}
} // namespace

PresetRing::PresetRing (TruneEditor& owner, PresetSource presets)
    : editor (owner),
      source (std::move (presets))
{
    display.setComponentID ("presetDisplay");
    prev.setComponentID ("presetPrev");
    next.setComponentID ("presetNext");
    // The menu is built at each click, which keeps its ticks and file list up to date.
    display.onClick = [this] {
        makeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&display).withMinimumWidth (display.getWidth()));
    };
    prev.onClick = [this] { step (-1); };
    next.onClick = [this] { step (+1); };
}

PresetRing::~PresetRing() = default;

void PresetRing::changed() const
{
    if (source.changed != nullptr)
        source.changed();
}

void PresetRing::show (const juce::String& text, const juce::String& caption)
{
    // A dim display is redrawn even when its texts are unchanged, because showing them also has to
    // end the dim state.
    if (display.text == text && display.caption == caption && ! display.dim)
        return;
    display.dim = false;
    display.text = text;
    display.caption = caption;
    display.repaint();
}

juce::PopupMenu PresetRing::makeMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor.getLookAndFeel());

    menu.addSectionHeader (source.factoryHeader);
    // The index is captured by value, because the action runs after this loop and makeMenu itself
    // have ended.
    for (int i = 0; i < source.factoryNames.size(); ++i)
        menu.addItem (juce::PopupMenu::Item (source.factoryNames[i])
                          .setTicked (source.isFactoryCurrent (i))
                          .setAction (later (editor, *this, [i] (PresetRing& r) {
                              r.source.applyFactory (i);
                              r.changed();
                          })));

    const auto files = userpresets::list (source.folder);
    if (! files.isEmpty())
    {
        const auto current = source.presetName();
        menu.addSectionHeader ("Your presets");
        for (const auto& file : files)
            menu.addItem (juce::PopupMenu::Item (file.getFileNameWithoutExtension())
                              .setTicked (file.getFileNameWithoutExtension() == current)
                              .setAction (later (editor, *this, [file] (PresetRing& r) {
                                  r.source.loadFile (file);
                                  r.changed();
                              })));
    }

    menu.addSeparator();
    menu.addItem (juce::PopupMenu::Item ("Save preset as...").setAction (later (editor, *this, [] (PresetRing& r) { r.save(); })));
    menu.addItem (juce::PopupMenu::Item ("Load preset file...").setAction (later (editor, *this, [] (PresetRing& r) { r.load(); })));
    // This action needs only the folder's name, copied into it, and never touches the ring, so it
    // does without later().
    menu.addItem (juce::PopupMenu::Item ("Open presets folder").setAction ([folderName = source.folder] {
        const auto folder = userpresets::folder (folderName);
        (void) folder.createDirectory();
        // The result of creating the folder is ignored above; this check decides whether there is
        // something to open.
        if (folder.isDirectory())
            juce::Process::openDocument (folder.getFullPathName(), {});
    }));
    if (source.extraItems != nullptr)
    {
        menu.addSeparator();
        source.extraItems (menu);
    }
    return menu;
}

// Finds the applied entry's position in the ring, moves by delta and applies what is there.
// Positions below the factory count are factory entries and the rest are files: with 3 factory
// entries and 2 files, position 4 is the second file.
void PresetRing::step (int delta)
{
    const int factory = source.factoryNames.size();
    const auto files = userpresets::list (source.folder);
    const int total = factory + files.size();
    if (total == 0)
        return;

    // A current factory entry counts first, then the last file of the applied name.
    int position = -1;
    for (int i = 0; i < factory && position < 0; ++i)
        if (source.isFactoryCurrent (i))
            position = i;
    if (position < 0)
    {
        const auto current = source.presetName();
        if (current.isNotEmpty())
            for (int k = 0; k < files.size(); ++k)
                if (files[k].getFileNameWithoutExtension() == current)
                    position = factory + k;
    }
    // Asked only when neither search found a match; a negative answer still counts as no position.
    if (position < 0 && source.fallbackPosition != nullptr)
        position = source.fallbackPosition();
    // With nothing current, the first step forward lands on entry 0 (-1 + 1) and the first step
    // back, taken from 0, wraps to the last entry.
    if (position < 0)
        position = delta > 0 ? -1 : 0;

    // In C++ the remainder of a negative number is not positive, hence the added total. With 5
    // entries, stepping back from 0 gives -1, then 4; stepping on from 4 gives 5, then 0.
    const int target = ((position + delta) % total + total) % total;
    if (target < factory)
        source.applyFactory (target);
    else
        source.loadFile (files[target - factory]);
    changed();
}

juce::String PresetRing::suggestedFileName (const juce::String& name, const juce::String& unnamed)
{
    // Characters not allowed in file names are dropped, so "Lead: 1" becomes "Lead 1". A name made
    // only of such characters or of spaces ends up empty and falls through to "My preset".
    auto legal = juce::File::createLegalFileName (name.isEmpty() ? unnamed : name).trim();
    if (legal.isEmpty())
        legal = "My preset";
    return legal + "." + StateFormat::presetExtension;
}

void PresetRing::save()
{
    const auto folder = userpresets::folder (source.folder);
    (void) folder.createDirectory();
    const auto suggestion = folder.getChildFile (suggestedFileName (source.presetName(), source.unnamed));
    editor.openChooser (std::make_unique<juce::FileChooser> (source.saveTitle, suggestion, presetPattern, true),
                        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::warnAboutOverwriting,
                        [this] (const juce::File& f) { saveChosen (f); });
}

void PresetRing::saveChosen (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;

    // Typing "Lead" can thus mean a different file from the one the chooser checked. The write
    // keeps its own copy of the target, as it may run after this method has returned.
    const auto target = StateFormat::withPresetExtension (file);
    const auto write = later (editor, *this, [target] (PresetRing& r) {
        r.source.saveFile (target);
        r.changed();
    });

    // The chooser asked about the name the user typed; a file that only the forced extension
    // names is asked about here.
    if (target != file && target.exists())
    {
        // It carries the guarded write, so an answer given after the editor has closed writes
        // nothing.
        const auto answered = [write] (bool replace) {
            if (replace)
                write();
        };
        if (askToReplace != nullptr)
            askToReplace (target, answered);
        else
            juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Replace preset?",
                                                target.getFileName() + " already exists. Do you want to replace it?",
                                                "Replace", "Cancel", &editor,
                                                juce::ModalCallbackFunction::create ([answered] (int result) { answered (result != 0); }));
        // The question may still be open here, so the write is left to its callback; going on
        // would replace the file unasked.
        return;
    }
    write();
}

void PresetRing::load()
{
    editor.openChooser (std::make_unique<juce::FileChooser> (source.loadTitle, userpresets::folder (source.folder), presetPattern, true),
                        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                        [this] (const juce::File& file) { loadChosen (file); });
}

void PresetRing::loadChosen (const juce::File& file)
{
    // An empty path means the chooser was cancelled, so neither the source nor its changed
    // callback is called.
    if (file.getFullPathName().isEmpty())
        return;
    source.loadFile (file);
    changed();
}
