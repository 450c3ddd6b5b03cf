/*
 * Connects the controls of a plug-in window to the processor's parameters, styles, presets and
 * sample library, and draws everything that is not a child component. A click or drag writes a
 * parameter through its attachment, and the attachment's callback then updates the control, so
 * host automation and the mouse take the same path. Whatever the engine or loader changes is
 * polled by the timer, which compares it with the last shown copy and repaints on a difference.
 * Painting has two layers: a cached image that is rebuilt when the window size changes, and the
 * knob values and status line drawn over it each time. Menus and file dialogs open asynchronously,
 * so their results arrive after the opening method has returned.
 */
#include "guitar/GuitarEditor.h"

#include <algorithm>
#include <cmath>

#include "guitar/PlayingStyle.h"
#include "ui/Library.h"
#include "ui/SettingsOptions.h"
#include "ui/UserPresets.h"
#include "ui/kit/Colours.h"
#include "ui/kit/DrawPanel.h"
#include "ui/kit/EmberBackdrop.h"
#include "ui/kit/PictureReader.h"
#include "ui/kit/UiFont.h"

namespace
{
constexpr int designWidth = 640;
constexpr int designHeight = 400;
// Used when no width has been stored: 1056 wide gives a scale of 1.65 and a height of 660.
constexpr int defaultWidth = 1056;
constexpr int widestWindow = 1600;
constexpr int narrowestWindow = 480;
// About 30 ticks a second.
constexpr int tickMs = 33;

// A framed area of the background in design units; panels with a title get it drawn in their top
// left corner.
struct Panel
{
    float x, y, w, h;
    const char* title; // null for the neck
};
// Margins are 16 units and gaps 8: the left panel ends at 16 + 312 = 328 and the right column
// starts at 336. Both columns end at 384, since 148 + 236 = 270 + 114. The controls have their own
// coordinates in resized and knobIds, so moving a panel does not move them.
constexpr std::array<Panel, 4> panels { { { 16, 52, 608, 88, nullptr },
                                          { 16, 148, 312, 236, "PLAYING" },
                                          { 336, 148, 288, 114, "VIBRATO" },
                                          { 336, 270, 288, 114, "GUITAR" } } };

// Keeps fractions, which suits drawing; component bounds need whole pixels and go through the
// function below.
juce::Rectangle<float> scaled (float x, float y, float w, float h, float s) { return { x * s, y * s, w * s, h * s }; }

/** Design units to whole pixels. */
juce::Rectangle<int> pixels (float x, float y, float w, float h, float s)
{
    // Position and size are rounded separately, so two boxes that touch in design units can end up
    // a pixel apart or overlapping at some scales.
    return { juce::roundToInt (x * s), juce::roundToInt (y * s), juce::roundToInt (w * s), juce::roundToInt (h * s) };
}

juce::Rectangle<float> captionBox (const GuitarEditor::KnobLayout& k)
{
    // Centred under the knob, whatever its size. DEPTH at x 359, size 50, gives 359 + 25 - 41 =
    // 343 for the left edge and 178 + 50 + 1 = 229 for the top.
    const float w = k.playing ? 86.0f : 82.0f;
    return { k.x + k.size / 2.0f - w / 2.0f, k.y + k.size + 1.0f, w, 12.0f };
}

// Sits 11 units below the top of the caption box and reaches 20 units past the knob on both sides,
// so that longer texts such as "12 semitones" have room.
juce::Rectangle<float> valueBox (const GuitarEditor::KnobLayout& k) { return { k.x - 20.0f, k.y + k.size + 12.0f, k.size + 40.0f, 12.0f }; }

juce::String whole (float v) { return juce::String (juce::roundToInt (v)); }
juce::String oneDecimal (float v) { return juce::String (v, 1); }

// getValue is normalised to 0..1; this converts it to the parameter's own range, which for a
// choice is the index of the choice.
float plainValue (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }

/** The preset files of the ring and the menu, and which of them the state names (-1 for none:
    the last of equal names counts). */
int presetIndex (const juce::Array<juce::File>& presets, const juce::String& presetName)
{
    int index = -1;
    // An empty name means that a playing style, not a preset, is current, so nothing is searched.
    if (presetName.isNotEmpty())
        for (int i = 0; i < presets.size(); ++i)
            if (presets[i].getFileNameWithoutExtension() == presetName)
                index = i;
    return index;
}
/** Film grain: every byte of every row (alpha included) moves by -3..+3. */
void addGrain (juce::Image& image)
{
    // The fixed seed makes the grain repeat exactly for a given size, so rebuilding the background
    // does not change its pattern.
    juce::Random rng (99);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
    {
        auto* row = data.getLinePointer (y);
        // Counts only the bytes that hold pixels; a line may be longer in memory because of
        // padding.
        const int bytes = data.width * data.pixelStride;
        for (int i = 0; i < bytes; ++i)
        {
            const int n = (int) std::floor (7.0f * rng.nextFloat());
            // nextFloat is below 1, so n is 0 to 6 and n - 3 is -3 to 3. The clamp stops a dark or
            // bright byte from wrapping round: 1 with n = 0 would be -2 and becomes 0.
            row[i] = (juce::uint8) std::clamp ((int) row[i] + n - 3, 0, 255);
        }
    }
}
} // namespace

