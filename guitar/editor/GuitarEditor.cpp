/*
 * Builds the guitar editor and keeps it in step with the processor. Tables at the top hold
 * positions in unscaled units, which the layout and paint methods bring to the window's scale. The
 * constructor ties knobs, choosers and mode buttons to parameters and gives the preset ring its
 * callbacks. After that onTick() polls the processor, compares what it reads with what is shown
 * and updates the parts that differ. The preset callbacks leave their outcome in presetProblem,
 * which the next tick carries to the status line.
 */
#include "guitar/editor/GuitarEditor.h"

#include <cmath>

#include "guitar/plugin/GuitarParameters.h"
#include "guitar/plugin/PlayingStyle.h"
#include "plugin/LibraryRoot.h"
#include "kit/Colours.h"
#include "kit/DrawPanel.h"
#include "kit/UiFont.h"

namespace
{
using P = guitar::Parameters;

// A framed area of the window, in unscaled units; paintFixedParts() multiplies the box by the
// scale.
struct Panel
{
    juce::Rectangle<float> box;
    const char* title; // null for the neck
};
// The boxes are fitted to each other by hand: they span x = 16 to 624 with gaps of 8, so moving
// one edge means moving its neighbour, and the controls in makeLayout() and knobTable that lie
// inside.
const std::array<Panel, 4> panels { { { { 16, 52, 608, 88 }, nullptr },
                                      { { 16, 148, 312, 236 }, "PLAYING" },
                                      { { 336, 148, 288, 114 }, "VIBRATO" },
                                      { { 336, 270, 288, 114 }, "GUITAR" } } };

/** The knobs; the caption box sits 1 unit under a knob and 16 units wider on each side, the
    read-out 12 units under it and 20 units wider. */
const std::array<KnobRow, GuitarEditor::numKnobs> knobTable { {
    { P::idOf (P::bendTime), "BEND TIME", { 28, 258, 54, 54 } },
    { P::idOf (P::strum), "STRUM", { 106, 258, 54, 54 } },
    { P::idOf (P::release), "RELEASE", { 184, 258, 54, 54 } },
    { P::idOf (P::mute), "PALM MUTE", { 262, 258, 54, 54 } },
    { P::idOf (P::vibDepth), "DEPTH", { 359, 178, 50, 50 } },
    { P::idOf (P::vibRate), "RATE", { 455, 178, 50, 50 } },
    { P::idOf (P::vibDelay), "DELAY", { 551, 178, 50, 50 } },
    { P::idOf (P::tone), "TONE", { 359, 300, 50, 50 } },
    { P::idOf (P::volume), "VOLUME", { 455, 300, 50, 50 } },
    { P::idOf (P::wheelRange), "WHEEL", { 551, 300, 50, 50 } },
} };

// Joins the fixed boxes and the knobs' boxes into one table, keyed by names such as "lead" and
// "fretboard" that the constructor also sets as component IDs. The two spellings must agree.
truneui::Layout makeLayout()
{
    truneui::Layout layout {
        { "fretboard", { 26, 56, 588, 76 } },
        { "logo", { 2, 0, 306, 60 } },
        { "presetPrev", { 352, 11, 22, 22 } },
        { "presetDisplay", { 378, 7, 216, 30 } },
        { "presetNext", { 598, 11, 22, 22 } },
        { "link", { 244, 351, 70, 20 } }, // the playing panel's right edge less 84
        // The status line ends left of the link, so a message is never drawn under it.
        { "status", { 30, 344, 202, 34 } },
        { "pickupPrev", { 28, 177, 20, 20 } },
        { "pickupFace", { 52, 172, 240, 30 } },
        { "pickupNext", { 296, 177, 20, 20 } },
        { "lead", { 28, 213, 56, 22 } },
        { "chords", { 88, 213, 66, 22 } },
        { "legatoPrev", { 162, 214, 20, 20 } },
        { "legatoFace", { 186, 209, 106, 30 } },
        { "legatoNext", { 296, 214, 20, 20 } },
    };
    // Takes each knob's box from knobTable, so its position is written down just once.
    for (const auto& k : knobTable)
        layout.push_back ({ k.id, k.knob });
    return layout;
}

// Keeps the order of guitar::styles, because the ring's index j goes straight to applyStyle() and
// is compared with the current program.
juce::StringArray styleTitles()
{
    juce::StringArray titles;
    for (const auto& style : guitar::styles)
        titles.add (style.title);
    return titles;
}
} // namespace

//==============================================================================
juce::String GuitarEditor::statusText (GuitarProcessor::LoadStatus loadStatus) const
{
    using Status = GuitarProcessor::LoadStatus;
    // A loaded library leaves the switch and gets the version text. With no default case, a
    // compiler can warn when a new status is not handled.
    switch (loadStatus)
    {
        case Status::loading: return "Loading guitar samples...";
        case Status::notFound:
            // The hint relies on the "Set library folder..." item that the constructor adds to the
            // pickup chooser's menu.
            return "Guitar samples not found in " + processor.getSampleRoot().getFullPathName()
                   + "  -  click the pickup read-out to set the library folder";
        case Status::loaded: break;
    }
    return truneui::versionText();
}

