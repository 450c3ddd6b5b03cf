/*
 * Builds and runs the effect's editor window. The constructor makes the controls from the tables
 * below, ties them to the processor's parameters by ID and fills them through refresh(), which
 * copies the processor's state into the cards, preset display and status line. onTick() polls the
 * output peaks and the state version, so changes made elsewhere also reach the screen. Slot
 * changes from the menu, the file chooser and the arrows meet in load(), which updates the
 * processor and then refreshes. Menus and choosers finish later, so their callbacks hold a
 * SafePointer and do nothing once the editor is gone.
 */
#include "amp/editor/PluginEditor.h"

#include <cmath>

#include "amp/plugin/FactoryRigs.h"
#include "amp/plugin/Parameters.h"
#include "kit/Colours.h"
#include "kit/DrawPanel.h"
#include "kit/UiFont.h"
#include "plugin/SettingsOptions.h"

namespace
{
const juce::Identifier presetKey (StateFormat::Keys::effectPresetName);
const juce::Identifier windowWidthKey (StateFormat::Keys::windowWidth);

// The position in this array is the slot number used throughout: for the cards, their IDs, the
// processor's slotFile and the menus.
const auto& slots = EffectSlots::slots;

/** The IDs of a slot card's buttons besides its switch (which has its parameter's). */
struct CardIds
{
    juce::String file, prev, next;
};

// Built once and kept for the life of the program, because makeLayout() takes raw character
// pointers into these strings.
const std::array<CardIds, slots.size()>& cardIds()
{
    static const auto ids = [] {
        std::array<CardIds, slots.size()> made;
        for (size_t j = 0; j < made.size(); ++j)
        {
            const juce::String name (slots[j].componentName);
            made[j] = { name + "File", name + "Prev", name + "Next" };
        }
        return made;
    }();
    return ids;
}

// Design rectangles.
const juce::Rectangle<float> levelsPanel { 16, 152, 312, 232 };
const juce::Rectangle<float> delayPanel { 336, 152, 288, 112 };
const juce::Rectangle<float> reverbPanel { 336, 272, 288, 112 };
// Shared by the layout, which places the meter here, and by paintFixedParts(), which draws the
// title and the scale around it.
const juce::Rectangle<float> meterArea { 32, 298, 280, 18 };

/** The knobs; the caption box sits 1 unit under a knob and the read-out 12 units under it, both
    14 units wider on each side. */
const std::array<KnobRow, KestruneEditor::numKnobs> knobTable { {
    { paramid::input, "INPUT", { 24, 182, 62, 62 } },
    { paramid::gate, "GATE", { 102, 182, 62, 62 } },
    { paramid::boost, "BOOST", { 180, 182, 62, 62 } },
    { paramid::output, "OUTPUT", { 258, 182, 62, 62 } },
    { paramid::delayTime, "TIME", { 359, 184, 50, 50 } },
    { paramid::delayFeedback, "REPEATS", { 455, 184, 50, 50 } },
    { paramid::delayMix, "MIX", { 551, 184, 50, 50 } },
    { paramid::reverbDecay, "DECAY", { 407, 304, 50, 50 } },
    { paramid::reverbMix, "MIX", { 503, 304, 50, 50 } },
} };

/** Where everything else goes (slot card j at x0 = 16 + 208 j). */
truneui::Layout makeLayout()
{
    // Keys are component IDs, so an entry has to match the ID given to its control. Rectangles are
    // in design units, before scaling.
    truneui::Layout layout {
        { "presetPrev", { 232, 11, 22, 22 } },
        { "presetDisplay", { 258, 7, 336, 30 } },
        { "presetNext", { 598, 11, 22, 22 } },
        { paramid::delayOn, { delayPanel.getX() + 7, delayPanel.getY() + 5, 110, 20 } },
        { paramid::reverbOn, { reverbPanel.getX() + 7, reverbPanel.getY() + 5, 110, 20 } },
        { "meter", meterArea },
        { paramid::levelMatch, { 32, 350, 92, 20 } },
        { "logo", { 2, 0, 222, 60 } },
        { "link", { 244, 350, 70, 20 } },
        // The status line ends left of the link, so a message is never drawn under it.
        { "status", { 136, 344, 104, 32 } },
    };
    for (size_t j = 0; j < slots.size(); ++j)
    {
        // Gives 16, 224 and 432, the left edges of the card panels that paintFixedParts() draws
        // with its own numbers; the two must be changed together.
        const float x0 = 16.0f + 208.0f * (float) j;
        const auto& ids = cardIds()[j];
        layout.push_back ({ slots[j].onParameter, { x0 + 7, 58, 110, 20 } });
        layout.push_back ({ ids.prev.toRawUTF8(), { x0 + 140, 58, 20, 20 } });
        layout.push_back ({ ids.next.toRawUTF8(), { x0 + 164, 58, 20, 20 } });
        layout.push_back ({ ids.file.toRawUTF8(), { x0 + 8, 82, 176, 54 } });
    }
    // Knobs take their places from knobTable, so moving one there also moves its caption and
    // read-out.
    for (const auto& k : knobTable)
        layout.push_back ({ k.id, k.knob });
    return layout;
}

/** A peak from the audio thread as the meter may show it: NaN and negatives are silence, and
    anything infinite is full scale. */
float cleanPeak (float peak)
{
    if (std::isnan (peak) || peak <= 0.0f)
        return 0.0f;
    // An infinite level would never fall again, since 0.86 times infinity is still infinite.
    // Finite peaks above 1 pass unchanged.
    return std::isfinite (peak) ? peak : 1.0f;
}

// Shortens from `limit` characters upwards: with 91 and 87, a name of 90 stays whole and one of 91
// becomes 87 characters and three dots.
juce::String truncated (const juce::String& text, int limit, int keep)
{
    return text.length() >= limit ? text.substring (0, keep) + "..." : text;
}

// The order must stay that of getFactoryRigs(), because the preset ring passes a name's index on
// to applyFactoryRig().
juce::StringArray factoryRigNames()
{
    juce::StringArray names;
    for (const auto& rig : getFactoryRigs())
        names.add (juce::String::fromUTF8 (rig.name.c_str()));
    return names;
}
} // namespace

