#pragma once

// The WAV files the tools write. Integer files are plain PCM; float files carry what the format
// asks of a non-PCM file: a format chunk with its extension size and a fact chunk with the frame
// count. Every reader then takes them without a warning.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace wav
{
enum class SampleFormat
{
    int24, ///< 24-bit PCM, samples clipped to [-1, 1)
    float32 ///< 32-bit IEEE float, samples as they are
};

/** The bytes of a whole file: one pointer per channel, `frames` samples each. Throws
    std::runtime_error when the audio does not fit in one WAV file (4 GB). */
[[nodiscard]] std::vector<uint8_t> encode (const std::vector<const float*>& channels, std::size_t frames,
                                           uint32_t sampleRate, SampleFormat format);

/** Writes the file (making its folder first). Throws std::runtime_error naming the file and why. */
void write (const std::filesystem::path& file, const std::vector<const float*>& channels, std::size_t frames,
            uint32_t sampleRate, SampleFormat format);

/** One channel. */
void writeMono (const std::filesystem::path& file, const std::vector<float>& samples, uint32_t sampleRate,
                SampleFormat format);
} // namespace wav