// The position in this table is the knob's index everywhere: it pairs with the slider in knobs and
// with the case in valueText. Reordering or inserting a row means changing those cases too.
const std::array<GuitarEditor::KnobLayout, GuitarEditor::numKnobs> GuitarEditor::knobIds { {
    { "bendTime", "BEND TIME", 28, 258, 54, true },
    { "strum", "STRUM", 106, 258, 54, true },
    { "release", "RELEASE", 184, 258, 54, true },
    { "mute", "PALM MUTE", 262, 258, 54, true },
    { "vibDepth", "DEPTH", 359, 178, 50, false },
    { "vibRate", "RATE", 455, 178, 50, false },
    { "vibDelay", "DELAY", 551, 178, 50, false },
    { "tone", "TONE", 359, 300, 50, false },
    { "volume", "VOLUME", 455, 300, 50, false },
    { "wheelRange", "WHEEL", 551, 300, 50, false },
} };

// The buttons get only their shapes here; parameter, texts and click handlers follow in
// setupChooser.
GuitarEditor::Chooser::Chooser()
    : face (TruneButton::Kind::Display), prev (TruneButton::Kind::Prev), next (TruneButton::Kind::Next)
{
}

//==============================================================================
juce::String GuitarEditor::valueText (int index, float v)
{
    // The cases follow the row order of knobIds, and v is in the parameter's own units, not 0..1.
    switch (index)
    {
        case 0: return whole (v) + " ms";
        case 1: return v < 0.25f ? juce::String ("OFF") : oneDecimal (v) + " ms";
        case 2: return whole (v) + " ms";
        // Below 0.5 the rounded number would be 0, so the word replaces it; 0.5 and above shows a
        // whole percentage.
        case 3: return v < 0.5f ? juce::String ("OFF") : whole (v) + " %";
        case 4: return v < 0.5f ? juce::String ("OFF") : whole (v) + " cents";
        case 5: return oneDecimal (v) + " Hz";
        case 6: return whole (v) + " ms";
        case 7: return whole (v) + " %";
        // Values closer to zero than 0.05 are replaced by a plain 0, so -0.03 reads "0.0 dB" and
        // not "-0.0 dB". Larger gains carry a plus sign, and cuts bring their own minus.
        case 8: return (v > 0.04f ? "+" : "") + oneDecimal (std::abs (v) < 0.05f ? 0.0f : v) + " dB";
        // The plural follows the rounded number, so 1.4 reads "1 semitone".
        case 9: return whole (v) + (juce::roundToInt (v) == 1 ? " semitone" : " semitones");
        default: return {};
    }
}