// Makes a file or folder name readable: "Big__Amp_" becomes "Big Amp".
juce::String prettyName (const juce::String& name)
{
    auto text = name.replaceCharacter ('_', ' ');
    // One pass turns four spaces into two, not one, so it repeats until no pair is left.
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
    : TruneEditor (p, "effect"),
      processor (p),
      presetRing (*this, PresetSource {
                             .folder = "Effect",
                             .factoryHeader = "Factory rigs",
                             .factoryNames = factoryRigNames(),
                             .saveTitle = "Save this rig as a preset",
                             .loadTitle = "Load a Kestrune preset",
                             .unnamed = "My rig",
                             .presetName = [this] { return presetName(); },
                             .isFactoryCurrent = [this, names = factoryRigNames()] (int i) { return names[i] == presetName(); },
                             .applyFactory = [this] (int i) { processor.applyFactoryRig (i); },
                             .loadFile = [this] (const juce::File& f) { (void) processor.loadUserPreset (f); },
                             .saveFile = [this] (const juce::File& f) { processor.saveUserPreset (f); },
                             .changed = [this] { refresh(); },
                             .extraItems =
                                 [this] (juce::PopupMenu& menu) {
                                     // The menu item may be chosen after the editor has closed;
                                     // the pointer is then null and the click does nothing.
                                     juce::Component::SafePointer<KestruneEditor> self (this);
                                     menu.addItem ("Set library folder...", [self] {
                                         if (self != nullptr)
                                             self->chooseFolder();
                                     });
                                 } })
{
    // Each row supplies the parameter, caption and place of one knob. The 14 units widen the
    // caption and read-out boxes on both sides, so text may be broader than the knob.
    for (const auto& row : knobTable)
    {
        knobs.push_back (std::make_unique<ParameterKnob> (processor.apvts, parameterRows, row, KnobPlace::under (row.knob, 14.0f, 14.0f),
                                                          automationMenu));
        addAndMakeVisible (*knobs.back());
    }

    for (size_t j = 0; j < slots.size(); ++j)
    {
        auto& card = slotCards[j];
        card.toggle.text = slots[j].label;
        // The switch carries its parameter's ID, the key makeLayout() uses for it; the other three
        // buttons use the generated IDs.
        card.toggle.setComponentID (slots[j].onParameter);
        card.file.setComponentID (cardIds()[j].file);
        card.prev.setComponentID (cardIds()[j].prev);
        card.next.setComponentID (cardIds()[j].next);
        card.prev.setTooltip ("Previous file in this pack");
        card.next.setTooltip ("Next file in this pack");
        for (auto* button : { &card.toggle, &card.file, &card.prev, &card.next })
            addAndMakeVisible (button);
        // The attachment keeps switch and parameter equal in both directions, so no click handler
        // is needed for it.
        card.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, slots[j].onParameter, card.toggle);
        automationMenu.attach (card.toggle, processor.apvts.getParameter (slots[j].onParameter));
        // Copied so that the handlers capture the slot number by value; the loop variable is gone
        // by the time they run.
        const int slot = (int) j;
        card.file.onClick = [this, slot] { showSlotMenu (slot); };
        card.prev.onClick = [this, slot] { step (slot, -1); };
        card.next.onClick = [this, slot] { step (slot, +1); };
    }

    // The switches outside the cards share one setup; their captions differ from their IDs and are
    // set separately.
    const std::pair<TruneButton*, const char*> switches[] = { { &levelMatchButton, paramid::levelMatch },
                                                              { &delayButton, paramid::delayOn },
                                                              { &reverbButton, paramid::reverbOn } };
    levelMatchButton.text = "LEVEL MATCH";
    delayButton.text = "DELAY";
    reverbButton.text = "REVERB";
    for (auto [button, id] : switches)
    {
        button->setComponentID (id);
        addAndMakeVisible (button);
        switchAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, id, *button));
        automationMenu.attach (*button, processor.apvts.getParameter (id));
    }
    for (auto* button : { &presetRing.display, &presetRing.prev, &presetRing.next })
        addAndMakeVisible (button);

    meter.setComponentID ("meter");
    addAndMakeVisible (meter);

    // Fills the cards, preset name and status first, so the window does not open with blank
    // controls.
    refresh();
    const auto stored = processor.getStateProperty (windowWidthKey);
    // A property that was never stored is passed on as no width at all, since converting it to int
    // would give a width of 0.
    openWindow (stored.isVoid() ? std::nullopt : std::optional<int> ((int) stored));
}

