/*
 * Runs what the editor windows share. A derived editor ends its construction with openWindow,
 * which sets the size limits, sizes the window and starts the timer. Each size change runs
 * resized, which lays out the children but leaves the cached background alone; the next paint sees
 * that the sizes differ and renders it again. Painting then copies that image and adds the
 * changing texts through paintOver. Folder choices come back asynchronously and end in
 * useLibraryFolder.
 */
#include "kit/TruneEditor.h"

#include "plugin/LibraryRoot.h"
#include "plugin/SettingsOptions.h"
#include "kit/Colours.h"
#include "kit/EmberBackdrop.h"
#include "kit/PictureReader.h"

namespace
{
/** The library's picture "art/<name>" with the first extension that decodes, or a null image. */
juce::Image libraryPicture (const juce::String& name)
{
    const auto art = LibraryRoot::find (LibraryRoot::For::pictures).getChildFile ("art");
    for (const char* extension : { ".png", ".jpg", ".jpeg" })
    {
        // A file that exists but does not decode falls through to the next extension.
        const auto candidate = art.getChildFile (name + extension);
        if (candidate.existsAsFile())
            if (auto picture = truneui::readPicture (candidate); picture.isValid())
                return picture;
    }
    // The null image makes renderBackground draw the ember backdrop instead.
    return {};
}

/** Film grain: every colour byte moves by -3..+3 (a draw is taken for the alpha byte too, so the
    noise pattern is the same as over all four bytes), but alpha stays as painted: an opaque picture
    stays opaque, and colour bytes stay within alpha, as premultiplied pixels must. */
void addGrain (juce::Image& image)
{
    // The fixed seed gives the same grain at every render of a given size.
    juce::Random grain (99);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            auto* px = pixels.getPixelPointer (x, y);
            const int alpha = px[juce::PixelARGB::indexA];
            for (int byte = 0; byte < 4; ++byte)
            {
                // nextInt (7) gives 0..6, so n is -3..+3. With alpha 100, a colour byte of 99 and
                // n = 3 is held at 100.
                const int n = grain.nextInt (7) - 3;
                if (byte != juce::PixelARGB::indexA)
                    px[byte] = (juce::uint8) juce::jlimit (0, alpha, px[byte] + n);
            }
        }
}
} // namespace

TruneEditor::TruneEditor (juce::AudioProcessor& processor, juce::String picture)
    : juce::AudioProcessorEditor (processor),
      pictureName (std::move (picture))
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    logo.setComponentID ("logo");
    // Clicks on the logo go through to the editor beneath it.
    logo.setInterceptsMouseClicks (false, false);
    // Hands the logo the piece of cached background under it, or a null image while the background
    // does not cover its bounds, as before the first paint.
    logo.backdrop = [this] {
        return background.getBounds().contains (logo.getBounds()) ? background.getClippedImage (logo.getBounds()) : juce::Image();
    };
    addAndMakeVisible (logo);
    addAndMakeVisible (link);
    addAndMakeVisible (status);
}

TruneEditor::~TruneEditor()
{
    // The derived part is already gone here, so a later tick would reach a pure virtual onTick.
    stopTimer();
    chooser.reset();
    // lookAndFeel is a member and dies before the component base, so it must be detached first.
    setLookAndFeel (nullptr);
}

void TruneEditor::openWindow (std::optional<int> stored)
{
    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    const int widest = truneui::maxEditorWidth (userArea);
    // On a small display the widest width can fall below the usual minimum; the lower limit then
    // follows it, so the limits never cross.
    const int narrowest = std::min (widest, truneui::narrowestEditor);
    // Multiplies before the integer division: at 640 x 400, width 801 gives 320400 / 640 = 500.
    const auto height = [] (int width) { return width * truneui::designHeight / truneui::designWidth; };

    setResizable (true, true);
    setResizeLimits (narrowest, height (narrowest), widest, height (widest));
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) truneui::designWidth / truneui::designHeight);
    const int width = truneui::openingWidth (stored, narrowest, widest);
    setSize (width, height (width));

    // Until now resized kept widths to itself, so sizes passed through during set-up are not
    // stored; the final one is reported once below.
    sizeReady = true;
    rememberWidth (getWidth());
    startTimer (truneui::tickMs);
}