int GuitarEditor::maximumWidth (const juce::Rectangle<int>* userArea)
{
    // A display that reports no area (seen while screens are being reconfigured) is no display:
    // it would otherwise shrink the limit to nothing.
    if (userArea == nullptr || userArea->isEmpty())
        return widestWindow;
    const double byWidth = std::floor (0.85 * userArea->getWidth());
    // The height limit is turned into a width through the 640 : 400 aspect. For a user area of
    // 1920 x 1040, byWidth is 1632 and byHeight is 884 * 1.6 = 1414, so the height decides and the
    // result is 1414.
    const double byHeight = std::floor (0.85 * userArea->getHeight() * designWidth / designHeight);
    return (int) std::min ({ byWidth, byHeight, (double) widestWindow });
}

juce::String GuitarEditor::statusText (int status) const
{
    switch (status)
    {
        case GuitarProcessor::loading: return "Loading guitar samples...";
        case GuitarProcessor::notFound:
            return "Guitar samples not found in " + processor.getSampleRoot().getFullPathName()
                   + "  -  click the pickup read-out to set the library folder";
        // Covers the loaded state and any status without a case of its own.
        default: return "v0.9";
    }
}

//==============================================================================
GuitarEditor::GuitarEditor (GuitarProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setLookAndFeel (&lookAndFeel);
    // JUCE does not draw what lies behind an opaque component, so paint has to cover the whole
    // area.
    setOpaque (true);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& slider = knobs[i].slider;
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // Angles run clockwise from the top: 1.2 pi to 2.8 pi is 216 to 504 degrees, a sweep of
        // 288 degrees with the gap at the bottom. The last argument stops the drag at the ends.
        slider.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
        addAndMakeVisible (slider);
        auto* parameter = processor.apvts.getParameter (knobIds[i].id);
        // An unknown ID leaves the knob visible but tied to no parameter.
        if (parameter != nullptr)
        {
            knobs[i].attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
                processor.apvts, knobIds[i].id, slider);
            // The slider works in the parameter's own units, so the normalised default is
            // converted first.
            slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
        }
        // The value under the knob is painted by the editor and not by the slider, so the editor
        // has to repaint when it moves.
        slider.onValueChange = [this] { repaint(); };
        automationMenu.attach (slider, parameter);
    }

    setupChooser (pickupChooser, "pickup", "Pickup");
    setupChooser (legatoChooser, "legato", "When keys overlap");

    leadButton.text = "LEAD";
    chordsButton.text = "CHORDS";
    for (auto* button : { &leadButton, &chordsButton })
    {
        button->caption = {};
        // A click must not flip the button by itself. It writes the mode parameter, and the
        // callback below lights the button that matches, which keeps the pair exclusive.
        button->setClickingTogglesState (false);
        addAndMakeVisible (*button);
    }
    if (auto* mode = processor.apvts.getParameter ("mode"))
    {
        modeAttachment = std::make_unique<juce::ParameterAttachment> (
            *mode,
            [this] (float value) {
                // The parameter is split at 0.5: 0 lights LEAD and 1 lights CHORDS.
                // dontSendNotification keeps this update from being reported as a click.
                leadButton.setToggleState (value < 0.5f, juce::dontSendNotification);
                chordsButton.setToggleState (value >= 0.5f, juce::dontSendNotification);
            },
            nullptr);
        // The callback otherwise runs only on a change, so without this call neither button would
        // show the current mode at opening.
        modeAttachment->sendInitialUpdate();
        // A complete gesture tells the host where the change begins and ends, so it can be
        // recorded as one edit. The handlers use modeAttachment unchecked and are therefore set
        // only inside this branch.
        leadButton.onClick = [this] { modeAttachment->setValueAsCompleteGesture (0.0f); };
        chordsButton.onClick = [this] { modeAttachment->setValueAsCompleteGesture (1.0f); };
        automationMenu.attach (leadButton, mode);
        automationMenu.attach (chordsButton, mode);
    }

    addAndMakeVisible (fretboard);
    logo.tag = "GUITAR";
    addAndMakeVisible (logo);

    addAndMakeVisible (styleDisplay);
    addAndMakeVisible (stylePrev);
    addAndMakeVisible (styleNext);
    stylePrev.onClick = [this] { stepStyle (-1); };
    styleNext.onClick = [this] { stepStyle (1); };
    styleDisplay.onClick = [this] { showStyleMenu(); };

    addAndMakeVisible (link);

    // Sizing.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const int f = maximumWidth (display != nullptr ? &display->userArea : nullptr);
    // On a small display the upper limit can fall below 480. Taking the smaller value keeps the
    // minimum from exceeding the maximum, which the clamp below also requires.
    const int minWidth = std::min (f, narrowestWindow);
    setResizable (true, true);
    setResizeLimits (minWidth, minWidth * designHeight / designWidth, f, f * designHeight / designWidth);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) designWidth / designHeight);
    const int stored = processor.getEditorState().windowWidth;
    // A stored width of 0 or less means none was saved. A saved one is fitted to the present
    // display: 1600 with a limit of 1414 opens at 1414.
    const int w = std::clamp (stored > 0 ? stored : defaultWidth, minWidth, f);
    setSize (w, w * designHeight / designWidth);

    // Until this point resized leaves the stored width alone, so sizes passed through during
    // construction cannot overwrite it. From here on each resize is saved, and the next line saves
    // the opening width itself.
    sizeReady = true;
    processor.setWindowWidth (getWidth());
    startTimer (tickMs);
}