KestruneEditor::~KestruneEditor() = default;

// Kept in the processor's state because the editor is destroyed on closing; the constructor reads
// it back.
void KestruneEditor::rememberWidth (int width) { processor.setStateProperty (windowWidthKey, width); }

void KestruneEditor::layOut (float s)
{
    // Holds design units and does not depend on the scale, so one copy serves every window size.
    static const auto layout = makeLayout();
    place (layout);
    presetRing.display.scale = s;
    for (auto& card : slotCards)
        card.file.scale = s;
}

//==============================================================================
void KestruneEditor::paintOver (juce::Graphics& g, float s)
{
    // Read-outs change with the knob values and are painted here, apart from the captions, which
    // belong to the fixed parts.
    for (const auto& knob : knobs)
        knob->paintReadOut (g, s);
}

void KestruneEditor::onTick()
{
    // The exchange takes the highest peak since the last tick and clears it, so no peak is shown
    // twice. Rises show at once, while a fall keeps 86 percent per tick: 1.0, 0.86, 0.74.
    levelL = std::max (0.86f * levelL, cleanPeak (processor.outPeakL.exchange (0.0f)));
    levelR = std::max (0.86f * levelR, cleanPeak (processor.outPeakR.exchange (0.0f)));

    // The comparison is with the levels last drawn, not those of the last tick, so slow changes
    // add up until they are worth a repaint.
    if (std::abs (levelL - meter.levelA) > 0.0001f || std::abs (levelR - meter.levelB) > 0.0001f)
    {
        meter.levelA = levelL;
        meter.levelB = levelR;
        meter.repaint();
    }

    const float e = std::max (levelL, levelR);
    // Maps -48 dB to 0 and -6 dB to 42, so the logo is cold at or below -48 dB, half heated at -27
    // dB and fully heated from -6 dB up. Silence takes -12 directly, which avoids the logarithm of
    // zero and equals the -60 dB floor.
    const float x = e > 0.0f ? std::max (20.0f * std::log10 (e), -60.0f) + 48.0f : -12.0f;
    heatLogo (juce::jlimit (0.0f, 1.0f, x / 42.0f));

    // A full refresh is needed only when the version has moved. The status line is still checked
    // on other ticks, so a new or cleared error shows without a version change.
    if (processor.stateVersion.load() != lastSeenVersion)
        refresh();
    else
        showStatus();
}

