/*
 * Finds the logo picture and makes its dark background transparent. The constructors load it, from
 * the library's art folder or else from the embedded data, and pass it through keyed() once, so
 * image holds the finished result.
 */
#include "kit/LogoArt.h"

#include "KitBinaryData.h"
#include "plugin/LibraryRoot.h"
#include "kit/PictureReader.h"

#include <algorithm>
#include <cmath>

namespace truneui
{
LogoArt::LogoArt() : LogoArt (LibraryRoot::find (LibraryRoot::For::pictures)) {}

LogoArt::LogoArt (const juce::File& libraryRoot) : image (keyed (loadPicture (libraryRoot))) {}

juce::Image LogoArt::loadPicture (const juce::File& libraryRoot)
{
    if (libraryRoot != juce::File())
    {
        const auto art = libraryRoot.getChildFile ("art");
        // The first file that decodes wins, so a damaged logo.png falls through to the .jpg.
        for (const auto* extension : { ".png", ".jpg", ".jpeg" })
            if (auto picture = readPicture (art.getChildFile (juce::String ("logo") + extension)); picture.isValid())
                return picture;
    }
    return decodePicture (KitBinaryData::logo_png, (size_t) KitBinaryData::logo_pngSize);
}

juce::Image LogoArt::keyed (const juce::Image& picture)
{
    if (! picture.isValid())
        return picture;

    const auto w = picture.getWidth(), h = picture.getHeight();
    const auto opaqueCorners = picture.getPixelAt (0, 0).getAlpha() >= 250
                               && picture.getPixelAt (w - 1, 0).getAlpha() >= 250
                               && picture.getPixelAt (0, h - 1).getAlpha() >= 250
                               && picture.getPixelAt (w - 1, h - 1).getAlpha() >= 250;
    // An alpha channel with at least one see-through corner means the picture is already cut out,
    // so it is kept as it is.
    if (picture.hasAlphaChannel() && ! opaqueCorners)
        return picture;

    juce::Image out (juce::Image::ARGB, w, h, true);
    const juce::Image::BitmapData src (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    const auto toByte = [] (float x) { return (juce::uint8) std::min (255L, std::lround (x * 255.0f)); };

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const auto c = src.getPixelColour (x, y); // un-premultiplied
            const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
            const auto m = std::max ({ r, g, b });
            // Brightness becomes alpha: m = 0.5 gives 0.558, 0.035 or less gives 0, and about 0.87
            // upwards is solid. The colour is divided by m to make up for the lower alpha; a > 0
            // guarantees that m is not zero.
            const auto a = std::clamp ((m - 0.035f) * 1.2f, 0.0f, 1.0f);
            if (a > 0.0f)
                dst.setPixelColour (x, y, juce::Colour (toByte (r / m), toByte (g / m), toByte (b / m), toByte (a)));
        }
    }
    return out;
}
} // namespace truneui