GuitarEditor::~GuitarEditor()
{
    stopTimer();
    // JUCE requires a look-and-feel to be detached before it is destroyed, and lookAndFeel is a
    // member that goes away right after this body.
    setLookAndFeel (nullptr);
    // Drops a file dialog that may still be open.
    fileChooser.reset();
}

//==============================================================================
void GuitarEditor::setupChooser (Chooser& chooser, const char* parameterID, const char* caption)
{
    chooser.caption = caption;
    chooser.parameter = processor.apvts.getParameter (parameterID);
    addAndMakeVisible (chooser.face);
    addAndMakeVisible (chooser.prev);
    addAndMakeVisible (chooser.next);

    auto* parameter = chooser.parameter;
    // Without the parameter the three buttons stay visible but have no handlers.
    if (parameter == nullptr)
        return;

    chooser.attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [&chooser, parameter] (float) {
            chooser.face.text = parameter->getCurrentValueAsText();
            chooser.face.caption = chooser.caption;
            chooser.face.repaint();
        },
        nullptr);
    // Fills in the text and caption for the first time.
    chooser.attachment->sendInitialUpdate();

    const auto stepBy = [&chooser, parameter] (int delta) {
        // At least 1, because n is the divisor below.
        const int n = std::max (parameter->getNumSteps(), 1);
        const int current = juce::roundToInt (plainValue (*parameter));
        // Wraps at both ends. With 5 choices, stepping back from 0 gives (5 + 0 - 1) % 5 = 4, and
        // stepping on from 4 gives 10 % 5 = 0.
        chooser.attachment->setValueAsCompleteGesture ((float) (((n + current + delta) % n + n) % n));
    };
    chooser.prev.onClick = [stepBy] { stepBy (-1); };
    chooser.next.onClick = [stepBy] { stepBy (1); };
    chooser.face.onClick = [this, &chooser] { showChooserMenu (chooser); };
    automationMenu.attach (chooser.face, parameter);
}

