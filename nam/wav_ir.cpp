#include "wav_ir.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nam::detail
{
namespace
{
// The last twelve bytes of the KSDATAFORMAT_SUBTYPE_* identifiers for PCM and IEEE float.
constexpr uint8_t kSubFormatTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

uint16_t readU16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

uint32_t readU32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

class WavReader
{
public:
    WavReader (const std::filesystem::path& p, bool impulseResponse)
        : path (p),
          isImpulseResponse (impulseResponse),
          prefix (std::string (impulseResponse ? "Could not load WAV impulse response [" : "Could not load WAV file [")
                  + p.string() + "]: ")
    {
    }

    std::vector<float> read (double& sampleRateOut, int& channelsOut)
    {
        readHeader();

        const uint64_t frames = dataSize / blockAlign;
        if (frames > (uint64_t) INT_MAX)
            fail (isImpulseResponse ? "impulse response is too long" : "file is too long");

        auto samples = readSamples ((std::size_t) frames);
        sampleRateOut = (double) sampleRate;
        channelsOut = numChannels;
        return samples;
    }

    WavExcerpt readExcerpt (std::size_t maxFrames, const std::function<bool()>& shouldStop)
    {
        WavExcerpt excerpt;
        stopRequest = &shouldStop;
        try
        {
            readHeader();
        }
        catch (const Stopped&)
        {
            excerpt.cancelled = true;
            return excerpt;
        }

        excerpt.file_frames = dataSize / blockAlign;
        excerpt.sample_rate = (double) sampleRate;
        excerpt.channels = numChannels;

        const auto frames = (std::size_t) std::min<uint64_t> (excerpt.file_frames, maxFrames);
        excerpt.samples.resize (frames);

        stream.clear();
        stream.seekg ((std::streamoff) dataOffset);

        // Whole frames through one reusable buffer of about 64 KiB, asking between two reads
        // whether to go on: a frame of many channels makes a long read for few samples.
        const std::size_t framesPerRead = std::max<std::size_t> (1, 65536 / blockAlign);
        std::vector<uint8_t> bytes (framesPerRead * blockAlign);

        for (std::size_t frame = 0; frame < frames;)
        {
            if (askedToStop())
            {
                excerpt.samples.clear();
                excerpt.cancelled = true;
                return excerpt;
            }

            const std::size_t count = std::min (framesPerRead, frames - frame);
            readNext (bytes.data(), count * blockAlign);

            for (std::size_t i = 0; i < count; ++i)
                excerpt.samples[frame + i] = decode (bytes.data() + i * blockAlign, false);

            frame += count;
        }
        return excerpt;
    }

private:
    [[noreturn]] void fail (const char* reason) const { throw std::runtime_error (prefix + reason); }

    /** Thrown out of the header walk when the caller asks the read to stop. */
    struct Stopped
    {
    };

    bool askedToStop() const { return stopRequest != nullptr && *stopRequest && (*stopRequest)(); }

    /** Opens the file and validates everything up to the sample data, which it then knows the
        place, size and layout of. */
    void readHeader()
    {
        openFile();

        if (fileSize < 12)
            fail ("missing RIFF/WAVE header");

        uint8_t header[12];
        readAt (0, header, sizeof (header));
        if (std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
            fail ("expected RIFF/WAVE");

        // All offsets are 64-bit: a RIFF size near 2^32 must not wrap around when 8 is added.
        const uint64_t riffSize = readU32 (header + 4);
        if (riffSize < 4 || fileSize < riffSize + 8)
            fail ("invalid RIFF size");
        if (riffSize == 4)
            fail ("missing, empty, or incomplete sample data");

        walkChunks (riffSize);

        if (! haveData || dataSize == 0 || dataSize % blockAlign != 0)
            fail ("missing, empty, or incomplete sample data");
    }

    void openFile()
    {
        // Only a regular file is opened: a FIFO or device would block the loading thread forever,
        // and a directory has no bytes to give.
        std::error_code error;
        const auto status = std::filesystem::status (path, error);
        if (error || ! std::filesystem::exists (status))
            fail ("cannot open file: it does not exist");
        if (std::filesystem::is_directory (status))
            fail ("cannot open file: it is a folder");
        if (! std::filesystem::is_regular_file (status))
            fail ("cannot open file: it is not a regular file");

        stream.open (path, std::ios::binary | std::ios::ate);
        if (! stream.is_open())
            fail ("cannot open file");

        const std::streamoff end = stream.tellg();
        if (end < 0)
            fail ("cannot open file");
        fileSize = (uint64_t) end;
    }

    void readAt (uint64_t offset, uint8_t* destination, std::size_t count)
    {
        stream.clear();
        stream.seekg ((std::streamoff) offset);
        readNext (destination, count);
    }

    void readNext (uint8_t* destination, std::size_t count)
    {
        stream.read (reinterpret_cast<char*> (destination), (std::streamsize) count);
        if (! stream || (std::size_t) stream.gcount() != count)
            fail ("truncated file");
    }

    void walkChunks (uint64_t riffSize)
    {
        const uint64_t end = riffSize + 8;

        for (uint64_t offset = 12, chunks = 0; offset < end; ++chunks)
        {
            // A large file can hold millions of tiny chunks to walk.
            if (chunks % 4096 == 4095 && askedToStop())
                throw Stopped {};

            if (end - offset < 8)
                fail ("incomplete chunk header");

            uint8_t chunkHeader[8];
            readAt (offset, chunkHeader, sizeof (chunkHeader));
            const uint64_t size = readU32 (chunkHeader + 4);
            const uint64_t padded = size + (size & 1);

            // offset <= riffSize holds here, because at least 8 bytes are left before the end.
            if (padded > riffSize - offset)
                fail ("chunk exceeds RIFF bounds");

            if (std::memcmp (chunkHeader, "data", 4) == 0)
            {
                if (! haveFormat || haveData)
                    fail ("missing format or duplicate data chunk");
                haveData = true;
                dataOffset = offset + 8;
                dataSize = size;
            }
            else if (std::memcmp (chunkHeader, "fmt ", 4) == 0)
            {
                if (size < 16 || haveFormat)
                    fail ("invalid or duplicate format chunk");
                readFormat (offset + 8, size);
            }

            offset += padded + 8;
        }
    }

    void readFormat (uint64_t offset, uint64_t size)
    {
        uint8_t f[40] = {};
        readAt (offset, f, (std::size_t) std::min<uint64_t> (size, sizeof (f)));

        const uint16_t formatTag = readU16 (f);
        const uint16_t channels = readU16 (f + 2);
        const uint32_t rate = readU32 (f + 4);
        const uint32_t byteRate = readU32 (f + 8);
        const uint16_t align = readU16 (f + 12);
        const uint16_t bits = readU16 (f + 14);

        if (isImpulseResponse ? (channels != 1 && channels != 2) : channels == 0)
            fail (isImpulseResponse ? "only mono or stereo impulse responses are supported" : "invalid channel count");

        uint32_t code = formatTag;
        if (formatTag == 0xFFFE)
        {
            if (size < 40)
                fail ("invalid extensible format");
            const uint64_t extensionSize = readU16 (f + 16);
            if (extensionSize < 22 || size < extensionSize + 18)
                fail ("invalid extensible format");
            const uint16_t validBits = readU16 (f + 18);
            if (validBits == 0 || validBits > bits)
                fail ("invalid valid-bits field");
            if (std::memcmp (f + 28, kSubFormatTail, sizeof (kSubFormatTail)) != 0)
                fail ("unsupported extensible subtype");
            code = readU32 (f + 24);
            if (code == 3 && validBits != bits)
                fail ("invalid floating-point valid-bits field");
        }

        const bool supported = (code == 1 && (bits == 16 || bits == 24 || bits == 32)) || (code == 3 && bits == 32);
        if (! supported)
            fail ("supported formats are PCM 16/24/32-bit and IEEE float 32-bit");

        if (rate == 0 || (uint32_t) align != (uint32_t) channels * (uint32_t) (bits / 8))
            fail ("invalid sample rate or block alignment");
        if ((uint64_t) rate * (uint64_t) align != (uint64_t) byteRate)
            fail ("invalid sample rate or block alignment");

        haveFormat = true;
        isFloat = code == 3;
        numChannels = channels;
        sampleRate = rate;
        blockAlign = align;
        bytesPerSample = bits / 8;
    }

    /** One sample; a non-finite float fails the read when `strict`, else it reads as 0. */
    float decode (const uint8_t* p, bool strict = true) const
    {
        if (isFloat)
        {
            const uint32_t raw = readU32 (p);
            if ((raw & 0x7F800000u) == 0x7F800000u)
            {
                if (! strict)
                    return 0.0f;
                fail ("non-finite sample");
            }
            float value;
            std::memcpy (&value, &raw, sizeof (value));
            return value;
        }

        switch (bytesPerSample)
        {
            case 2:
                return (float) ((double) (int16_t) readU16 (p) / 32768.0);
            case 3:
            {
                int32_t v = (int32_t) ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16));
                if ((v & 0x800000) != 0)
                    v -= 0x1000000;
                return (float) ((double) v / 8388608.0);
            }
            default:
                return (float) ((double) (int32_t) readU32 (p) / 2147483648.0);
        }
    }

    std::vector<float> readSamples (std::size_t frames)
    {
        std::vector<float> samples ((std::size_t) numChannels * frames);

        stream.clear();
        stream.seekg ((std::streamoff) dataOffset);

        // Whole frames at a time through one reusable buffer.
        const std::size_t framesPerRead = std::max<std::size_t> (1, 65536 / blockAlign);
        std::vector<uint8_t> bytes (framesPerRead * blockAlign);

        for (std::size_t frame = 0; frame < frames;)
        {
            const std::size_t count = std::min (framesPerRead, frames - frame);
            readNext (bytes.data(), count * blockAlign);

            const uint8_t* p = bytes.data();
            for (std::size_t i = 0; i < count; ++i)
                for (int c = 0; c < numChannels; ++c, p += bytesPerSample)
                    samples[(std::size_t) c * frames + frame + i] = decode (p);

            frame += count;
        }
        return samples;
    }

    const std::filesystem::path& path;
    const bool isImpulseResponse;
    const std::string prefix;

    const std::function<bool()>* stopRequest = nullptr;

    std::ifstream stream;
    uint64_t fileSize = 0;

    bool haveFormat = false, haveData = false, isFloat = false;
    int numChannels = 0;
    uint32_t sampleRate = 0;
    std::size_t blockAlign = 0, bytesPerSample = 0;
    uint64_t dataOffset = 0, dataSize = 0;
};
} // namespace

std::vector<float> load_wav_ir (const std::filesystem::path& path, double& sample_rate, int& channels)
{
    return WavReader (path, true).read (sample_rate, channels);
}

std::vector<float> load_wav_audio (const std::filesystem::path& path, double& sample_rate, int& channels)
{
    return WavReader (path, false).read (sample_rate, channels);
}

WavExcerpt load_wav_excerpt (const std::filesystem::path& path, std::size_t max_frames,
                             const std::function<bool()>& should_stop)
{
    return WavReader (path, false).readExcerpt (max_frames, should_stop);
}
} // namespace nam::detail
