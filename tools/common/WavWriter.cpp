#include "WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

uint32_t bytesPerSample (SampleFormat format)
{
    switch (format)
    {
        case SampleFormat::int16: return 2;
        case SampleFormat::int24: return 3;
        case SampleFormat::int32:
        case SampleFormat::float32: return 4;
    }
    return 4;
}
} // namespace

uint64_t dataBytes (int channels, uint64_t frames, SampleFormat format)
{
    return frames * (uint64_t) channels * bytesPerSample (format);
}

namespace
{
/** The header of a file of `frames` frames: everything before the samples. */
std::vector<uint8_t> header (int channels, uint64_t frames, uint32_t sampleRate, SampleFormat format, Header layout)
{
    const bool isFloat = format == SampleFormat::float32;
    const uint32_t sampleBytes = bytesPerSample (format);
    const auto channelCount = (uint64_t) channels;
    const uint64_t data = dataBytes (channels, frames, format);

    // A float file has a format chunk of 18 bytes (16 + the extension size, here 0) and a fact
    // chunk with the frame count, as the format asks of every non-PCM file; PCM keeps the 16-byte
    // chunk, and so does a float file with the plain header. The extensible format is not used:
    // common readers (sox) then expect one more extension size behind its 22 bytes and warn.
    const bool complete = isFloat && layout == Header::complete;
    const uint32_t fmtBytes = complete ? 18 : 16;
    const uint32_t factBytes = complete ? 12 : 0;
    const uint64_t pad = data % 2; // chunks are word-aligned: an odd data chunk gets a pad byte
    const uint64_t riffBytes = 4 + (8 + fmtBytes) + factBytes + 8 + data + pad;

    if (channelCount < 1 || channelCount > 65535 || riffBytes > 0xFFFFFFFFull
        || channelCount * sampleBytes * sampleRate > 0xFFFFFFFFull || frames > 0xFFFFFFFFull)
        throw std::runtime_error ("too much audio for one WAV file (" + std::to_string (channelCount) + " channels of "
                                  + std::to_string (frames) + " frames)");

    std::vector<uint8_t> out;
    out.reserve (64);
    putText (out, "RIFF");
    put (out, (uint32_t) riffBytes, 4);
    putText (out, "WAVE");

    putText (out, "fmt ");
    put (out, fmtBytes, 4);
    put (out, isFloat ? formatFloat : formatPcm, 2);
    put (out, (uint32_t) channelCount, 2);
    put (out, sampleRate, 4);
    put (out, sampleRate * (uint32_t) channelCount * sampleBytes, 4);
    put (out, (uint32_t) channelCount * sampleBytes, 2);
    put (out, sampleBytes * 8, 2);
    if (complete)
        put (out, 0, 2); // extension size

    if (complete)
    {
        putText (out, "fact");
        put (out, 4, 4);
        put (out, (uint32_t) frames, 4);
    }

    putText (out, "data");
    put (out, (uint32_t) data, 4);
    return out;
}

/** Appends `frames` interleaved samples from `channels`, starting at frame `from`. */
void putSamples (std::vector<uint8_t>& out, const float* const* channels, int channelCount, std::size_t from,
                 std::size_t frames, SampleFormat format)
{
    const bool isFloat = format == SampleFormat::float32;
    const auto sampleBytes = (int) bytesPerSample (format);
    // Full scale of the integer formats: 2^(bits - 1), a power of two, so the scaling is exact.
    const double scale = std::ldexp (1.0, 8 * sampleBytes - 1);
    for (std::size_t i = from; i < from + frames; ++i)
        for (int c = 0; c < channelCount; ++c)
        {
            const float s = channels[c][i];
            if (isFloat)
            {
                uint32_t bits;
                std::memcpy (&bits, &s, 4);
                put (out, bits, 4);
            }
            else if (std::isnan (s))
            {
                put (out, 0, sampleBytes);
            }
            else
            {
                const double clipped = std::clamp ((double) s, -1.0, 1.0 - 1.0 / scale);
                put (out, (uint32_t) (int32_t) std::llround (clipped * scale), sampleBytes);
            }
        }
}

std::runtime_error writeError (const std::filesystem::path& file, const std::string& why)
{
    return std::runtime_error ("could not write " + file.string() + ": " + why);
}
} // namespace

uint64_t maxFrames (int channels, SampleFormat format)
{
    const uint64_t frameBytes = dataBytes (channels, 1, format);
    const uint64_t headerBytes = format == SampleFormat::float32 ? 4 + 26 + 12 + 8 : 4 + 24 + 8;
    return std::min<uint64_t> ((0xFFFFFFFFull - headerBytes) / frameBytes, 0xFFFFFFFFull);
}

std::vector<uint8_t> encode (const std::vector<const float*>& channels, std::size_t frames, uint32_t sampleRate,
                             SampleFormat format, Header layout)
{
    auto out = header ((int) channels.size(), frames, sampleRate, format, layout);
    out.reserve (out.size() + (std::size_t) dataBytes ((int) channels.size(), frames, format) + 1);
    putSamples (out, channels.data(), (int) channels.size(), 0, frames, format);
    if (out.size() % 2 != 0)
        out.push_back (0);
    return out;
}

StreamWriter::StreamWriter (const std::filesystem::path& file, int channels, uint32_t sampleRate, SampleFormat format)
    : destination (file), channelCount (channels), rate (sampleRate), sampleFormat (format)
{
    (void) header (channels, 0, sampleRate, format, Header::complete); // refuses what no file can hold
    output = std::make_unique<OutputFile> (OutputFile::create (file));
    const auto start = header (channels, 0, sampleRate, format, Header::complete);
    if (! output->ok() || ! output->write (start.data(), start.size()))
        throw writeError (destination, output->describe());
}

StreamWriter::~StreamWriter() = default;

void StreamWriter::append (const float* const* channels, std::size_t frames)
{
    if (written + frames > maxFrames (channelCount, sampleFormat))
        throw writeError (destination, "too much audio for one WAV file (" + std::to_string (channelCount) + " channels of "
                                           + std::to_string (written + frames) + " frames)");
    bytes.clear();
    putSamples (bytes, channels, channelCount, 0, frames, sampleFormat);
    if (! output->write (bytes.data(), bytes.size()))
        throw writeError (destination, output->describe());
    written += frames;
}

void StreamWriter::finish()
{
    // The pad byte of an odd data chunk, then the sizes filled into the header.
    const uint8_t pad = 0;
    if (dataBytes (channelCount, written, sampleFormat) % 2 != 0)
        (void) output->write (&pad, 1);
    const auto start = header (channelCount, written, rate, sampleFormat, Header::complete);
    if (! output->writeAt (0, start.data(), start.size()) || ! output->commit())
        throw writeError (destination, output->describe());
}

void write (const std::filesystem::path& file, const std::vector<const float*>& channels, std::size_t frames,
            uint32_t sampleRate, SampleFormat format)
{
    std::vector<uint8_t> bytes;
    try
    {
        bytes = encode (channels, frames, sampleRate, format);
    }
    catch (const std::runtime_error& e)
    {
        throw writeError (file, e.what());
    }

    const auto problem = OutputFile::writeWhole (file, bytes.data(), bytes.size());
    if (! problem.empty())
        throw writeError (file, problem);
}

void writeMono (const std::filesystem::path& file, const std::vector<float>& samples, uint32_t sampleRate,
                SampleFormat format)
{
    write (file, { samples.data() }, samples.size(), sampleRate, format);
}
} // namespace wav