// One filled list is enough to count as a library, even if the slot in question finds nothing in
// it.
bool KestruneEditor::libraryEmpty() const
{
    const auto& library = processor.library;
    return library.amps.empty() && library.pedals.empty() && library.cabs.empty();
}

// Empty when no preset name is stored; refresh() then shows "Custom rig".
juce::String KestruneEditor::presetName() const { return processor.getStateProperty (presetKey).toString(); }

void KestruneEditor::refresh()
{
    // Read before the state itself, so a change arriving during the refresh leaves the versions
    // unequal and the next tick refreshes again.
    lastSeenVersion = processor.stateVersion.load();
    const bool empty = libraryEmpty();

    for (size_t j = 0; j < 3; ++j)
    {
        auto& file = slotCards[j].file;
        const auto path = processor.slotFile[j].get();
        // A file in "Big_Pack/Clean_01.nam" shows as "Clean 01" with the caption "Big Pack". The
        // folder name stands for the pack, whether or not the file is in the library.
        if (path.isNotEmpty())
        {
            const juce::File f (path);
            file.dim = false;
            file.text = prettyName (f.getFileNameWithoutExtension());
            file.caption = prettyName (f.getParentDirectory().getFileName());
        }
        else
        {
            file.dim = true;
            // An empty slot has two wordings, matching what a click does in showSlotMenu(): locate
            // the library, or open the menu.
            file.text = empty ? "Library not found - click to locate it" : "Click to choose";
            file.caption = empty ? "No library" : "Empty";
        }
        file.repaint();
    }

    const auto preset = presetName();
    presetRing.show (preset.isEmpty() ? juce::String ("Custom rig") : preset, "Preset");

    showStatus();
    repaint();
}

// An error takes the place of the version text for as long as the processor holds one.
void KestruneEditor::showStatus()
{
    const auto error = processor.lastError.get();
    if (error.isNotEmpty())
        status.show (error, colours::error, 9.0f, juce::Justification::centredLeft);
    else
        status.show (truneui::versionText(), colours::faint, 9.5f, juce::Justification::centredRight);
}

