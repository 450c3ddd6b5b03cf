#pragma once

// Reading pictures that come from outside (the library's "art" folder) without trusting them.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace truneui
{
/** Limits on a picture taken from outside: anything larger is refused from its header, before a
    single pixel is decoded (a few bytes can claim gigabytes of pixels). */
struct PictureLimits
{
    static constexpr int maxSide = 8192;
    static constexpr long long maxPixels = 16LL * 1024 * 1024;
    static constexpr long long maxFileBytes = 64LL * 1024 * 1024;
};

/** Decodes a PNG or JPEG picture (recognised by its first bytes, not its name) with the system's
    libpng and libjpeg, each error caught where the library raises it. Returns a null image for
    anything else, for a damaged or truncated picture and for one beyond PictureLimits. A picture
    without alpha comes back as an RGB image, one with alpha as a premultiplied ARGB image.
    [any thread] */
[[nodiscard]] juce::Image decodePicture (const void* data, size_t size);

/** decodePicture of a file's bytes; a null image when the file is missing, is a folder, cannot be
    read or is larger than PictureLimits::maxFileBytes. */
[[nodiscard]] juce::Image readPicture (const juce::File& file);
} // namespace truneui