juce::PopupMenu GuitarEditor::makeChooserMenu (Chooser& chooser)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    if (auto* parameter = chooser.parameter)
    {
        // The item's position doubles as the parameter value, both for the tick here and for the
        // value written on a click.
        const int current = juce::roundToInt (plainValue (*parameter));
        const auto choices = parameter->getAllValueStrings();
        juce::Component::SafePointer<GuitarEditor> safe (this);
        auto* chosen = &chooser;
        for (int i = 0; i < choices.size(); ++i)
            menu.addItem (choices[i], true, i == current, [safe, chosen, i] {
                // The order of the tests matters: chosen points into the editor and may be
                // followed only once safe has shown that the editor still exists.
                if (safe != nullptr && chosen->attachment != nullptr)
                    chosen->attachment->setValueAsCompleteGesture ((float) i);
            });
    }
    // Only the pickup menu offers the library folder, which is also where the "not found" status
    // text sends the user.
    if (&chooser == &pickupChooser)
    {
        menu.addSeparator();
        juce::Component::SafePointer<GuitarEditor> safe (this);
        menu.addItem ("Set library folder...", [safe] {
            if (safe != nullptr)
                safe->chooseLibraryFolder();
        });
    }
    return menu;
}

void GuitarEditor::showChooserMenu (Chooser& chooser)
{
    makeChooserMenu (chooser).showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&chooser.face).withMinimumWidth (chooser.face.getWidth()));
}

void GuitarEditor::chooseLibraryFolder()
{
    fileChooser.reset();
    // Held as a member because the dialog outlives this method; destroying the FileChooser would
    // end it before it delivers a result.
    fileChooser = std::make_unique<juce::FileChooser> (
        "Choose the Kestrune library folder (it contains \"guitar\", \"amps\" and \"cabs\")", Library::findRoot(), "");
    juce::Component::SafePointer<GuitarEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [safe] (const juce::FileChooser& chooser) {
                                  // A cancelled dialog returns an empty File, which
                                  // useLibraryFolder ignores.
                                  if (safe != nullptr)
                                      safe->useLibraryFolder (chooser.getResult());
                              });
}

void GuitarEditor::useLibraryFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    juce::PropertiesFile settings (settingsOptions());
    const auto path = folder.getFullPathName();
    // The settings file is written only if the path differs, but the reload below is requested
    // either way, so choosing the same folder again picks up files added to it since.
    if (settings.getValue ("libraryRoot") != path)
    {
        settings.setValue ("libraryRoot", path);
        (void) settings.saveIfNeeded();
    }
    processor.requestReload();
}

//==============================================================================
juce::PopupMenu GuitarEditor::makeStyleMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    // A non-empty preset name takes precedence over the program number: the styles get no tick
    // then, and the preset of that name is ticked below.
    const auto presetName = processor.getEditorState().presetName;
    const int program = processor.getCurrentProgram();
    juce::Component::SafePointer<GuitarEditor> safe (this);

    menu.addSectionHeader ("Playing styles");
    for (int j = 0; j < guitar::numStyles; ++j)
        menu.addItem (guitar::styles[(size_t) j].title, true, presetName.isEmpty() && j == program, [safe, j] {
            if (safe != nullptr)
                safe->processor.applyStyle (j);
        });

    const auto presets = userpresets::list ("Guitar");
    if (! presets.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (const auto& file : presets)
        {
            const auto name = file.getFileNameWithoutExtension();
            menu.addItem (name, true, name == presetName, [safe, file] {
                if (safe != nullptr)
                    safe->processor.loadUserPreset (file);
            });
        }
    }

    menu.addSeparator();
    menu.addItem ("Save preset as...", [safe] {
        if (safe != nullptr)
            safe->saveUserPreset();
    });
    menu.addItem ("Load preset file...", [safe] {
        if (safe != nullptr)
            safe->loadPresetFile();
    });
    // Captures nothing, since opening the folder does not need the editor.
    menu.addItem ("Open presets folder", [] {
        const auto folder = userpresets::folder ("Guitar");
        (void) folder.createDirectory();
        // The folder may not exist before the first preset is saved, so it is created first and
        // opened only if it is there afterwards.
        if (folder.isDirectory())
            (void) folder.startAsProcess();
    });
    return menu;
}

