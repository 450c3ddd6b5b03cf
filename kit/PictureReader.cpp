/*
 * Turns the bytes of a picture into a juce::Image. readPicture loads a file within the byte limit
 * and hands it to decodePicture, which picks the PNG or JPEG decoder by signature. Both decoders
 * read the header, check the claimed size, and only then reserve memory for the pixels, which they
 * copy into the image one by one. libpng reports errors as return values, while libjpeg's fatal
 * errors come back through a jump.
 */
#include "kit/PictureReader.h"

#include "io/InputFile.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace truneui
{
namespace
{
// The sides and the area are limited separately: 8192 x 2048 is exactly maxPixels and passes,
// while 4097 x 4096 is refused though each side is allowed.
bool sizeAllowed (long long w, long long h)
{
    return w > 0 && h > 0 && w <= PictureLimits::maxSide && h <= PictureLimits::maxSide
           && w * h <= PictureLimits::maxPixels;
}

juce::Image decodePng (const void* data, size_t size)
{
    // libpng's simplified interface keeps its error handling to itself and reports failures as
    // return values, so nothing jumps across our frames.
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, data, size) == 0)
        return {};

    if (! sizeAllowed (png.width, png.height))
    {
        png_image_free (&png);
        return {};
    }

    // Read before the next line overwrites the format; afterwards every picture would seem to have
    // alpha.
    const bool hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = PNG_FORMAT_RGBA;
    const auto w = (int) png.width, h = (int) png.height;
    std::vector<png_byte> rgba ((size_t) w * (size_t) h * 4);
    if (png_image_finish_read (&png, nullptr, rgba.data(), 0, nullptr) == 0)
    {
        png_image_free (&png);
        return {};
    }

    // The image is not cleared first, because the loops below write each of its pixels.
    juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, w, h, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const auto* src = rgba.data() + (size_t) y * (size_t) w * 4;
        for (int x = 0; x < w; ++x, src += 4)
            pixels.setPixelColour (x, y, juce::Colour (src[0], src[1], src[2], src[3]));
    }
    return image;
}

// manager must stay the first member: jpegFail gets a pointer to it and casts that to the whole
// JpegError to reach jump.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its standard handler ends the process. The
// jump lands in decodeJpegRows at setjmp, which then yields 1.
[[noreturn]] void jpegFail (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegError*> (info->err)->jump, 1);
}

void jpegQuiet (j_common_ptr) {}

// Only trivially destructible objects live in this frame between setjmp and a possible longjmp
// out of libjpeg; the rows are written into storage the caller owns.
bool decodeJpegRows (const unsigned char* data, unsigned long size, std::vector<unsigned char>& rgb, int& w, int& h)
{
    jpeg_decompress_struct info;
    JpegError error;
    // jpeg_std_error fills in all the handlers, so the two replacements must come after it.
    info.err = jpeg_std_error (&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.output_message = jpegQuiet;

    // Set before the first decoder call that can fail, since jpegFail needs a valid place to jump
    // to.
    if (setjmp (error.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, data, size);
    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || ! sizeAllowed (info.image_width, info.image_height))
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    // Reading the header chooses a default output format and starting fixes it, so the choice of
    // RGB belongs between the two.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);
    // The buffer size and the row offsets below count on three bytes per pixel.
    if (info.output_components != 3)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    w = (int) info.output_width;
    h = (int) info.output_height;
    rgb.resize ((size_t) w * (size_t) h * 3); // sized within the limits above

    // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out anew
    // each time: at width 100, row 2 starts at byte 600.
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = rgb.data() + (size_t) info.output_scanline * (size_t) w * 3;
        jpeg_read_scanlines (&info, &row, 1);
    }
    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size)
{
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    if (! decodeJpegRows (static_cast<const unsigned char*> (data), (unsigned long) size, rgb, w, h))
        return {};

    juce::Image image (juce::Image::RGB, w, h, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const auto* src = rgb.data() + (size_t) y * (size_t) w * 3;
        for (int x = 0; x < w; ++x, src += 3)
            pixels.setPixelColour (x, y, juce::Colour (src[0], src[1], src[2]));
    }
    return image;
}
} // namespace

juce::Image decodePicture (const void* data, size_t size)
{
    static constexpr unsigned char pngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // Eight bytes is the longest signature compared, so neither test below reads past the end.
    if (data == nullptr || size < 8)
        return {};
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (std::memcmp (bytes, pngSignature, 8) == 0)
        return decodePng (data, size);
    if (bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return decodeJpeg (data, size);
    return {};
}

juce::Image readPicture (const juce::File& file)
{
    // A picture from the library is a file from outside: a regular file within the size limit.
    const auto in = InputFile::open (file.getFullPathName().toStdString(), (std::uint64_t) PictureLimits::maxFileBytes);
    std::vector<char> bytes;
    if (! in.isOpen() || ! in.readAll (bytes) || bytes.empty())
        return {};
    return decodePicture (bytes.data(), bytes.size());
}
} // namespace truneui