//==============================================================================
void KestruneEditor::paintFixedParts (juce::Graphics& g, float s)
{
    // Slot cards with the signal-flow chevrons between them.
    const auto chevron = [&] (float x) {
        // The tip points right at y = 98, the middle height of the cards (52 + 92 / 2).
        juce::Path path;
        path.startNewSubPath (x * s, 93.0f * s);
        path.lineTo ((x + 5.0f) * s, 98.0f * s);
        path.lineTo (x * s, 103.0f * s);
        g.setColour (colours::ember.withAlpha ((juce::uint8) 0xcc));
        g.strokePath (path, juce::PathStrokeType (1.6f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    truneui::drawPanel (g, juce::Rectangle<float> (16, 52, 192, 92) * s, s);
    truneui::drawPanel (g, juce::Rectangle<float> (224, 52, 192, 92) * s, s);
    // The gap between the cards runs from 208 to 224; a chevron 5 wide starting at 213.5 is
    // centred on 216. The second one is centred on 424 in the same way.
    chevron (213.5f);
    truneui::drawPanel (g, juce::Rectangle<float> (432, 52, 192, 92) * s, s);
    chevron (421.5f);

    for (const auto& panel : { levelsPanel, delayPanel, reverbPanel })
        truneui::drawPanel (g, panel * s, s);

    g.setColour (colours::dim);
    g.setFont (truneui::uiFont (11.0f * s, true, 0.14f));
    g.drawText ("LEVELS", juce::Rectangle<float> (30, 157, 120, 20) * s, juce::Justification::centredLeft, true);

    for (const auto& knob : knobs)
        knob->paintCaption (g, s);

    const float mx = meterArea.getX(), my = meterArea.getY(), mw = meterArea.getWidth(), mh = meterArea.getHeight();
    g.setColour (colours::dim);
    g.setFont (truneui::uiFont (8.5f * s, true, 0.14f));
    g.drawText ("OUTPUT LEVEL", juce::Rectangle<float> (mx, my - 13.0f, 120.0f, 11.0f) * s, juce::Justification::centredLeft, true);

    g.setColour (colours::faint.brighter (0.2f));
    g.setFont (truneui::uiFont (8.0f * s, false, 0.0f));
    // The number beside a label is its decibel value plus 54, so the scale runs from -54 dB at the
    // left edge to 0 dB at the right. These positions must agree with how the meter draws its
    // bars.
    static constexpr std::pair<const char*, float> scaleLabels[] = { { "-48", 6 }, { "-36", 18 }, { "-24", 30 }, { "-12", 42 }, { "-6", 48 }, { "0", 54 } };
    for (const auto& [label, p] : scaleLabels)
    {
        // A box 28 wide centred on the mark: -12 dB lies at 32 + 280 * 42 / 54, about 249.8.
        const juce::Rectangle<float> box (mx + mw * p / 54.0f - 14.0f, my + mh + 2.0f, 28.0f, 10.0f);
        // The last box reaches x = 326, just inside the panel's edge at 328, and its label is set
        // against that side.
        g.drawText (label, box * s, p == 54.0f ? juce::Justification::centredRight : juce::Justification::centred, true);
    }
}

//==============================================================================
juce::URL KestruneEditor::captureSite() { return SharedSettings::captureSite(); }

void KestruneEditor::chooseFolder()
{
    // The chooser starts from the folder the library was last scanned from.
    chooseLibraryFolder ("Choose the Kestrune library folder (it contains \"amps\" and \"cabs\")", processor.library.root);
}

void KestruneEditor::useLibraryFolder (const juce::File& folder)
{
    processor.rescanLibrary (folder); // bumps stateVersion, so the timer does not refresh again
    refresh();
}

// An empty file means "clear the slot", which the menu's "None" relies on. The result of loading
// is dropped because refresh() shows the outcome by rereading the slot's file and the last error.
void KestruneEditor::load (int slot, const juce::File& file)
{
    // Clamped before the cast, so a number out of range never becomes an invalid slot value.
    const auto which = (KestruneProcessor::Slot) juce::jlimit (0, 2, slot);
    if (file.getFullPathName().isNotEmpty())
        (void) processor.loadSlot (which, file);
    else
        processor.clearSlot (which);
    refresh();
}

// Adds one submenu per pack. `slot` indexes slotFile directly and must already be within range, as
// buildSlotMenu() ensures.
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
            // Letter case is ignored, so a stored path that differs only in case still ticks its
            // file.
            const bool ticked = current.isNotEmpty() && file.getFullPathName().equalsIgnoreCase (current);
            juce::PopupMenu::Item item (truncated (file.getFileNameWithoutExtension(), 91, 87));
            item.setTicked (ticked);
            // The file is captured by value, because a rescan while the menu is open may replace
            // the pack it came from.
            item.setAction ([self, slot, file] {
                if (auto* editor = self.getComponent())
                    editor->load (slot, file);
            });
            sub.addItem (std::move (item));
            anyTicked = anyTicked || ticked;
        }
        const auto label = truncated (pack.name, 61, 57) + "  (" + juce::String (pack.files.size()) + ")";
        // A pack is ticked when it holds the loaded file, so the user can find the file without
        // opening each submenu.
        menu.addSubMenu (label, sub, true, nullptr, anyTicked);
    }
}

// Builds the menu without showing it. Its actions run later, when an item is chosen.
juce::PopupMenu KestruneEditor::buildSlotMenu (int slot)
{
    slot = juce::jlimit (0, 2, slot);
    juce::Component::SafePointer<KestruneEditor> self (this);
    // Wraps an action so that it runs on the editor if that still exists and is skipped otherwise.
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
    // The empty file makes load() clear the slot.
    none.setAction (later ([slot] (KestruneEditor& e) { e.load (slot, {}); }));
    menu.addItem (std::move (none));
    menu.addSeparator();

    const auto& library = processor.library;
    // The cabinet slot lists cabinet packs alone, while the pedal and amp slots can each take the
    // other's captures too.
    if (slot == KestruneProcessor::cab)
    {
        addPacks (menu, library.cabs, slot);
    }
    else
    {
        const bool pedalSlot = slot == KestruneProcessor::pedal;
        addPacks (menu, pedalSlot ? library.pedals : library.amps, slot);
        menu.addSeparator();
        juce::PopupMenu cross;
        const auto& other = pedalSlot ? library.amps : library.pedals;
        addPacks (cross, other, slot);
        // Offers the other kind one level down; the entry stays visible but disabled when there
        // are no such packs.
        menu.addSubMenu (pedalSlot ? "Amp captures" : "Pedal captures", cross, ! other.empty());
    }

    menu.addSeparator();
    menu.addItem (juce::PopupMenu::Item ("Browse for a file...").setAction (later ([slot] (KestruneEditor& e) { e.browseForFile (slot); })));
    menu.addItem (juce::PopupMenu::Item ("Set library folder...").setAction (later ([] (KestruneEditor& e) { e.chooseFolder(); })));
    // Needs no guard, since it captures nothing and does not use the editor.
    menu.addItem (juce::PopupMenu::Item ("Find more captures online...").setAction ([] { captureSite().launchInDefaultBrowser(); }));
    menu.addItem (juce::PopupMenu::Item ("Rescan library").setAction (later ([] (KestruneEditor& e) {
        // Scans the present root again to pick up files added or removed on disk, then redraws the
        // cards.
        e.processor.rescanLibrary (e.processor.library.root);
        e.refresh();
    })));
    return menu;
}