void GuitarEditor::showStyleMenu()
{
    makeStyleMenu().showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&styleDisplay).withMinimumWidth (styleDisplay.getWidth()));
}

void GuitarEditor::saveUserPreset()
{
    const auto folder = userpresets::folder ("Guitar");
    (void) folder.createDirectory();
    // The current preset's name is suggested, so saving again leads to the same file, with a
    // warning before overwriting.
    auto name = processor.getEditorState().presetName;
    if (name.isEmpty())
        name = "My guitar";
    name = juce::File::createLegalFileName (name).trim();
    if (name.isEmpty())
        name = "My preset";

    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser> ("Save these settings as a preset",
                                                       folder.getChildFile (name + ".ktpreset"), "*.ktpreset");
    juce::Component::SafePointer<GuitarEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe] (const juce::FileChooser& chooser) {
                                  const auto file = chooser.getResult();
                                  // An empty File means the dialog was cancelled.
                                  if (safe != nullptr && file != juce::File())
                                      (void) safe->processor.saveUserPreset (file);
                              });
}

void GuitarEditor::loadPresetFile()
{
    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser> ("Load a Kestrune Guitar preset", userpresets::folder ("Guitar"),
                                                       "*.ktpreset");
    juce::Component::SafePointer<GuitarEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe] (const juce::FileChooser& chooser) {
                                  const auto file = chooser.getResult();
                                  if (safe != nullptr && file != juce::File())
                                      safe->processor.loadUserPreset (file);
                              });
}

// Moves through one ring made of the built-in styles followed by the user's presets.
void GuitarEditor::stepStyle (int delta)
{
    const auto presets = userpresets::list ("Guitar");
    const int n = guitar::numStyles + presets.size();
    const int inList = presetIndex (presets, processor.getEditorState().presetName);
    // If no preset is named, or its file is no longer in the list, stepping starts from the
    // current program.
    const int position = inList >= 0 ? guitar::numStyles + inList : processor.getCurrentProgram();
    // Adding n after the first remainder handles negative positions. With 6 styles and 2 presets n
    // is 8, and stepping back from style 0 gives (-1 + 8) % 8 = 7, which is presets[1].
    const int next = ((position + delta) % n + n) % n;
    if (next >= guitar::numStyles)
        processor.loadUserPreset (presets[next - guitar::numStyles]);
    else
        processor.applyStyle (next);
}

//==============================================================================
void GuitarEditor::resized()
{
    // All bounds are worked out afresh from design units, so rounding errors do not build up over
    // repeated resizes.
    const float s = scale();
    fretboard.setBounds (pixels (26, 56, 588, 76, s));
    logo.setBounds (pixels (2, 0, 306, 60, s));
    stylePrev.setBounds (pixels (352, 11, 22, 22, s));
    styleDisplay.setBounds (pixels (378, 7, 216, 30, s));
    styleNext.setBounds (pixels (598, 11, 22, 22, s));
    // The right edge is 244 + 70 = 314, 14 units inside the PLAYING panel.
    link.setBounds (pixels (16 + 312 - 84, 351, 70, 20, s));
    pickupChooser.prev.setBounds (pixels (28, 177, 20, 20, s));
    pickupChooser.face.setBounds (pixels (52, 172, 240, 30, s));
    pickupChooser.next.setBounds (pixels (296, 177, 20, 20, s));
    leadButton.setBounds (pixels (28, 213, 56, 22, s));
    chordsButton.setBounds (pixels (88, 213, 66, 22, s));
    legatoChooser.prev.setBounds (pixels (162, 214, 20, 20, s));
    legatoChooser.face.setBounds (pixels (186, 209, 106, 30, s));
    legatoChooser.next.setBounds (pixels (296, 214, 20, 20, s));
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i].slider.setBounds (pixels (knobIds[i].x, knobIds[i].y, knobIds[i].size, knobIds[i].size, s));

    for (auto* display : { &pickupChooser.face, &legatoChooser.face, &styleDisplay })
        display->scale = s;
    // The logo's box is larger than a plain title needs and overlaps the neck by 4 units, so it
    // must let clicks through.
    logo.setInterceptsMouseClicks (false, false);
    link.setFont (truneui::uiFont (10.5f * s, true, 0.0f), false, juce::Justification::centredRight);
    link.repaint();

    if (sizeReady)
        processor.setWindowWidth (getWidth());
}

