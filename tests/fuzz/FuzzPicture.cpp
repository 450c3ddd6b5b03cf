// Any bytes as a picture from the library's "art" folder, through the editors' decoder.

#include "FuzzInput.h"

#include "kit/PictureReader.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto image = truneui::decodePicture (data, size);
    if (image.isValid())
    {
        // Every pixel of a picture that decoded is there to be read.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        volatile juce::uint32 sum = 0;
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                sum = sum + pixels.getPixelColour (x, y).getARGB();
    }
    return 0;
}