void TruneEditor::heatLogo (float intensity)
{
    logo.intensity = intensity;
    // Any heat refills the countdown: with a 33 ms tick, 1000 / 33 = 30 silent ticks are still
    // animated before the logo stands still.
    if (intensity > 0.0f)
        calmTicks = 1000 / truneui::tickMs;
    else if (calmTicks > 0)
        --calmTicks;
    else
        return;
    logo.advance();
}

void TruneEditor::place (const truneui::Layout& layout)
{
    const float s = scale();
    // An id in the table without a matching child is skipped.
    for (const auto& [id, box] : layout)
        if (auto* child = findChildWithID (id))
            child->setBounds (truneui::toPixels (box, s));
}

void TruneEditor::resized()
{
    const float s = scale();
    layOut (s);
    link.setScale (s);
    if (sizeReady)
        rememberWidth (getWidth());
}

void TruneEditor::paint (juce::Graphics& g)
{
    // Rendering waits for a paint, so several resizes in between cost one render.
    if ((background.isNull() && getWidth() > 0 && getHeight() > 0)
        || (background.isValid() && (background.getWidth() != getWidth() || background.getHeight() != getHeight())))
        renderBackground();
    if (background.isValid())
        g.drawImageAt (background, 0, 0);
    paintOver (g, scale());
}

void TruneEditor::renderBackground()
{
    const int W = getWidth();
    const int H = getHeight();
    const float w = (float) W;
    const float h = (float) H;
    const float s = scale();

    // The pixels start uncleared, so the gradient must fill the whole image first. The format must
    // stay ARGB, because addGrain steps through four bytes per pixel.
    background = juce::Image (juce::Image::ARGB, std::max (W, 1), std::max (H, 1), false);
    ++backgroundBuilds;
    {
        // The enclosing braces end this context before addGrain opens the pixels directly.
        juce::Graphics g (background);
        g.setGradientFill (juce::ColourGradient (colours::bgTop, 0.0f, 0.0f, colours::bgBottom, 0.0f, h, false));
        g.fillRect (0.0f, 0.0f, w, h);

        if (const auto picture = libraryPicture (pictureName); picture.isValid())
        {
            const float pw = (float) picture.getWidth();
            const float ph = (float) picture.getHeight();
            // The larger ratio makes the picture cover the window, with the overflow cut equally
            // on both sides. A 1000 x 1000 picture in 640 x 400 gets k = 0.64, is drawn 640 x 640
            // and starts at y = -120.
            const float k = std::max (w / pw, h / ph);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImageTransformed (picture, juce::AffineTransform::scale (k).translated ((w - pw * k) / 2.0f, (h - ph * k) / 2.0f));
            // Radial darkening: clear in the centre, rising to black at alpha 140 of 255 in the
            // corners.
            g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, w / 2.0f, h / 2.0f,
                                                     juce::Colours::black.withAlpha ((juce::uint8) 0x8c), 0.0f, 0.0f, true));
            g.fillRect (0.0f, 0.0f, w, h);
        }
        else
        {
            truneui::drawEmberBackdrop (g, w, h, s);
        }

        truneui::drawHeaderBand (g, w, s);
        paintFixedParts (g, s);
    }
    // Comes last, so the grain also lies over the header band and the fixed parts.
    addGrain (background);
}

void TruneEditor::openChooser (std::unique_ptr<juce::FileChooser> newChooser, int flags,
                               std::function<void (const juce::File&)> done)
{
    chooser.reset();
    chooser = std::move (newChooser);
    // The result can arrive after the editor is deleted; the safe pointer is then null and done is
    // not called.
    juce::Component::SafePointer<TruneEditor> self (this);
    chooser->launchAsync (flags, [self, done = std::move (done)] (const juce::FileChooser& fc) {
        if (self != nullptr)
            done (fc.getResult());
    });
}

void TruneEditor::chooseLibraryFolder (const juce::String& title, const juce::File& start)
{
    juce::Component::SafePointer<TruneEditor> self (this);
    openChooser (std::make_unique<juce::FileChooser> (title, start, juce::String(), true),
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                 [self] (const juce::File& folder) {
                     if (self != nullptr)
                         self->libraryFolderChosen (folder);
                 });
}

void TruneEditor::libraryFolderChosen (const juce::File& folder)
{
    // A cancelled chooser delivers the empty file, which stops here, as does a folder that no
    // longer exists.
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;

    // A settings file that cannot be read safely is left as it is; the folder is used all the same.
    (void) SharedSettings::rememberLibraryRoot (folder);
    useLibraryFolder (folder);
}