void KestruneEditor::showSlotMenu (int slot)
{
    slot = juce::jlimit (0, 2, slot);
    // With no library the menu would have no packs to offer, so the click goes straight to
    // choosing a folder, as the card's text promises.
    if (libraryEmpty())
    {
        chooseFolder();
        return;
    }
    auto& target = slotCards[(size_t) slot].file;
    // Returns at once; the choice arrives later through the item actions. The menu is at least as
    // wide as the card it hangs from and stays in one column.
    buildSlotMenu (slot).showMenuAsync (juce::PopupMenu::Options()
                                            .withTargetComponent (&target)
                                            .withMinimumWidth (target.getWidth())
                                            .withMaximumNumColumns (1));
}

void KestruneEditor::browseForFile (int slot)
{
    slot = juce::jlimit (0, 2, slot);
    const auto path = processor.slotFile[(size_t) slot].get();
    // Opens beside the loaded file if there is one, otherwise at the library root.
    const auto start = path.isNotEmpty() ? juce::File (path).getParentDirectory() : processor.library.root;
    const auto title = "Load " + juce::String (slots[(size_t) slot].label).toLowerCase();
    juce::Component::SafePointer<KestruneEditor> self (this);
    openChooser (std::make_unique<juce::FileChooser> (title, start, slots[(size_t) slot].chooserPatterns(), true),
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                 [self, slot] (const juce::File& f) {
                     if (self != nullptr)
                         self->slotFileChosen (slot, f);
                 });
}

void KestruneEditor::slotFileChosen (int slot, const juce::File& file)
{
    // A cancelled chooser gives an empty file. Without this test load() would take it as a request
    // to clear the slot.
    if (file.getFullPathName().isNotEmpty())
        load (slot, file);
}

// Moves to the neighbouring file in the loaded file's folder, wrapping at both ends. It reads the
// folder anew on each click, so files added since are included.
void KestruneEditor::step (int slot, int delta)
{
    slot = juce::jlimit (0, 2, slot);
    const auto path = processor.slotFile[(size_t) slot].get();
    if (path.isEmpty())
        return;

    const juce::File current (path);
    // The files of the same type beside it (any file, when it has no extension): for a cabinet, every
    // kind a cabinet may be.
    const bool cabinet = slots[(size_t) slot].holds == EffectSlots::Holds::cabinet;
    // Other slots stay with the current file's own extension, so stepping does not jump to another
    // kind of file.
    const auto extensions = cabinet && Library::cabinetExtensions().contains (current.getFileExtension(), true)
                                ? Library::cabinetExtensions()
                                : juce::StringArray { current.getFileExtension() };
    const auto files = Library::listFiles (current.getParentDirectory(), extensions, false);

    const int n = files.size();
    int i = -1;
    // Stops at the first match. The index stays -1 when the loaded file has been moved or deleted
    // since.
    for (int k = 0; k < n && i < 0; ++k)
        if (files[k].getFullPathName().equalsIgnoreCase (path))
            i = k;
    // Without a known position, or with a single file, there is nowhere to step to and the slot
    // keeps its file.
    if (i < 0 || n < 2)
        return;

    // Adding n before the second remainder is needed because % keeps the sign in C++: stepping
    // back from 0 of 5 gives -1, then 4. Stepping on from 4 gives 0.
    load (slot, files[((i + delta) % n + n) % n]);
}
