// The cached background: built once per size, the same bytes every time, opaque, and the
// library's effect picture over the ember backdrop.

#include "EditorTestSupport.h"

using editortest::Sandbox;
using editortest::Window;

namespace
{
juce::Image paintEditor (KestruneEditor& e)
{
    juce::Image image (juce::Image::ARGB, std::max (e.getWidth(), 1), std::max (e.getHeight(), 1), true);
    juce::Graphics g (image);
    e.paint (g);
    return image;
}

bool sameBytes (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (da.width * da.pixelStride)) != 0)
            return false;
    return true;
}

void writePicture (const juce::File& file, juce::Colour colour, bool png)
{
    juce::Image picture (juce::Image::RGB, 64, 40, false);
    picture.clear (picture.getBounds(), colour);
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
    if (png)
        juce::PNGImageFormat().writeImageToStream (picture, out);
    else
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (1.0f);
        jpeg.writeImageToStream (picture, out);
    }
}
} // namespace

TEST (EditorBackground, BuiltOncePerSizeIdenticalBetweenBuildsAndOpaque)
{
    Sandbox sandbox;
    Window window (sandbox);
    auto& e = *window.editor;
    e.setSize (640, 400);

    const int before = e.getBackgroundBuilds();
    paintEditor (e);
    paintEditor (e);
    EXPECT_EQ (e.getBackgroundBuilds(), before + 1) << "painting twice at one size builds once";
    const auto first = e.getBackground().createCopy();

    e.setSize (800, 500);
    paintEditor (e);
    EXPECT_EQ (e.getBackgroundBuilds(), before + 2);
    EXPECT_EQ (e.getBackground().getWidth(), 800);

    e.setSize (640, 400);
    paintEditor (e);
    EXPECT_TRUE (sameBytes (first, e.getBackground())) << "a rebuild at the same size gives the same bytes";

    // The grain leaves alpha alone: every pixel of the backdrop stays opaque.
    const juce::Image::BitmapData data (first, juce::Image::BitmapData::readOnly);
    int notOpaque = 0;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            notOpaque += data.getPixelColour (x, y).getAlpha() != 255;
    EXPECT_EQ (notOpaque, 0);

    // At s = 1 the header band is 44 pixels high with the ember line in its last rows: bright
    // orange at the left, faded at the right; the band above is dark.
    const auto lineLeft = first.getPixelAt (2, 43);
    EXPECT_GT (lineLeft.getRed(), 200);
    EXPECT_LT (lineLeft.getBlue(), 90);
    EXPECT_LT (first.getPixelAt (637, 43).getRed(), 90);
    EXPECT_LT (first.getPixelAt (300, 20).getRed(), 60);

    // Panels carry the ember accent bar along their top: the levels panel at (16, 152).
    bool accent = false;
    for (int y = 150; y < 158 && ! accent; ++y)
    {
        const auto c = first.getPixelAt (30, y);
        accent = c.getRed() > 180 && c.getBlue() < 120;
    }
    EXPECT_TRUE (accent);

    e.setSize (0, 0);
    e.renderBackground();
    EXPECT_EQ (e.getBackground().getBounds(), juce::Rectangle<int> (0, 0, 1, 1));
}

TEST (EditorBackground, LibraryPicturePrecedence)
{
    // Which picture shows, by the files in the library's "art" folder. A picture fills the
    // bottom edge of the image between the panels (no ember field), dimmed only a little there by the vignette.
    struct Case
    {
        const char* name;
        bool png; // write a real PNG (else a JPEG)
        bool valid; // write a decodable picture (else junk bytes)
        juce::Colour colour;
    };
    struct Setup
    {
        const char* what;
        std::vector<Case> files;
        std::optional<juce::Colour> shown; // none: the ember backdrop
    };
    const Setup setups[] = {
        { "png wins over jpeg", { { "effect.png", true, true, juce::Colours::blue }, { "effect.jpeg", false, true, juce::Colours::lime } }, juce::Colours::blue },
        { "jpeg alone", { { "effect.jpeg", false, true, juce::Colours::lime } }, juce::Colours::lime },
        { "broken png falls to jpg", { { "effect.png", true, false, {} }, { "effect.jpg", false, true, juce::Colours::lime } }, juce::Colours::lime },
        { "broken png alone", { { "effect.png", true, false, {} } }, std::nullopt },
        { "nothing", {}, std::nullopt },
    };

    for (const auto& setup : setups)
    {
        Sandbox sandbox;
        for (const auto& f : setup.files)
        {
            const auto file = sandbox.libraryFile (std::string ("art/") + f.name);
            if (f.valid)
                writePicture (file, f.colour, f.png);
            else
                testing_support::writeText (sandbox.library.path() / "art" / f.name, "not a picture at all");
        }
        Window window (sandbox);
        window.editor->setSize (640, 400);
        window.editor->renderBackground();
        const auto centre = window.editor->getBackground().getPixelAt (320, 395);
        if (setup.shown)
        {
            const auto want = *setup.shown;
            EXPECT_GT (std::max ({ centre.getRed(), centre.getGreen(), centre.getBlue() }), 150) << setup.what;
            EXPECT_EQ (centre.getBlue() > centre.getGreen(), want.getBlue() > want.getGreen()) << setup.what;
        }
        else
        {
            EXPECT_LT (centre.getBlue(), 80) << setup.what;
            EXPECT_GE (centre.getRed(), centre.getBlue()) << setup.what << ": the warm ember backdrop";
        }
    }
}

TEST (EditorBackground, VignetteLeavesAWhitePictureAtAlpha8CBlackInTheCorners)
{
    Sandbox sandbox;
    writePicture (sandbox.libraryFile ("art/effect.png"), juce::Colours::white, true);
    Window window (sandbox);
    window.editor->setSize (640, 400);
    window.editor->renderBackground();
    // Black at 0x8C over white leaves 255 - 140 = 115 at the corners (the grain moves it by 3).
    for (const auto& corner : { juce::Point<int> (0, 399), juce::Point<int> (639, 399) })
    {
        const auto c = window.editor->getBackground().getPixelAt (corner.x, corner.y);
        EXPECT_NEAR (c.getRed(), 115, 5) << corner.toString();
        EXPECT_EQ (c.getAlpha(), 255) << corner.toString();
    }
}