//==============================================================================
GuitarEditor::GuitarEditor (GuitarProcessor& p)
    : TruneEditor (p, "guitar"),
      processor (p),
      pickupChooser (p.apvts, P::idOf (P::pickup), "Pickup", automationMenu),
      legatoChooser (p.apvts, P::idOf (P::legato), "When keys overlap", automationMenu),
      styleRing (*this, PresetSource {
                            .folder = "Guitar",
                            .factoryHeader = "Playing styles",
                            .factoryNames = styleTitles(),
                            .saveTitle = "Save these settings as a preset",
                            .loadTitle = "Load a Kestrune Guitar preset",
                            .unnamed = "My guitar",
                            .presetName = [this] { return processor.getEditorState().presetName; },
                            .isFactoryCurrent = [this] (int j) { return processor.getEditorState().presetName.isEmpty() && j == processor.getCurrentProgram(); },
                            .applyFactory =
                                [this] (int j) {
                                    // Choosing a style drops the message of an earlier refused
                                    // preset, and the next tick then refreshes the status line.
                                    presetProblem = {};
                                    processor.applyStyle (j);
                                },
                            .loadFile = [this] (const juce::File& f) { presetProblem = processor.loadUserPreset (f); },
                            .saveFile =
                                [this] (const juce::File& f) {
                                    presetProblem = {};
                                    (void) processor.saveUserPreset (f);
                                },
                            .fallbackPosition = [this] { return processor.getCurrentProgram(); } })
{
    for (const auto& row : knobTable)
    {
        // Each knob is held by pointer because the component tree and its listeners need an
        // address that stays put while the vector grows. The 16 and 20 are the extra widths
        // described at knobTable.
        knobs.push_back (std::make_unique<ParameterKnob> (processor.apvts, guitar::parameterRows, row,
                                                          KnobPlace::under (row.knob, 16.0f, 20.0f), automationMenu));
        addAndMakeVisible (*knobs.back());
    }

    // The menu can outlive the editor, so its action holds a SafePointer, which turns null when
    // the editor is deleted, and checks it before use.
    juce::Component::SafePointer<GuitarEditor> self (this);
    pickupChooser.extraItems = [self] (juce::PopupMenu& menu) {
        menu.addItem ("Set library folder...", [self] {
            if (self != nullptr)
                self->chooseFolder();
        });
    };
    for (auto* chooser : { &pickupChooser, &legatoChooser })
        for (auto* button : { &chooser->face, &chooser->prev, &chooser->next })
            addAndMakeVisible (button);

    leadButton.text = "LEAD";
    chordsButton.text = "CHORDS";
    leadButton.setComponentID ("lead");
    chordsButton.setComponentID ("chords");
    for (auto* button : { &leadButton, &chordsButton })
    {
        // A click must not flip the button by itself. It sets the parameter, and the attachment's
        // callback then lights the right button, so clicks and host automation take the same path
        // and one button is lit at a time.
        button->setClickingTogglesState (false);
        addAndMakeVisible (*button);
    }
    if (auto* mode = processor.apvts.getParameter (P::idOf (P::mode)))
    {
        modeAttachment = std::make_unique<juce::ParameterAttachment> (
            *mode,
            [this] (float value) {
                // Values below 0.5 light LEAD, the rest CHORDS. Without dontSendNotification,
                // lighting a button could count as a click and write the parameter again.
                leadButton.setToggleState (value < 0.5f, juce::dontSendNotification);
                chordsButton.setToggleState (value >= 0.5f, juce::dontSendNotification);
            },
            nullptr);
        // Lights the button for the current value now; otherwise both would stay dark until the
        // parameter first changed.
        modeAttachment->sendInitialUpdate();
        // A complete gesture wraps the change in a begin and an end, so the host records one
        // finished edit.
        leadButton.onClick = [this] { modeAttachment->setValueAsCompleteGesture (0.0f); };
        chordsButton.onClick = [this] { modeAttachment->setValueAsCompleteGesture (1.0f); };
        automationMenu.attach (leadButton, mode);
        automationMenu.attach (chordsButton, mode);
    }

    fretboard.setComponentID ("fretboard");
    // Gives the neck the piece of background beneath it. If the neck reaches past the background,
    // the null image makes Fretboard::paint() fall back to a transparent board.
    fretboard.backdrop = [this] {
        const auto& background = getBackground();
        return background.getBounds().contains (fretboard.getBounds()) ? background.getClippedImage (fretboard.getBounds()) : juce::Image();
    };
    addAndMakeVisible (fretboard);
    logo.tag = "GUITAR";
    for (auto* button : { &styleRing.display, &styleRing.prev, &styleRing.next })
        addAndMakeVisible (button);

    // A void property means that no width is stored; it is passed as nullopt because a plain cast
    // would turn it into a width of 0.
    const auto stored = processor.getStateProperty (StateFormat::Keys::windowWidth);
    openWindow (stored.isVoid() ? std::nullopt : std::optional<int> ((int) stored));
}

GuitarEditor::~GuitarEditor() = default;

