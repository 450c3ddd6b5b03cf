#pragma once

// What both plug-in windows are made of: the design space and sizing, the cached background, the
// 33 ms tick, the one open file chooser, the library-folder chooser, the logo, the maker link and
// the status line. Each editor adds its layout table and its wiring.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

#include "kit/DesignSpace.h"
#include "kit/FlameLogo.h"
#include "kit/HostAutomationMenu.h"
#include "kit/MakerLink.h"
#include "kit/StatusLine.h"
#include "kit/TruneLookAndFeel.h"

/** An editor in the 640 x 400 design space at s = width / 640. Everything runs on the message
    thread. Chooser completions hold only a safe pointer to the editor, so one arriving after the
    window closed does nothing. */
class TruneEditor : public juce::AudioProcessorEditor,
                    private juce::Timer
{
public:
    ~TruneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** One timer tick, as the 33 ms timer runs it. */
    void tick() { timerCallback(); }

    /** Renders the cached background at the present size now. */
    void renderBackground();
    [[nodiscard]] const juce::Image& getBackground() const noexcept { return background; }
    [[nodiscard]] int getBackgroundBuilds() const noexcept { return backgroundBuilds; }
    [[nodiscard]] bool hasOpenChooser() const noexcept { return chooser != nullptr; }

    /** Opens the folder chooser titled `title` at `start`; a chosen folder is handed to
        libraryFolderChosen. */
    void chooseLibraryFolder (const juce::String& title, const juce::File& start);
    /** What choosing `folder` does: an existing folder is remembered in the settings
        (SharedSettings::rememberLibraryRoot) and handed to useLibraryFolder; anything else does
        nothing. */
    void libraryFolderChosen (const juce::File& folder);

    [[nodiscard]] float scale() const noexcept { return (float) getWidth() / (float) truneui::designWidth; }

protected:
    /** `pictureName`: the library's "art/<name>.png|jpg|jpeg" behind this editor. */
    TruneEditor (juce::AudioProcessor& processor, juce::String pictureName);

    /** Sizing at the end of construction: limits from the primary display, the fixed aspect, the
        stored width clamped to them (`stored` empty when none was stored), then rememberWidth and
        the timer. */
    void openWindow (std::optional<int> stored);

    /** Places every child of `layout` (found by component ID) at its design rectangle. */
    void place (const truneui::Layout& layout);

    /** Opens `newChooser` as the one chooser (closing any open one); `done` gets the result (the
        empty file when cancelled) while the editor lives. */
    void openChooser (std::unique_ptr<juce::FileChooser> newChooser, int flags, std::function<void (const juce::File&)> done);

    /** Sets the logo's heat and animates it; after a second of silence (heat 0) the flames stand
        still until the heat rises again, so a silent editor costs no drawing. */
    void heatLogo (float intensity);

    // What each editor adds.
    virtual void rememberWidth (int width) = 0;
    /** Panels, titles and captions, painted once into the cached background. */
    virtual void paintFixedParts (juce::Graphics& g, float s) = 0;
    /** The changing texts over the background. */
    virtual void paintOver (juce::Graphics& g, float s) = 0;
    virtual void onTick() = 0;
    /** After a library folder was chosen and remembered. */
    virtual void useLibraryFolder (const juce::File& folder) = 0;
    /** Lays out the editor's own children; the kit's are placed by the layout table too. */
    virtual void layOut (float s) = 0;

    TruneLookAndFeel lookAndFeel;
    HostAutomationMenu automationMenu { *this };
    FlameLogo logo;
    MakerLink link;
    StatusLine status;

private:
    void timerCallback() override { onTick(); }

    const juce::String pictureName;
    juce::Image background;
    int backgroundBuilds = 0;
    int calmTicks = 0; // ticks the logo still animates in silence
    bool sizeReady = false;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::TooltipWindow tooltips { this, 600 };

    friend class PresetRing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TruneEditor)
};

/** The child of `parent` with this component ID, as T, or null. */
template <typename T>
[[nodiscard]] T* childWithID (juce::Component& parent, juce::StringRef id)
{
    return dynamic_cast<T*> (parent.findChildWithID (id));
}
