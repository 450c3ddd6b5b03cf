// The logo picture: where it goes, how it is keyed, which one is used, and that damaged or absurd
// pictures in the library are skipped; the flame logo built from it; the embedded picture itself.

#include "support/Command.h"
#include "kit/FlameLogo.h"
#include "kit/LogoArt.h"
#include "kit/PictureReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zlib.h>

namespace
{
// A failed write is recorded as a test failure here but the bytes are still returned, so a test
// built on a bad encoding shows the cause as well as its own mismatch.
juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

// The image is cleared on allocation and then filled, so every pixel holds `colour` and a test
// changes only the pixels it cares about. The default RGB format has no alpha channel; pass ARGB
// where transparency matters.
juce::Image filled (int w, int h, juce::Colour colour, juce::Image::PixelFormat format = juce::Image::RGB)
{
    juce::Image image (format, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

// A PNG whose header claims `w` x `h` pixels, followed by a tiny image-data chunk.
juce::MemoryBlock pngClaiming (juce::uint32 w, juce::uint32 h)
{
    // Only the claimed size is absurd: signature, chunk layout and checksums are well formed, so a
    // reader cannot turn the file down for a broken frame before it meets the width and height.
    juce::MemoryOutputStream out;
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    out.write (signature, sizeof (signature));
    const auto chunk = [&] (const char* type, const juce::MemoryBlock& data) {
        // The PNG length field counts the data alone, while the checksum covers the type and the
        // data but not the length. That is why the two are joined in one block first.
        out.writeIntBigEndian ((int) data.getSize());
        juce::MemoryBlock crcInput (type, 4);
        crcInput.append (data.getData(), data.getSize());
        out.write (crcInput.getData(), crcInput.getSize());
        out.writeIntBigEndian ((int) crc32 (0, static_cast<const Bytef*> (crcInput.getData()), (uInt) crcInput.getSize()));
    };
    juce::MemoryOutputStream ihdr;
    ihdr.writeIntBigEndian ((int) w);
    ihdr.writeIntBigEndian ((int) h);
    const unsigned char rest[] = { 8, 2, 0, 0, 0 };
    ihdr.write (rest, sizeof (rest));
    chunk ("IHDR", ihdr.getMemoryBlock());
    // Sixteen zero bytes cannot hold the pixels the header promises, so the file stays tiny
    // whatever size it claims.
    chunk ("IDAT", juce::MemoryBlock (16, true));
    chunk ("IEND", {});
    return out.getMemoryBlock();
}

TEST (FlameLogo, PictureRectIsBottomLeftUpToATenthTallerThanTheLogo)
{
    struct Case
    {
        juce::Point<int> picture, logo;
        juce::Rectangle<float> expected;
    };
    // The height aims at 1.1 times the logo's and the width follows the picture's shape: 60 gives
    // 66, and 200:100 makes that 132 wide, with y = 60 - 66 = -6. In the second case 66 high would
    // need 660 across, so the width of 100 decides and the height falls to 10, at y = 50.
    const Case cases[] = {
        { { 200, 100 }, { 300, 60 }, { 0.0f, -6.0f, 132.0f, 66.0f } }, // reaches 6 pixels above the top
        { { 1000, 100 }, { 100, 60 }, { 0.0f, 50.0f, 100.0f, 10.0f } }, // limited by the width
        { { 653, 244 }, { 400, 100 }, { 0.0f, -10.0f, 294.3852f, 110.0f } },
    };
    for (const auto& c : cases)
    {
        const auto r = FlameLogo::pictureRect (c.picture, c.logo);
        EXPECT_NEAR (r.getX(), c.expected.getX(), 1e-3f);
        EXPECT_NEAR (r.getY(), c.expected.getY(), 1e-3f);
        EXPECT_NEAR (r.getWidth(), c.expected.getWidth(), 1e-3f);
        EXPECT_NEAR (r.getHeight(), c.expected.getHeight(), 1e-3f);
    }
}

TEST (LogoArt, OpaquePicturesAreKeyedTransparentOnesKept)
{
    // Opaque: black goes, colours keep their hue at full brightness, alpha follows the brightest channel.
    auto opaque = filled (4, 4, juce::Colours::black);
    opaque.setPixelAt (1, 1, juce::Colour (255, 128, 0));
    opaque.setPixelAt (2, 2, juce::Colour (20, 10, 0));
    opaque.setPixelAt (3, 3, juce::Colour (8, 8, 8)); // below the key's threshold
    // The same opaque pixels are tried without and with an alpha channel: having the channel must
    // not count as being transparent.
    for (const auto& picture : { opaque, opaque.convertedToFormat (juce::Image::ARGB) })
    {
        const auto keyed = truneui::LogoArt::keyed (picture);
        ASSERT_TRUE (keyed.hasAlphaChannel());
        EXPECT_EQ (keyed.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (keyed.getPixelAt (3, 3).getAlpha(), 0);
        // Full red gives (1 - 0.035) x 1.2 = 1.158, which is capped at 1, so a bright colour comes
        // through opaque and unchanged.
        EXPECT_EQ (keyed.getPixelAt (1, 1), juce::Colour (255, 128, 0));
        const auto dimPixel = keyed.getPixelAt (2, 2);
        EXPECT_EQ (dimPixel.getAlpha(), 13); // round (255 x (20/255 - 0.035) x 1.2)
        EXPECT_GE (dimPixel.getRed(), 250); // full brightness, up to premultiplied rounding
    }

    // A transparent corner: used as it is.
    auto withCorner = filled (4, 4, juce::Colours::black, juce::Image::ARGB);
    withCorner.setPixelAt (3, 0, juce::Colours::transparentBlack);
    const auto kept = truneui::LogoArt::keyed (withCorner);
    // Keying would have made this black pixel transparent. Opaque black shows that one clear
    // corner is enough to leave the whole picture alone.
    EXPECT_EQ (kept.getPixelAt (0, 0), juce::Colours::black);
}

// Gives each test its own library folder on disk with an `art` folder inside. Declaration order
// matters: `root` is built from `tempRoot` and `art` from `root`, so they must stay in this
// sequence.
class LibraryArt : public testing::Test
{
protected:
    void SetUp() override { art.createDirectory(); }
    void TearDown() override { root.deleteRecursively(); }

    void write (const char* name, const juce::MemoryBlock& bytes) { art.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()); }

    juce::TemporaryFile tempRoot;
    juce::File root { tempRoot.getFile() };
    juce::File art { root.getChildFile ("art") };
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
};

TEST_F (LibraryArt, FirstDecodablePictureWinsDamagedAndAbsurdOnesAreSkipped)
{
    // The widths 20, 30 and 40 tell which file was chosen. Colours would be a poor check, since
    // JPEG does not keep them exactly.
    const auto red = encode (png, filled (20, 10, juce::Colours::red));
    const auto green = encode (jpeg, filled (30, 10, juce::Colours::green));
    const auto blue = encode (jpeg, filled (40, 10, juce::Colours::blue));
    auto truncated = red;
    truncated.setSize (red.getSize() / 2);
    auto damaged = red;
    // The first 40 bytes cover the signature and the whole header chunk (8 + 25 = 33), so the file
    // still announces a 20 x 10 PNG. The last 12, the length of an empty end chunk, also survive,
    // leaving the damage in between.
    for (size_t i = 40; i < damaged.getSize() - 12; ++i)
        damaged[i] = (char) (damaged[i] ^ 0x5a);

    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, juce::MemoryBlock>> files;
        int expectedWidth;
    };
    // An expected width of 653 means that no file in the folder was usable and the embedded
    // picture took over.
    const Case cases[] = {
        { "png before jpg before jpeg", { { "logo.png", red }, { "logo.jpg", green }, { "logo.jpeg", blue } }, 20 },
        { "jpg before jpeg", { { "logo.jpg", green }, { "logo.jpeg", blue } }, 30 },
        { "truncated png", { { "logo.png", truncated }, { "logo.jpg", green } }, 30 },
        { "damaged png", { { "logo.png", damaged }, { "logo.jpg", green } }, 30 },
        { "not a picture", { { "logo.png", juce::MemoryBlock ("hello", 5) }, { "logo.jpeg", blue } }, 40 },
        { "header claims 100000 x 100000", { { "logo.png", pngClaiming (100000, 100000) }, { "logo.jpg", green } }, 30 },
        { "header claims 9000 x 10", { { "logo.png", pngClaiming (9000, 10) }, { "logo.jpeg", blue } }, 40 },
        { "jpeg garbage", { { "logo.jpg", juce::MemoryBlock ("\xff\xd8\xff\xe0garbage!", 12) } }, 653 },
        { "nothing usable: the embedded picture", { { "logo.png", truncated } }, 653 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Files left from the previous case could win over this case's, so each starts with an
        // empty folder.
        art.deleteRecursively();
        art.createDirectory();
        for (const auto& [name, bytes] : c.files)
            write (name, bytes);
        const auto picture = truneui::LogoArt::loadPicture (root);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), c.expectedWidth);
    }

    // A folder named like a candidate is no picture; a named pipe is not read (it would block).
    art.deleteRecursively();
    art.getChildFile ("logo.png").createDirectory();
    // Asserted, because without the pipe the check below would pass without having tested
    // anything. Opening a pipe that has no writer waits, so a loader that tried would hang here.
    ASSERT_EQ (::mkfifo (art.getChildFile ("logo.jpg").getFullPathName().toRawUTF8(), 0600), 0);
    write ("logo.jpeg", blue);
    EXPECT_EQ (truneui::LogoArt::loadPicture (root).getWidth(), 40);
}

TEST (PictureReader, RefusesOversizedHeadersBeforeDecoding)
{
    // 60000 x 60000 is 3.6 billion pixels, over 14 GB at four bytes each.
    const auto big = pngClaiming (60000, 60000);
    EXPECT_FALSE (truneui::decodePicture (big.getData(), big.getSize()).isValid());
    const auto tooManyPixels = pngClaiming (8000, 8000); // each side allowed, 64 M pixels not
    EXPECT_FALSE (truneui::decodePicture (tooManyPixels.getData(), tooManyPixels.getSize()).isValid());
    EXPECT_FALSE (truneui::decodePicture (nullptr, 0).isValid());
}

TEST (FlameLogo, PictureLogoSeedsBurnAndTypeLogoWithoutPicture)
{
    // Holding the pointer for the whole test keeps the one shared instance alive between the
    // logos, so an image replaced here is the one the next logo sees.
    juce::SharedResourcePointer<truneui::LogoArt> art; // the instance the logos below share
    ASSERT_TRUE (art->image.isValid());

    {
        FlameLogo logo;
        logo.setSize (400, 100);
        EXPECT_TRUE (logo.hasPicture());
        EXPECT_EQ (logo.getField().width, 200);
        EXPECT_EQ (logo.getField().height, 50);
        EXPECT_FALSE (logo.getSeeds().empty());
        // A field cell covers 2 x 2 logo pixels, so cell (x, y) has its centre at (2x + 1, 2y +
        // 1): cell (10, 5) is tested at (21, 11).
        for (const auto& [x, y] : logo.getSeeds())
        {
            EXPECT_TRUE (x >= 0 && x < 200 && y >= 0 && y < 50);
            // Seeds lie on the picture, whose rectangle in field cells is half of logoRect.
            EXPECT_TRUE (logo.getLogoRect().contains ((float) x * 2.0f + 1.0f, (float) y * 2.0f + 1.0f));
        }
        EXPECT_FALSE (logo.getField().quiet) << "warm-up left no flames";
    }

    // The copy keeps the pixels alive while the shared image is empty. It is put back afterwards
    // because any other holder of the instance would otherwise find no picture.
    const auto saved = art->image;
    art->image = {};
    {
        FlameLogo logo;
        // Half of 10 x 6 would be 5 x 3 cells; both sides are raised to the minimum of 8.
        logo.setSize (10, 6); // tiny: still an 8 x 8 field
        EXPECT_FALSE (logo.hasPicture());
        EXPECT_EQ (logo.getField().width, 8);
        EXPECT_EQ (logo.getField().height, 8);
        logo.setSize (400, 100);
        EXPECT_FALSE (logo.getField().quiet) << "the type gave no heat";
    }
    art->image = saved;

    FlameLogo unsized;
    unsized.advance(); // never sized: nothing to do
    EXPECT_EQ (unsized.getField().width, 0);
}

TEST (LogoPicture, EmbeddedPictureIsTheGeneratorsWordmark)
{
    const juce::File committed (KESTRUNE_SOURCE_DIR "/resources/logo.png");
    const auto picture = truneui::readPicture (committed);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 653);
    EXPECT_EQ (picture.getHeight(), 244);
    EXPECT_FALSE (picture.hasAlphaChannel());

    const juce::TemporaryFile made (".png");
    const auto run = testing_support::runCommand (testing_support::shellQuoted (KESTRUNE_ART_TOOL) + " logo "
                                                  + testing_support::shellQuoted (made.getFile().getFullPathName().toStdString()));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto again = truneui::readPicture (made.getFile());
    ASSERT_TRUE (again.isValid());
    // The loop below uses fixed coordinates up to 653 x 244, so equal bounds must be certain
    // before any pixel is compared.
    ASSERT_EQ (again.getBounds(), picture.getBounds());

    // Same pixels, give or take edge rounding of another build of the font's rasteriser.
    double difference = 0.0;
    for (int y = 0; y < 244; ++y)
        for (int x = 0; x < 653; ++x)
        {
            const auto a = picture.getPixelAt (x, y), b = again.getPixelAt (x, y);
            difference += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                          + std::abs (a.getBlue() - b.getBlue());
        }
    // The mean is taken over 477,996 channel values, so the summed difference may reach almost
    // 239,000. That is about 312 pixels flipped between black and white: enough for soft edges,
    // too little for a changed wordmark.
    EXPECT_LT (difference / (653.0 * 244.0 * 3.0), 0.5);
}
} // namespace