void GuitarEditor::rememberWidth (int width) { processor.setWindowWidth (width); }

void GuitarEditor::layOut (float s)
{
    // Built once and shared by every editor; that works because the boxes do not depend on the
    // window's size.
    static const auto layout = makeLayout();
    place (layout);
    for (auto* display : { &pickupChooser.face, &legatoChooser.face, &styleRing.display })
        display->scale = s;
}

void GuitarEditor::chooseFolder()
{
    chooseLibraryFolder ("Choose the Kestrune library folder (it contains \"guitar\", \"amps\" and \"cabs\")",
                         LibraryRoot::find (LibraryRoot::For::guitar));
}

// The chosen folder is not needed here: this only asks the processor to load again.
void GuitarEditor::useLibraryFolder (const juce::File&)
{
    processor.requestReload();
    shownLoadStatus.reset(); // the status line names the new folder, even when loading it fails at once
}

//==============================================================================
void GuitarEditor::onTick()
{
    // 1. The sounding strings, each read once so that what is compared is what is shown.
    std::array<int32_t, guitar::numStrings> frets {};
    bool changed = false;
    int sounding = 0;
    for (size_t s = 0; s < frets.size(); ++s)
    {
        frets[s] = processor.getDisplayFret ((int) s);
        changed = changed || frets[s] != fretboard.frets[s];
        sounding += frets[s] >= 0 ? 1 : 0;
    }
    const float bend = processor.getDisplayBend();
    // The bend is compared with the value last shown, not the last one read, so a slow drift still
    // gets through: with 1.000 shown, 1.006 is passed over and 1.012 repaints.
    if (changed || std::abs (bend - fretboard.bend) > 0.01f)
    {
        // Must come before advance(), which reads these frets to place the heat. The repaint is
        // asked for here because advance() asks for none once the neck is silent and the field
        // quiet.
        fretboard.frets = frets;
        fretboard.bend = bend;
        fretboard.repaint();
    }

    // 2. The string flames, 3. the logo's heat (from the values just read).
    fretboard.advance();
    // One string gives 0.45 and two give 0.9; from three on the heat is held at 1.
    heatLogo (std::min (1.0f, 0.45f * (float) sounding));

    // 4. The style read-out.
    const int program = processor.getCurrentProgram();
    const auto presetName = processor.getEditorState().presetName;
    // Both are compared because loading a preset can change the name while the program number
    // stays the same.
    if (program != shownProgram || presetName != shownPresetName)
    {
        shownProgram = program;
        shownPresetName = presetName;
        // A named preset takes precedence over the style. A program number outside the style table
        // shows an empty title instead of reading past its end.
        if (presetName.isNotEmpty())
            styleRing.show (presetName, "Your preset");
        else
            styleRing.show (juce::isPositiveAndBelow (program, guitar::numStyles) ? guitar::styles[(size_t) program].title : "",
                            "Playing style");
    }

    // 5. The status line, when what it shows changed: why the last preset file was refused, else
    // the loader's status. The text of a failed load names the folder it searched, which is looked
    // up in the library settings once, not on every tick.
    const auto loadStatus = processor.getLoadStatus();
    // Work that must run on every tick belongs above this return.
    if (loadStatus == shownLoadStatus && presetProblem == shownPresetProblem)
        return;
    shownLoadStatus = loadStatus;
    shownPresetProblem = presetProblem;
    // A refused preset outranks the loader's status and stays up until a preset action changes
    // presetProblem.
    if (presetProblem.isNotEmpty())
        status.show (presetProblem, colours::error, 9.5f, juce::Justification::centredLeft);
    else if (loadStatus == GuitarProcessor::LoadStatus::loaded)
        status.show (statusText (loadStatus), colours::faint, 9.5f, juce::Justification::centredRight);
    else
        status.show (statusText (loadStatus), loadStatus == GuitarProcessor::LoadStatus::notFound ? colours::error : colours::flame, 9.5f,
                     juce::Justification::centredLeft);
}

//==============================================================================
void GuitarEditor::paintOver (juce::Graphics& g, float s)
{
    // Read-outs follow the knobs' values, so they are drawn here and not with the captions in
    // paintFixedParts().
    for (const auto& knob : knobs)
        knob->paintReadOut (g, s);
}

void GuitarEditor::paintFixedParts (juce::Graphics& g, float s)
{
    // The frames go first, since the titles and captions lie on top of them.
    for (const auto& panel : panels)
        truneui::drawPanel (g, panel.box * s, s);

    g.setColour (colours::dim);
    g.setFont (truneui::uiFont (11.0f * s, true, 0.14f));
    // A title starts 14 units right of and 5 below its panel's corner, scaled as a whole: at s =
    // 1.5, PLAYING's box begins at (45, 229.5). The neck's panel has no title and is passed over.
    for (const auto& panel : panels)
        if (panel.title != nullptr)
            g.drawText (panel.title, juce::Rectangle<float> (panel.box.getX() + 14.0f, panel.box.getY() + 5.0f, 120.0f, 20.0f) * s,
                        juce::Justification::centredLeft, true);

    for (const auto& knob : knobs)
        knob->paintCaption (g, s);
}
