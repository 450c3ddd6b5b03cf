#include "WavWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace wav
{
namespace
{
constexpr uint16_t formatPcm = 1, formatFloat = 3;

void put (std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((uint8_t) (value >> (8 * i)));
}

void putText (std::vector<uint8_t>& out, const char* text) { out.insert (out.end(), text, text + 4); }
} // namespace

std::vector<uint8_t> encode (const std::vector<const float*>& channels, std::size_t frames, uint32_t sampleRate,
                             SampleFormat format)
{
    const bool isFloat = format == SampleFormat::float32;
    const uint32_t bytesPerSample = isFloat ? 4 : 3;
    const auto channelCount = (uint64_t) channels.size();
    const uint64_t dataBytes = (uint64_t) frames * channelCount * bytesPerSample;

    // A float file has a format chunk of 18 bytes (16 + the extension size, here 0) and a fact
    // chunk with the frame count, as the format asks of every non-PCM file; PCM keeps the 16-byte
    // chunk. The extensible format is not used: common readers (sox) then expect one more
    // extension size behind its 22 bytes and warn.
    const uint32_t fmtBytes = isFloat ? 18 : 16;
    const uint32_t factBytes = isFloat ? 12 : 0;
    const uint64_t pad = dataBytes % 2; // chunks are word-aligned: an odd data chunk gets a pad byte
    const uint64_t riffBytes = 4 + (8 + fmtBytes) + factBytes + 8 + dataBytes + pad;

    if (channelCount < 1 || channelCount > 65535 || riffBytes > 0xFFFFFFFFull
        || channelCount * bytesPerSample * sampleRate > 0xFFFFFFFFull || frames > 0xFFFFFFFFull)
        throw std::runtime_error ("too much audio for one WAV file (" + std::to_string (channelCount) + " channels of "
                                  + std::to_string (frames) + " frames)");

    std::vector<uint8_t> out;
    out.reserve ((std::size_t) riffBytes + 8);
    putText (out, "RIFF");
    put (out, (uint32_t) riffBytes, 4);
    putText (out, "WAVE");

    putText (out, "fmt ");
    put (out, fmtBytes, 4);
    put (out, isFloat ? formatFloat : formatPcm, 2);
    put (out, (uint32_t) channelCount, 2);
    put (out, sampleRate, 4);
    put (out, sampleRate * (uint32_t) channelCount * bytesPerSample, 4);
    put (out, (uint32_t) channelCount * bytesPerSample, 2);
    put (out, bytesPerSample * 8, 2);
    if (isFloat)
        put (out, 0, 2); // extension size

    if (isFloat)
    {
        putText (out, "fact");
        put (out, 4, 4);
        put (out, (uint32_t) frames, 4);
    }

    putText (out, "data");
    put (out, (uint32_t) dataBytes, 4);

    for (std::size_t i = 0; i < frames; ++i)
        for (const float* channel : channels)
        {
            const float s = channel[i];
            if (isFloat)
            {
                uint32_t bits;
                std::memcpy (&bits, &s, 4);
                put (out, bits, 4);
            }
            else
            {
                const double clipped = std::clamp ((double) s, -1.0, 1.0 - 1.0 / 8388608.0);
                put (out, (uint32_t) (int32_t) std::lround (clipped * 8388608.0), 3);
            }
        }

    if (pad != 0)
        out.push_back (0);
    return out;
}

void write (const std::filesystem::path& file, const std::vector<const float*>& channels, std::size_t frames,
            uint32_t sampleRate, SampleFormat format)
{
    const auto failed = [&file] (const std::string& why) {
        return std::runtime_error ("could not write " + file.string() + ": " + why);
    };

    std::vector<uint8_t> bytes;
    try
    {
        bytes = encode (channels, frames, sampleRate, format);
    }
    catch (const std::runtime_error& e)
    {
        throw failed (e.what());
    }

    std::error_code error;
    if (std::filesystem::is_directory (file, error))
        throw failed ("it is a folder");
    if (file.has_parent_path())
    {
        std::filesystem::create_directories (file.parent_path(), error);
        if (error)
            throw failed ("cannot make its folder (" + error.message() + ")");
    }

    errno = 0;
    std::ofstream stream (file, std::ios::binary | std::ios::trunc);
    if (! stream)
        throw failed (errno != 0 ? std::strerror (errno) : "cannot open it");
    stream.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    stream.close();
    if (! stream)
        throw failed ("the disk may be full");
}

void writeMono (const std::filesystem::path& file, const std::vector<float>& samples, uint32_t sampleRate,
                SampleFormat format)
{
    write (file, { samples.data() }, samples.size(), sampleRate, format);
}
} // namespace wav