//==============================================================================
void GuitarEditor::timerCallback()
{
    // 1. The sounding strings, each read once so that what is compared is what is shown.
    std::array<int32_t, guitar::numStrings> frets {};
    bool changed = false;
    int sounding = 0;
    for (size_t s = 0; s < frets.size(); ++s)
    {
        frets[s] = processor.engine.displayFret[s].load();
        changed = changed || frets[s] != fretboard.frets[s];
        // A negative fret marks a silent string; 0 and above counts as sounding.
        sounding += frets[s] >= 0 ? 1 : 0;
    }
    const float bend = processor.engine.displayBend.load();
    // Bend changes of 0.01 or less are not redrawn. The comparison is with the last drawn bend, so
    // a slow drift still shows once it adds up.
    if (changed || std::abs (bend - fretboard.bend) > 0.01f)
    {
        fretboard.frets = frets;
        fretboard.bend = bend;
        fretboard.repaint();
    }

    // 2. The string flames, 3. the logo's heat (from the values just read).
    fretboard.advance();
    // One sounding string gives 0.45, two give 0.9, and three or more reach the limit of 1.
    logo.intensity = std::min (1.0f, 0.45f * (float) sounding);
    logo.advance();

    // 4. The style read-out.
    const int program = processor.getCurrentProgram();
    const auto presetName = processor.getEditorState().presetName;
    // The members start at -1 and "?", so the first tick normally finds a difference and fills in
    // the read-out.
    if (program != shownProgram || presetName != shownPresetName)
    {
        shownProgram = program;
        shownPresetName = presetName;
        if (presetName.isNotEmpty())
        {
            styleDisplay.text = presetName;
            styleDisplay.caption = "Your preset";
        }
        else
        {
            // A program number outside the style table shows an empty text instead of reading past
            // its end.
            styleDisplay.text = juce::isPositiveAndBelow (program, guitar::numStyles) ? guitar::styles[(size_t) program].title : "";
            styleDisplay.caption = "Playing style";
        }
        styleDisplay.repaint();
    }

    // 5. The status line.
    const int status = processor.getLoadStatus();
    if (status != shownLoadStatus)
    {
        shownLoadStatus = status;
        // paint asks for the status again, so a repaint is all that is needed here.
        repaint();
    }
}

//==============================================================================
void GuitarEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // An image that was never built counts as up to date only for an empty window. The background
    // depends on the size alone, so a new picture in the library appears after the next resize or
    // when the window is reopened.
    const bool cached = background.isValid() ? (background.getWidth() == w && background.getHeight() == h)
                                             : (w == 0 && h == 0);
    if (! cached)
    {
        // At least one pixel each way, as an image needs. The memory is not cleared, because
        // paintBackground starts by filling all of it.
        juce::Image image (juce::Image::ARGB, std::max (w, 1), std::max (h, 1), false);
        {
            // The inner scope ends this Graphics before addGrain touches the bytes, so that all
            // drawing has reached the image by then.
            juce::Graphics bg (image);
            paintBackground (bg, w, h);
        }
        addGrain (image);
        background = image;
    }
    if (background.isValid())
        g.drawImageAt (background, 0, 0);

    const float s = scale();

    // Knob values.
    g.setFont (truneui::uiFont (10.0f * s, false, 0.0f));
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& slider = knobs[i].slider;
        g.setColour (slider.isMouseOverOrDragging() ? colours::flame : colours::dim);
        const auto box = valueBox (knobIds[i]);
        // Drawn on every paint and not cached, because these texts change with the knobs.
        g.drawText (valueText ((int) i, (float) slider.getValue()), scaled (box.getX(), box.getY(), box.getWidth(), box.getHeight(), s),
                    juce::Justification::centred, true);
    }

    // The status line.
    const int status = processor.getLoadStatus();
    g.setFont (truneui::uiFont (9.5f * s, false, 0.0f));
    if (status == GuitarProcessor::loaded)
    {
        g.setColour (colours::faint);
        // This box ends at 30 + 202 = 232, short of the link that begins at 244.
        g.drawFittedText (statusText (status), pixels (30, 344, 202, 34, s), juce::Justification::centredRight, 3, 0.9f);
    }
    else
    {
        g.setColour (status == GuitarProcessor::notFound ? colours::error : colours::flame);
        g.drawFittedText (statusText (status), pixels (30, 344, 284, 34, s), juce::Justification::centredLeft, 3, 0.9f);
    }
}

