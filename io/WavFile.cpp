/*
 * Finds a file's sample layout in one walk over its chunks, then decodes ranges of frames to float
 * on request. readLayout comes first, because readFrames takes its offsets and sizes from the
 * layout without checking the header again. The helpers give up by throwing Refusal, which the two
 * readers catch and return as text. Nothing is kept between calls: the file and the layout are
 * passed in each time.
 */
#include "io/WavFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace wavfile
{
namespace
{
// The last twelve bytes of the KSDATAFORMAT_SUBTYPE_* identifiers for PCM and IEEE float.
constexpr std::uint8_t subFormatTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// Built byte by byte, so the little-endian file order is read correctly whatever the machine's
// byte order or the pointer's alignment.
std::uint16_t readU16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

std::uint32_t readU32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

/** Thrown inside this file only: every public function turns it into its returned reason. */
struct Refusal
{
    const char* reason;
};

[[noreturn]] void refuse (const char* reason) { throw Refusal { reason }; }

bool askedToStop (const StopCheck& shouldStop) { return shouldStop && shouldStop(); }

void readAt (const InputFile& file, std::uint64_t offset, void* destination, std::size_t count)
{
    if (! file.readAt (offset, destination, count))
        refuse ("truncated file");
}

// Turns the format chunk's body into a layout whose data offset and frame count are still unset;
// walkChunks fills those in. The caller has made sure that size is at least 16. Fields beyond a
// shorter chunk stay zero, since the buffer starts cleared and at most 40 bytes are read.
Layout readFormat (const InputFile& file, std::uint64_t offset, std::uint64_t size, Channels rule)
{
    std::uint8_t f[40] = {};
    readAt (file, offset, f, (std::size_t) std::min<std::uint64_t> (size, sizeof (f)));

    const std::uint16_t formatTag = readU16 (f);
    const std::uint16_t channels = readU16 (f + 2);
    const std::uint32_t rate = readU32 (f + 4);
    const std::uint32_t byteRate = readU32 (f + 8);
    const std::uint16_t align = readU16 (f + 12);
    const std::uint16_t bits = readU16 (f + 14);

    if (rule == Channels::monoOrStereo ? (channels != 1 && channels != 2) : channels == 0)
        refuse (rule == Channels::monoOrStereo ? "only mono or stereo impulse responses are supported" : "invalid channel count");

    std::uint32_t code = formatTag;
    // The extensible form keeps the real format code at byte 24, the start of its subformat
    // identifier, so the code is replaced below once the remaining twelve bytes match.
    if (formatTag == 0xFFFE)
    {
        if (size < 40)
            refuse ("invalid extensible format");
        const std::uint64_t extensionSize = readU16 (f + 16);
        // The extension starts after 18 bytes and needs 22 of its own, which makes the 40 required
        // above; a larger declared extension must also fit in the chunk.
        if (extensionSize < 22 || size < extensionSize + 18)
            refuse ("invalid extensible format");
        const std::uint16_t validBits = readU16 (f + 18);
        // Fewer valid bits than the container holds are accepted for PCM, for example 24 in 32.
        // Decoding still reads and scales the whole container.
        if (validBits == 0 || validBits > bits)
            refuse ("invalid valid-bits field");
        if (std::memcmp (f + 28, subFormatTail, sizeof (subFormatTail)) != 0)
            refuse ("unsupported extensible subtype");
        code = readU32 (f + 24);
        if (code == 3 && validBits != bits)
            refuse ("invalid floating-point valid-bits field");
    }

    const bool supported = (code == 1 && (bits == 16 || bits == 24 || bits == 32)) || (code == 3 && bits == 32);
    if (! supported)
        refuse ("supported formats are PCM 16/24/32-bit and IEEE float 32-bit");

    // Stereo 24-bit must give 2 * 3 = 6 bytes per frame. As the channel count and sample size are
    // known to be non-zero by now, a match also means that blockAlign is non-zero, which later
    // divisions rely on.
    if (rate == 0 || (std::uint32_t) align != (std::uint32_t) channels * (std::uint32_t) (bits / 8))
        refuse ("invalid sample rate or block alignment");
    // Multiplied in 64 bits, so a large rate cannot wrap around to a matching value: 48000 * 6
    // must equal 288000.
    if ((std::uint64_t) rate * (std::uint64_t) align != (std::uint64_t) byteRate)
        refuse ("invalid sample rate or block alignment");

    Layout layout;
    layout.isFloat = code == 3;
    layout.channels = channels;
    layout.sampleRate = rate;
    layout.blockAlign = align;
    layout.bytesPerSample = bits / 8;
    return layout;
}

void walkChunks (const InputFile& file, Layout& layout, const StopCheck& shouldStop, Channels rule)
{
    if (file.size() < 12)
        refuse ("missing RIFF/WAVE header");

    std::uint8_t header[12];
    readAt (file, 0, header, sizeof (header));
    if (std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        refuse ("expected RIFF/WAVE");

    // All offsets are 64-bit: a RIFF size near 2^32 must not wrap around when 8 is added.
    const std::uint64_t riffSize = readU32 (header + 4);
    if (riffSize < 4 || file.size() < riffSize + 8)
        refuse ("invalid RIFF size");
    // A size of 4 covers the WAVE tag alone, with no chunk after it.
    if (riffSize == 4)
        refuse ("missing, empty, or incomplete sample data");

    bool haveFormat = false, haveData = false;
    std::uint64_t dataSize = 0;
    // The RIFF size leaves out its own 8-byte header. Bytes of the file beyond this end are
    // ignored.
    const std::uint64_t end = riffSize + 8;

    for (std::uint64_t offset = 12, chunks = 0; offset < end; ++chunks)
    {
        // A large file can hold millions of tiny chunks to walk.
        if (chunks % 4096 == 4095 && askedToStop (shouldStop))
            refuse ("stopped");

        if (end - offset < 8)
            refuse ("incomplete chunk header");

        std::uint8_t chunkHeader[8];
        readAt (file, offset, chunkHeader, sizeof (chunkHeader));
        const std::uint64_t size = readU32 (chunkHeader + 4);
        // Chunks start on even offsets, so one of 5 bytes takes up 6. The sum is 64-bit and cannot
        // wrap even for a size of 0xFFFFFFFF.
        const std::uint64_t padded = size + (size & 1);

        // offset <= riffSize holds here, because at least 8 bytes are left before the end.
        if (padded > riffSize - offset)
            refuse ("chunk exceeds RIFF bounds");

        if (std::memcmp (chunkHeader, "data", 4) == 0)
        {
            // The format has to come first: storing it replaces the whole layout, which would wipe
            // out a data offset found earlier.
            if (! haveFormat || haveData)
                refuse ("missing format or duplicate data chunk");
            haveData = true;
            layout.dataOffset = offset + 8;
            dataSize = size;
        }
        else if (std::memcmp (chunkHeader, "fmt ", 4) == 0)
        {
            if (size < 16 || haveFormat)
                refuse ("invalid or duplicate format chunk");
            layout = readFormat (file, offset + 8, size, rule);
            haveFormat = true;
        }

        // Moves on by at least the 8 header bytes, even for an empty chunk, so the walk ends.
        offset += padded + 8;
    }

    // haveData implies that a format was read, so blockAlign is non-zero by the time the remainder
    // is taken.
    if (! haveData || dataSize == 0 || dataSize % layout.blockAlign != 0)
        refuse ("missing, empty, or incomplete sample data");
    layout.frames = dataSize / layout.blockAlign;
}

/** One sample; a non-finite float refuses the read or reads as 0. */
float decode (const Layout& layout, const std::uint8_t* p, NonFinite nonFinite)
{
    if (layout.isFloat)
    {
        const std::uint32_t raw = readU32 (p);
        // All exponent bits set means infinity or NaN. Testing the raw bits needs no
        // floating-point comparison.
        if ((raw & 0x7F800000u) == 0x7F800000u)
        {
            if (nonFinite == NonFinite::readsAsZero)
                return 0.0f;
            refuse ("non-finite sample");
        }
        float value;
        std::memcpy (&value, &raw, sizeof (value));
        return value;
    }

    switch (layout.bytesPerSample)
    {
        case 2:
            // Dividing by 2^15 maps -32768 to -1.0 and 32767 to just under 1.0; the other widths
            // scale the same way by their own power of two.
            return (float) ((double) (std::int16_t) readU16 (p) / 32768.0);
        case 3:
        {
            std::int32_t v = (std::int32_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16));
            // Bit 23 is the sign of a 24-bit sample: 0xFFFFFF is 16777215, and taking away
            // 16777216 gives -1.
            if ((v & 0x800000) != 0)
                v -= 0x1000000;
            return (float) ((double) v / 8388608.0);
        }
        default:
            // Only 4-byte PCM gets here, since readFormat admits no other width. Rounding to float
            // can turn the largest samples into exactly 1.0.
            return (float) ((double) (std::int32_t) readU32 (p) / 2147483648.0);
    }
}
} // namespace

std::string readLayout (const InputFile& file, Layout& layout, const StopCheck& shouldStop, Channels channels)
{
    if (! file.isOpen())
        return openProblem (file);
    try
    {
        // Filled in a local first, so a refusal leaves the caller's layout as it was.
        Layout read;
        walkChunks (file, read, shouldStop, channels);
        layout = read;
        return {};
    }
    catch (const Refusal& refusal)
    {
        return refusal.reason;
    }
}

std::string readFrames (const InputFile& file, const Layout& layout, std::uint64_t first, std::size_t count,
                        float* const* destinations, NonFinite nonFinite, const StopCheck& shouldStop)
{
    // Written as a subtraction because first + count could wrap. Zero frames at the very end are
    // accepted.
    if (first > layout.frames || count > layout.frames - first)
        return "frames beyond the sample data";
    try
    {
        // Whole frames through one reusable buffer of about 64 KiB, asking between two reads
        // whether to go on: a frame of many channels makes a long read for few samples.
        const std::size_t framesPerRead = std::max<std::size_t> (1, 65536 / layout.blockAlign);
        // Sized for the smaller of one full piece and the whole request: at 6 bytes per frame a
        // piece is 10922 frames, while a request for 100 frames takes only 600 bytes.
        std::vector<std::uint8_t> bytes (std::min (framesPerRead, std::max<std::size_t> (count, 1)) * layout.blockAlign);

        for (std::size_t frame = 0; frame < count;)
        {
            // Stopping or failing here leaves the frames of earlier pieces already written to the
            // destinations.
            if (askedToStop (shouldStop))
                return "stopped";

            const std::size_t n = std::min (framesPerRead, count - frame);
            readAt (file, layout.dataOffset + (first + frame) * layout.blockAlign, bytes.data(), n * layout.blockAlign);

            const std::uint8_t* p = bytes.data();
            // The samples are interleaved, so p moves on for a skipped channel too; otherwise the
            // channels after it would read the wrong bytes.
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < layout.channels; ++c, p += layout.bytesPerSample)
                    if (destinations[c] != nullptr)
                        destinations[c][frame + i] = decode (layout, p, nonFinite);

            frame += n;
        }
        return {};
    }
    catch (const Refusal& refusal)
    {
        return refusal.reason;
    }
}

std::string openProblem (const InputFile& file)
{
    switch (file.problem())
    {
        case InputFile::Problem::none:
            return {};
        case InputFile::Problem::missing:
            return "cannot open file: it does not exist";
        default:
            return "cannot open file: " + file.describe();
    }
}
} // namespace wavfile
