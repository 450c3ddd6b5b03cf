/*
 * Builds a complete mono WAV file in memory, header first and then the samples, and writes it to
 * disk in one go. All sizes in the header are worked out from the sample count before any byte is
 * stored.
 */
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace demo
{
namespace
{
// WAV fields are little-endian, so the lowest byte goes first. For a negative 24-bit sample the
// low three bytes of its two's complement are kept.
void put (std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((uint8_t) (value >> (8 * i)));
}

void putText (std::vector<uint8_t>& out, const char* text)
{
    out.insert (out.end(), text, text + 4);
}
} // namespace

void writeMonoWav (const std::filesystem::path& file, const std::vector<float>& samples, int sampleRate, WavFormat format)
{
    const uint32_t bytesPerSample = format == WavFormat::int24 ? 3 : 4;
    const auto dataBytes = (uint32_t) (samples.size() * bytesPerSample);
    const uint32_t pad = dataBytes % 2; // RIFF chunks are word-aligned: an odd chunk gets a pad byte

    std::vector<uint8_t> out;
    out.reserve (44 + dataBytes + pad);
    putText (out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data and its pad byte.
    put (out, 36 + dataBytes + pad, 4);
    putText (out, "WAVE");
    putText (out, "fmt ");
    put (out, 16, 4);
    put (out, format == WavFormat::int24 ? 1 : 3, 2); // PCM or IEEE float
    put (out, 1, 2);
    put (out, (uint32_t) sampleRate, 4);
    put (out, (uint32_t) sampleRate * bytesPerSample, 4);
    put (out, bytesPerSample, 2);
    put (out, bytesPerSample * 8, 2);
    putText (out, "data");
    // The pad byte is not part of the data size, though the RIFF size above includes it.
    put (out, dataBytes, 4);

    for (float s : samples)
    {
        if (format == WavFormat::int24)
        {
            // The upper limit is one step below 1.0, because 1.0 would scale to 8388608, which
            // overflows 24 bits. Full scale therefore runs from -8388608 to 8388607.
            const double clipped = std::clamp ((double) s, -1.0, 1.0 - 1.0 / 8388608.0);
            put (out, (uint32_t) (int32_t) std::lround (clipped * 8388608.0), 3);
        }
        else
        {
            uint32_t bits;
            std::memcpy (&bits, &s, 4);
            put (out, bits, 4);
        }
    }

    if (pad != 0)
        out.push_back (0);

    // A bare file name has no parent path, so there is no folder to make.
    if (file.has_parent_path())
        std::filesystem::create_directories (file.parent_path());
    std::ofstream stream (file, std::ios::binary);
    stream.write (reinterpret_cast<const char*> (out.data()), (std::streamsize) out.size());
    if (! stream)
        throw std::runtime_error ("could not write " + file.string());
}
} // namespace demo