void GuitarEditor::paintBackground (juce::Graphics& g, int wi, int hi)
{
    const float W = (float) wi;
    const float H = (float) hi;
    const float s = (float) wi / (float) designWidth;

    g.setGradientFill (juce::ColourGradient (colours::bgTop, 0.0f, 0.0f, colours::bgBottom, 0.0f, H, false));
    g.fillAll();

    juce::Image picture;
    const auto art = Library::findRoot().getChildFile ("art");
    for (const auto* extension : { ".png", ".jpg", ".jpeg" })
    {
        const auto file = art.getChildFile (juce::String ("guitar") + extension);
        if (file.existsAsFile())
            picture = truneui::readPicture (file);
        // A file that exists but cannot be decoded does not end the search; the next extension is
        // tried.
        if (picture.isValid())
            break;
    }

    if (picture.isValid())
    {
        // The larger ratio makes the picture cover the window, and the overhang is cut equally on
        // both sides. A 1600 x 900 picture in 1056 x 660 has ratios 0.66 and 0.733; 0.733 makes it
        // about 1173 wide, starting at x = -59.
        const float k = std::max (W / (float) picture.getWidth(), H / (float) picture.getHeight());
        const float pw = (float) picture.getWidth() * k;
        const float ph = (float) picture.getHeight() * k;
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (picture, { (W - pw) / 2.0f, (H - ph) / 2.0f, pw, ph });
        // A radial shade, clear in the middle and about 55 % black (0x8c of 255) at the corners.
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, W / 2.0f, H / 2.0f,
                                                 juce::Colours::black.withAlpha ((juce::uint8) 0x8c), 0.0f, 0.0f, true));
        g.fillAll();
    }
    else
    {
        truneui::drawEmberBackdrop (g, W, H, s);
    }

    truneui::drawHeaderBand (g, 640.0f * s, s);

    // Drawn after the backdrop and the header band, so that the panels lie on top of both.
    for (const auto& panel : panels)
        truneui::drawPanel (g, scaled (panel.x, panel.y, panel.w, panel.h, s), s);

    g.setColour (colours::dim);
    g.setFont (truneui::uiFont (11.0f * s, true, 0.14f));
    for (const auto& panel : panels)
        if (panel.title != nullptr)
            g.drawText (panel.title, scaled (panel.x + 14.0f, panel.y + 5.0f, 120.0f, 20.0f, s), juce::Justification::centredLeft, true);

    g.setColour (colours::text.withAlpha ((juce::uint8) 0xd9));
    g.setFont (truneui::uiFont (9.5f * s, true, 0.12f));
    // Captions never change while the window is open, so they belong in the cached layer; the
    // values beneath them are drawn in paint.
    for (const auto& knob : knobIds)
    {
        const auto box = captionBox (knob);
        g.drawText (knob.caption, scaled (box.getX(), box.getY(), box.getWidth(), box.getHeight(), s), juce::Justification::centred, true);
    }
}
